// The exchange over MPI: messages in pieces of at most 64 MiB, so that counts stay within an int and the
// library's staging buffers stay small.
// The C API only: the deprecated C++ bindings would need their own library.
#define OMPI_SKIP_MPICXX 1
#define MPICH_SKIP_MPICXX 1
#include <mpi.h>
#if __has_include(<mpi-ext.h>)
#include <mpi-ext.h>  // Open MPI's extensions: the query of CUDA awareness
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
constexpr int swap_tag = 17;
constexpr int gather_tag = 18;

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

}  // namespace

struct Group {
    MPI_Comm comm = MPI_COMM_NULL;
    int rank = 0, size = 1;
    void* staging = nullptr;  // page-locked, for device memory the library does not take
    uint64_t staging_bytes = 0;
    ~Group() {
        rt::free_host(staging);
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

int reserve_staging(Group& g, uint64_t bytes) {
    if (takes_device_memory() || bytes <= g.staging_bytes) return rt::success;
    bytes = std::min(bytes, piece_bytes);
    void* p = nullptr;
    if (const int e = rt::malloc_host(&p, bytes)) {
        rt::get_last_error();  // answered here
        return e;
    }
    rt::free_host(g.staging);
    g.staging = p;
    g.staging_bytes = bytes;
    return rt::success;
}

namespace {

// The blocks handed to MPI as they are.
Result swap_in_place(const Group& g, char* base, uint64_t block_bytes, uint64_t blocks, uint64_t stride_bytes,
                     int partner) {
    if (block_bytes >= piece_bytes) {
        // Long blocks: each in contiguous pieces.
        for (uint64_t b = 0; b < blocks; ++b) {
            for (uint64_t at = 0; at < block_bytes; at += piece_bytes) {
                const int count = int(std::min(piece_bytes, block_bytes - at));
                if (MPI_Sendrecv_replace(base + b * stride_bytes + at, count, MPI_BYTE, partner, swap_tag, partner,
                                         swap_tag, g.comm, MPI_STATUS_IGNORE) != MPI_SUCCESS) {
                    return failed;
                }
            }
        }
        return ok;
    }
    // Short blocks: as many as fill a piece, as one strided type.
    const uint64_t per_piece = std::max<uint64_t>(1, piece_bytes / block_bytes);
    for (uint64_t b = 0; b < blocks; b += per_piece) {
        const uint64_t count = std::min(per_piece, blocks - b);
        MPI_Datatype strided;
        MPI_Type_create_hvector(int(count), int(block_bytes), MPI_Aint(stride_bytes), MPI_BYTE, &strided);
        MPI_Type_commit(&strided);
        const int e = MPI_Sendrecv_replace(base + b * stride_bytes, 1, strided, partner, swap_tag, partner, swap_tag,
                                           g.comm, MPI_STATUS_IGNORE);
        MPI_Type_free(&strided);
        if (e != MPI_SUCCESS) return failed;
    }
    return ok;
}

// Blocks [first, first + count) through the staging buffer: out of the device compactly, exchanged, back.
Result swap_staged(const Group& g, char* base, uint64_t block_bytes, uint64_t count, uint64_t stride_bytes,
                   int partner) {
    char* host = static_cast<char*>(g.staging);
    const bool copied = rt::copy_2d(host, block_bytes, base, stride_bytes, block_bytes, count,
                                    rt::CopyKind::device_to_host) == rt::success;
    if (!copied) return failed;
    if (Result e = swap_in_place(g, host, block_bytes * count, 1, block_bytes * count, partner)) return e;
    return rt::copy_2d(base, stride_bytes, host, block_bytes, block_bytes, count, rt::CopyKind::host_to_device) ==
                   rt::success
               ? ok
               : failed;
}

}  // namespace

Result swap_blocks(const Group& g, void* data, uint64_t block_bytes, uint64_t blocks, uint64_t stride_bytes,
                   int partner) {
    char* base = static_cast<char*>(data);
    if (takes_device_memory()) return swap_in_place(g, base, block_bytes, blocks, stride_bytes, partner);
    if (g.staging == nullptr) return failed;
    // Pieces of the staging buffer's size: whole blocks, or parts of one long block. Partners cut the
    // same pieces (their slices and buffers are alike), so the messages pair up.
    const uint64_t room = g.staging_bytes;
    if (block_bytes >= room) {
        for (uint64_t b = 0; b < blocks; ++b) {
            for (uint64_t at = 0; at < block_bytes; at += room) {
                const uint64_t part = std::min(room, block_bytes - at);
                if (Result e = swap_staged(g, base + b * stride_bytes + at, part, 1, part, partner)) return e;
            }
        }
        return ok;
    }
    const uint64_t per_piece = room / block_bytes;
    for (uint64_t b = 0; b < blocks; b += per_piece) {
        const uint64_t count = std::min(per_piece, blocks - b);
        if (Result e = swap_staged(g, base + b * stride_bytes, block_bytes, count, stride_bytes, partner)) return e;
    }
    return ok;
}

Result all_gather(const Group& g, const void* mine, uint64_t bytes, void* all) {
    char* out = static_cast<char*>(all);
    char* own = out + uint64_t(g.rank) * bytes;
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
        const int c = int(std::min(piece_bytes / 8, count - at));
        if (Result e = checked(MPI_Allreduce(MPI_IN_PLACE, words + at, c, MPI_UINT64_T, MPI_BOR, g.comm))) return e;
    }
    return ok;
}

Result agree(const Group& g, uint64_t value, bool& same) {
    uint64_t range[2] = {value, ~value};  // max of value and of its complement: the min and max at once
    if (Result e = checked(MPI_Allreduce(MPI_IN_PLACE, range, 2, MPI_UINT64_T, MPI_MAX, g.comm))) return e;
    same = range[0] == value && range[1] == ~value;
    return ok;
}

void abort_job(const Group& g, const char* what, int result) {
    std::fprintf(stderr, "C_cuda rank %d: %s (exchange result %d); ending the job\n", g.rank, what, result);
    std::fflush(stderr);
    MPI_Abort(g.comm, 70);
    std::abort();
}

}  // namespace exchange
