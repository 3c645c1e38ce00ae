// Distributed Pauli expectation values, pass by pass as one process runs them (pauli_passes).
//
// In the single-process layout, the global parts of a pass's flips span Vg (dg coordinates, pivots the
// highest bits). The cosets that a pass reads are spread over the 2^dg processes rep ^ Vg, rep having
// zeros at the global pivots: those processes gather their slices through dg pairwise exchanges (none
// when no flip is global) into a state of nl + dg qubits, its top bits the coordinates in Vg, and each
// runs the pass on it. Its representatives are then the single process's representatives below the
// global non-pivot bits, so the sums are the single process's subtrees; they are finished over those
// bits in the single process's order.
#include "distributed/pauli.hpp"

#include <algorithm>
#include <bit>
#include <vector>

#include "device/transfer.hpp"
#include "distributed/distribution.hpp"
#include "state/create.hpp"

namespace {

ErrorCode link_failure(const Distribution& d, exchange::Result r) {
    exchange::abort_job(*d.group, "exchange of a distributed Pauli expectation failed", r);
}

// The reduced echelon basis of the global parts (as rank bits) of a pass's flips, by pivot ascending.
std::vector<uint64_t> global_basis(const Distribution& d, const PauliTerm* terms, const std::vector<int64_t>& pass) {
    std::vector<uint64_t> basis;
    for (int64_t j : pass) {
        uint64_t m = terms[j].flips >> d.local();
        for (uint64_t v : basis) {
            if (m & std::bit_floor(v)) m ^= v;
        }
        if (m == 0) continue;
        for (uint64_t& v : basis) {
            if (v & std::bit_floor(m)) v ^= m;
        }
        basis.push_back(m);
    }
    std::sort(basis.begin(), basis.end());
    return basis;
}

// Coordinates in the basis of a rank-bit vector of its span (or, for any vector, of its pivot bits).
uint64_t coordinates(const std::vector<uint64_t>& basis, uint64_t x) {
    uint64_t u = 0;
    for (size_t i = 0; i < basis.size(); ++i) {
        if (x & std::bit_floor(basis[i])) u |= uint64_t(1) << i;
    }
    return u;
}

uint64_t parity(uint64_t x) { return uint64_t(std::popcount(x) & 1); }

// The slices of processes rank ^ Vg into `group` (slice coords(x) holding process (rank ^ own) ^ x's,
// own the rank's coordinates), by one exchange a basis vector.
ErrorCode gather_group(const DeviceArray& s, const std::vector<uint64_t>& basis, uint64_t own, DeviceArray& group) {
    const Distribution& d = *s.distribution;
    const int dg = int(basis.size());
    const uint64_t slice = s.primary.element_size << d.local();
    if (ErrorCode e = allocate_state(group, d.local() + dg, 1, s.primary.dtype)) return e;
    DeviceArray staging;
    if (ErrorCode e = allocate_state(staging, d.local() + dg - 1, 1, s.primary.dtype)) return e;
    std::vector<char> host(slice << (dg - 1));
    char* base = group.primary.origin();
    if (ErrorCode e = to_host(host.data(), s.primary.origin(), slice)) return e;
    if (ErrorCode e = to_device(base + own * slice, host.data(), slice)) return e;
    for (int i = 0; i < dg; ++i) {
        // Held: the 2^i slices whose coordinates agree with own from bit i up; the partner's differ in bit i.
        const uint64_t held = (own >> i) << i;
        const uint64_t bytes = slice << i;
        if (ErrorCode e = to_host(host.data(), base + held * slice, bytes)) return e;
        if (ErrorCode e = to_device(staging.primary.origin(), host.data(), bytes)) return e;
        const int partner = d.rank ^ int(basis[size_t(i)]);
        if (exchange::Result r = exchange::swap_blocks(*d.group, staging.primary.origin(), slice, uint64_t(1) << i,
                                                       slice, partner)) {
            return link_failure(d, r);
        }
        if (ErrorCode e = to_host(host.data(), staging.primary.origin(), bytes)) return e;
        if (ErrorCode e = to_device(base + (held ^ (uint64_t(1) << i)) * slice, host.data(), bytes)) return e;
    }
    return code::ok;
}

// A term over the group's state: local bits as they are, the global ones as coordinates in Vg (flips) or
// as the parities of the basis vectors (signs).
PauliTerm group_term(const Distribution& d, const std::vector<uint64_t>& basis, const PauliTerm& t) {
    const int nl = d.local();
    const uint64_t low = (uint64_t(1) << nl) - 1;
    uint64_t signs = 0;
    for (size_t i = 0; i < basis.size(); ++i) signs |= parity(basis[i] & (t.signs >> nl)) << i;
    return {(t.flips & low) | (coordinates(basis, t.flips >> nl) << nl), (t.signs & low) | (signs << nl), t.ys};
}

// Adjacent-pair tree over values[0, count) (a power of two), in place.
double pair_tree(std::vector<double>& values) {
    for (size_t s = 1; s < values.size(); s *= 2) {
        for (size_t i = 0; i < values.size(); i += 2 * s) values[i] += values[i + s];
    }
    return values[0];
}

}  // namespace

ErrorCode distributed_pauli_expectations(DeviceArray& s, const DeviceArray& w, const PauliTerm* terms, int64_t M,
                                         double* host) {
    if (ErrorCode e = restore_layout(s, w)) return e;
    const Distribution& d = *s.distribution;
    const int nl = d.local();
    for (const std::vector<int64_t>& pass : pauli_passes(terms, M, s.single_precision())) {
        const std::vector<uint64_t> basis = global_basis(d, terms, pass);
        const uint64_t own = coordinates(basis, uint64_t(d.rank));
        uint64_t rep = uint64_t(d.rank);  // the rank with zeros at the pivots
        for (size_t i = 0; i < basis.size(); ++i) {
            if ((own >> i) & 1) rep ^= basis[i];
        }
        std::vector<PauliTerm> mine;
        for (int64_t j : pass) mine.push_back(group_term(d, basis, terms[j]));
        std::vector<double> values(pass.size());
        DeviceArray group;
        if (!basis.empty()) {
            if (ErrorCode e = gather_group(s, basis, own, group)) return e;
        }
        const DeviceArray& over = basis.empty() ? s : group;
        if (ErrorCode e = pauli_expectations(over, w, mine.data(), int64_t(mine.size()), values.data())) return e;
        for (size_t t = 0; t < pass.size(); ++t) {
            if (parity(rep & (terms[pass[t]].signs >> nl))) values[t] = -values[t];
        }
        // Every process's values; the group of rank r at the place of its representative's non-pivot bits.
        std::vector<double> all(values.size() << d.global);
        if (exchange::Result r = exchange::all_gather(*d.group, values.data(), values.size() * 8, all.data())) {
            return link_failure(d, r);
        }
        uint64_t pivots = 0;
        for (uint64_t v : basis) pivots |= std::bit_floor(v);
        std::vector<double> column;
        for (size_t t = 0; t < pass.size(); ++t) {
            column.clear();
            for (uint64_t r = 0; r < (uint64_t(1) << d.global); ++r) {
                if ((r & pivots) == 0) column.push_back(all[r * pass.size() + t]);  // r ascending: non-pivot bits ascending
            }
            host[pass[t]] = pair_tree(column);
        }
    }
    return code::ok;
}
