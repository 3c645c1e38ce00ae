// The exchange over MPI: collective messages in pieces of at most 64 MiB, so that counts stay within an
// int; swaps out of place through the process's swap buffer, in pieces small enough to stay in the core's
// cache between their arrival and their unpacking (larger ones measured slower here, by half).
// The C API only: the deprecated C++ bindings would need their own library.
#define OMPI_SKIP_MPICXX 1
#define MPICH_SKIP_MPICXX 1
#include <mpi.h>
#if __has_include(<mpi-ext.h>)
#include <mpi-ext.h>  // Open MPI's extensions: the query of CUDA awareness
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/mpi/exchange.hpp"
#include "platform/runtime.hpp"

namespace exchange {

namespace {

constexpr uint64_t piece_bytes = uint64_t(64) << 20;
constexpr uint64_t swap_piece_bytes = uint64_t(512) << 10;
constexpr int swap_tag = 17;
constexpr int gather_tag = 18;

// ok is 0, so `if (Result e = checked(...))` takes its branch on failure only.
Result checked(int e) { return e == MPI_SUCCESS ? ok : failed; }

bool library_is_cuda_aware() {
#if defined(OMPI_HAVE_MPI_EXT_CUDA) && OMPI_HAVE_MPI_EXT_CUDA
    return MPIX_Query_cuda_support() == 1;
#else
    return false;  // no way to ask: device memory is staged
#endif
}

// Whether device memory may be handed to MPI as it is (read once).
bool takes_device_memory() {
    static const bool takes = rt::host_reaches_device_memory() || library_is_cuda_aware();
    return takes;
}

void select_device_by_node_rank(MPI_Comm comm) {
    static bool selected = false;
    if (selected) return;
    MPI_Comm node = MPI_COMM_NULL;
    int node_rank = 0;
    if (MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node) != MPI_SUCCESS) return;
    MPI_Comm_rank(node, &node_rank);
    MPI_Comm_free(&node);
    rt::select_device(node_rank);
    selected = true;
}

// The page-locked buffer swaps go through: two receive slots, then two send slots, of swap_piece_bytes
// each. One for the process, held by every group while it lives: calls on spread states run one at a time
// in a process.
struct SwapBuffer {
    char* base = nullptr;
    ~SwapBuffer() { rt::free_host(base); }
};

std::weak_ptr<SwapBuffer>& process_buffer() {
    static std::weak_ptr<SwapBuffer> kept;
    return kept;
}

}  // namespace

struct Group {
    MPI_Comm comm = MPI_COMM_NULL;
    int rank = 0, size = 1;
    std::shared_ptr<SwapBuffer> buffer;  // the process's, once reserve_buffers has run
    ~Group() {
        // Starts at 1 so that a failed query skips the free; freeing a communicator after
        // MPI_Finalize is an error.
        int finalized = 1;
        MPI_Finalized(&finalized);
        if (!finalized && comm != MPI_COMM_NULL) MPI_Comm_free(&comm);
    }
};

bool built_with_mpi() { return true; }

Result join(int64_t f, std::shared_ptr<Group>& out, int& rank, int& size) {
    int initialised = 0, finalized = 0;
    MPI_Initialized(&initialised);
    MPI_Finalized(&finalized);
    if (!initialised || finalized) return not_initialised;
    const MPI_Comm given = MPI_Comm_f2c(MPI_Fint(f));
    if (given == MPI_COMM_NULL) return failed;
    auto g = std::make_shared<Group>();
    if (MPI_Comm_dup(given, &g->comm) != MPI_SUCCESS) return failed;
    // Failures come back as codes; the caller decides whether the state survives them.
    MPI_Comm_set_errhandler(g->comm, MPI_ERRORS_RETURN);
    MPI_Comm_rank(g->comm, &g->rank);
    MPI_Comm_size(g->comm, &g->size);
    select_device_by_node_rank(g->comm);
    rank = g->rank;
    size = g->size;
    out = std::move(g);
    return ok;
}

int reserve_buffers(Group& g) {
    if (g.buffer) return rt::success;
    std::shared_ptr<SwapBuffer> b = process_buffer().lock();
    if (!b) {
        void* p = nullptr;
        if (const int e = rt::malloc_host(&p, 4 * swap_piece_bytes)) {
            rt::get_last_error();  // answered here
            return e;
        }
        b = std::make_shared<SwapBuffer>();
        b->base = static_cast<char*>(p);
        process_buffer() = b;
    }
    g.buffer = std::move(b);
    return rt::success;
}

namespace {

// One piece of an exchange: `rows` runs of `width` bytes, `pitch` apart from `at` (device memory).
struct Piece {
    char* at;
    uint64_t width, rows, pitch;
    uint64_t bytes() const { return width * rows; }
};

// The pieces of `blocks` blocks of `block_bytes`, `stride_bytes` apart, at most `room` bytes each: whole
// blocks, or parts of one long block. Partners cut the same pieces (their slices and buffers are alike),
// so the messages pair up in order.
struct Pieces {
    char* base;
    uint64_t block_bytes, blocks, stride_bytes, room;
    uint64_t parts() const { return (block_bytes + room - 1) / room; }  // of a block, when blocks are long
    uint64_t per_piece() const { return std::max<uint64_t>(1, room / block_bytes); }
    uint64_t count() const {
        return block_bytes >= room ? blocks * parts() : (blocks + per_piece() - 1) / per_piece();
    }
    Piece operator[](uint64_t k) const {
        if (block_bytes >= room) {
            const uint64_t b = k / parts(), at = (k % parts()) * room;
            const uint64_t width = std::min(room, block_bytes - at);
            return {base + b * stride_bytes + at, width, 1, width};
        }
        const uint64_t b = k * per_piece();
        return {base + b * stride_bytes, block_bytes, std::min(per_piece(), blocks - b), stride_bytes};
    }
};

// A received piece into slice memory the host reaches, with stores that bypass the caches: the slice is
// larger than they are, and memcpy's stores at this size first read every line they write, which costs
// a third more memory traffic than the transfer itself (4 processes, 28 qubits: 0.69-0.81 of
// MPI_Sendrecv's rate with memcpy, about 0.9 with these).
void stream_into(char* dst, const char* src, uint64_t bytes) {
#if defined(__SSE2__)
    const uint64_t head = std::min<uint64_t>(bytes, (16 - reinterpret_cast<uintptr_t>(dst) % 16) % 16);
    std::memcpy(dst, src, head);
    dst += head;
    src += head;
    bytes -= head;
    for (; bytes >= 16; dst += 16, src += 16, bytes -= 16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
    }
    _mm_sfence();
#endif
    std::memcpy(dst, src, bytes);
}

// Piece p from its receive slot into the state.
Result unpack(const Piece& p, const char* slot) {
    if (p.rows == 1 && rt::host_reaches_device_memory()) {
        stream_into(p.at, slot, p.width);
        return ok;
    }
    return rt::copy_2d(p.at, p.pitch, slot, p.width, p.width, p.rows, rt::CopyKind::host_to_device) == rt::success
               ? ok
               : failed;
}

// A piece on its way: what it sends and where it receives.
struct InFlight {
    MPI_Request requests[2] = {MPI_REQUEST_NULL, MPI_REQUEST_NULL};  // its receive, its send
};

}  // namespace

// Out of place, two pieces in flight: while piece k is unpacked from its receive slot into the state, the
// partner already takes piece k + 1. A piece goes to MPI from the state itself when the library takes
// device memory and the piece is one run; otherwise it is packed into its send slot first. A piece is
// overwritten only once its own send has completed.
Result swap_blocks(const Group& g, void* data, uint64_t block_bytes, uint64_t blocks, uint64_t stride_bytes,
                   int partner) {
    if (!g.buffer) return failed;
    constexpr uint64_t room = swap_piece_bytes;
    const Pieces pieces{static_cast<char*>(data), block_bytes, blocks, stride_bytes, room};
    char* const receive_slot[2] = {g.buffer->base, g.buffer->base + room};
    char* const send_slot[2] = {g.buffer->base + 2 * room, g.buffer->base + 3 * room};
    const uint64_t count = pieces.count();
    InFlight flight[2];
    const auto post = [&](uint64_t k) -> Result {
        const Piece p = pieces[k];
        InFlight& f = flight[k % 2];
        const int bytes = int(p.bytes());
        if (MPI_Irecv(receive_slot[k % 2], bytes, MPI_BYTE, partner, swap_tag, g.comm, &f.requests[0]) != MPI_SUCCESS) {
            return failed;
        }
        const char* from = p.at;
        if (!takes_device_memory() || p.rows > 1) {
            if (rt::copy_2d(send_slot[k % 2], p.width, p.at, p.pitch, p.width, p.rows, rt::CopyKind::device_to_host) !=
                rt::success) {
                return failed;
            }
            from = send_slot[k % 2];
        }
        return checked(MPI_Isend(from, bytes, MPI_BYTE, partner, swap_tag, g.comm, &f.requests[1]));
    };
    if (count > 0) {
        if (Result e = post(0)) return e;
    }
    for (uint64_t k = 0; k < count; ++k) {
        if (k + 1 < count) {
            if (Result e = post(k + 1)) return e;
        }
        if (MPI_Waitall(2, flight[k % 2].requests, MPI_STATUSES_IGNORE) != MPI_SUCCESS) return failed;
        if (Result e = unpack(pieces[k], receive_slot[k % 2])) return e;
    }
    return ok;
}

Result all_gather(const Group& g, const void* mine, uint64_t bytes, void* all) {
    char* out = static_cast<char*>(all);
    char* own = out + uint64_t(g.rank) * bytes;
    // memmove, since `mine` may overlap its slot in `all`.
    if (own != mine) std::memmove(own, mine, bytes);
    // One broadcast per rank, in pieces: counts of any size.
    for (int r = 0; r < g.size; ++r) {
        for (uint64_t at = 0; at < bytes; at += piece_bytes) {
            const int count = int(std::min(piece_bytes, bytes - at));
            if (Result e = checked(MPI_Bcast(out + uint64_t(r) * bytes + at, count, MPI_BYTE, r, g.comm))) return e;
        }
    }
    return ok;
}

// A sender reads only its own entry of `bytes`, which must equal the root's entry for that rank so
// that both count the same pieces; zero bytes means no message on either side. `offsets` and `all`
// are used on the root alone.
Result gather_to(const Group& g, const void* mine, const uint64_t* bytes, const uint64_t* offsets, void* all,
                 int root) {
    if (g.rank != root) {
        const char* from = static_cast<const char*>(mine);
        for (uint64_t at = 0; at < bytes[g.rank]; at += piece_bytes) {
            const int count = int(std::min(piece_bytes, bytes[g.rank] - at));
            if (Result e = checked(MPI_Send(from + at, count, MPI_BYTE, root, gather_tag, g.comm))) return e;
        }
        return ok;
    }
    char* out = static_cast<char*>(all);
    for (int r = 0; r < g.size; ++r) {
        if (r == root) {
            std::memmove(out + offsets[r], mine, bytes[r]);
            continue;
        }
        for (uint64_t at = 0; at < bytes[r]; at += piece_bytes) {
            const int count = int(std::min(piece_bytes, bytes[r] - at));
            if (Result e = checked(MPI_Recv(out + offsets[r] + at, count, MPI_BYTE, r, gather_tag, g.comm,
                                            MPI_STATUS_IGNORE))) {
                return e;
            }
        }
    }
    return ok;
}

Result or_words(const Group& g, uint64_t* words, uint64_t count) {
    for (uint64_t at = 0; at < count; at += piece_bytes / 8) {
        // 20,000,000 words go as 8,388,608 twice and then 3,222,784.
        const int c = int(std::min(piece_bytes / 8, count - at));
        if (Result e = checked(MPI_Allreduce(MPI_IN_PLACE, words + at, c, MPI_UINT64_T, MPI_BOR, g.comm))) return e;
    }
    return ok;
}

Result agree(const Group& g, uint64_t value, bool& same) {
    uint64_t range[2] = {value, ~value};  // max of value and of its complement: the min and max at once
    if (Result e = checked(MPI_Allreduce(MPI_IN_PLACE, range, 2, MPI_UINT64_T, MPI_MAX, g.comm))) return e;
    // With values 5 and 7 the maxima are 7 and ~5: the process holding 5 fails the first test, the
    // one holding 7 the second, so both report false.
    same = range[0] == value && range[1] == ~value;
    return ok;
}

void abort_job(const Group& g, const char* what, int result) {
    std::fprintf(stderr, "C_cuda rank %d: %s (exchange result %d); ending the job\n", g.rank, what, result);
    std::fflush(stderr);
    MPI_Abort(g.comm, 70);
    // Reached only if MPI_Abort returns; it keeps the [[noreturn]] promise.
    std::abort();
}

}  // namespace exchange
