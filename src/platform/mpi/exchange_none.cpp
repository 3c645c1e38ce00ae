// The exchange of a build without MPI: no communicator can be joined, so no distributed state exists.
#include <cstdio>
#include <cstdlib>

#include "platform/mpi/exchange.hpp"

namespace exchange {

struct Group {};

bool built_with_mpi() { return false; }
Result join(int64_t, std::shared_ptr<Group>&, int&, int&) { return no_link; }
int reserve_buffers(Group&) { return 0; }
Result swap_blocks(const Group&, void*, uint64_t, uint64_t, uint64_t, int) { return no_link; }
Result all_gather(const Group&, const void*, uint64_t, void*) { return no_link; }
Result gather_to(const Group&, const void*, const uint64_t*, const uint64_t*, void*, int) { return no_link; }
Result or_words(const Group&, uint64_t*, uint64_t) { return no_link; }
Result agree(const Group&, uint64_t, bool&) { return no_link; }
void abort_job(const Group&, const char* what, int result) {
    std::fprintf(stderr, "C_cuda: %s (exchange result %d)\n", what, result);
    std::abort();
}

}  // namespace exchange
