// The exchange between the processes of a distributed state, over MPI's C API: a duplicated communicator
// and the few collective moves the distributed operations make. Device memory goes to MPI as it is only
// where the library can take it (the host reaches it: the cpu backend outside its device guard; a
// library that reports CUDA awareness); otherwise it is staged through the group's page-locked host
// buffer (the distributed tests run that path on the device guard build). Swaps always receive into
// that buffer, so no call makes the library take memory of its own. Built as a stub that answers
// no_link when MPI is not compiled in.
#pragma once
#include <cstdint>
#include <memory>

namespace exchange {

enum Result : int { ok = 0, no_link = 1, not_initialised = 2, failed = 3, too_large = 4 };

// A private duplicate of the caller's communicator: the engine's messages never meet the caller's.
struct Group;

// Whether the module was built with MPI.
bool built_with_mpi();

// The group of the communicator whose Fortran handle is `f` (mpi4py's py2f()); rank and size of this
// process. The first join of a process that has no device memory yet selects its device by its rank
// among the group's processes on its node.
Result join(int64_t f, std::shared_ptr<Group>& out, int& rank, int& size);

// Gives the group the page-locked buffer that swap_blocks exchanges through (2 MiB, one for the process:
// taken when no other group holds it, given back with the last), for the group's life. Answers the
// runtime's status (its out-of-memory number when the buffer cannot be had).
int reserve_buffers(Group& g);

// Exchanges `blocks` blocks of `block_bytes` bytes, `stride_bytes` apart from `data` (device memory),
// with the same blocks of `partner`: out of place through the group's buffer, the pieces pipelined.
Result swap_blocks(const Group& g, void* data, uint64_t block_bytes, uint64_t blocks, uint64_t stride_bytes,
                   int partner);

// Every process's `bytes` bytes, in rank order, into `all` on every process (`mine` may lie inside `all`).
Result all_gather(const Group& g, const void* mine, uint64_t bytes, void* all);

// Rank r's bytes[r] bytes at `all` + offsets[r] on `root`, sent from `mine`.
Result gather_to(const Group& g, const void* mine, const uint64_t* bytes, const uint64_t* offsets, void* all, int root);

// Bitwise OR of `count` words across the processes, in place.
Result or_words(const Group& g, uint64_t* words, uint64_t count);

// Whether every process passed the same value.
Result agree(const Group& g, uint64_t value, bool& same);

// Ends the whole job with a message: a distributed state that lost part of an exchange cannot be trusted.
[[noreturn]] void abort_job(const Group& g, const char* what, int result);

}  // namespace exchange
