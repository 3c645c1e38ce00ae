// Packing and unpacking of a gate sequence's arguments, in one fixed order of fields.
#include "gates/gate_sequence.hpp"

// The three arrays are emptied together, since the offsets in entries_ only make sense against the
// current ints_ and reals_.
void GateSequence::clear() {
    clear_keeping_small(entries_);
    clear_keeping_small(ints_);
    clear_keeping_small(reals_);
}

void GateSequence::append(const GateSpec& g, const GateArgs& a) {
    // The gate's start is kept as offsets, not pointers, because later appends may reallocate the
    // arrays. The matrix is copied, but the row and the coefficients are held by address, so both
    // must stay alive until the gate has run.
    entries_.push_back({&g, ints_.size(), reals_.size(), a.matrix, a.coefficients});
    for (const PositionList& q : a.q) {
        ints_.insert(ints_.end(), {q.count, q.value, int64_t(q.form)});
        // A count of 0 packs no entries; unpack makes the same test, which keeps its cursors in
        // step.
        if (q.count != 0) ints_.insert(ints_.end(), q.data(), q.data() + q.entries());
    }
    for (const RealList& r : a.angle) {
        ints_.push_back(r.count);
        reals_.push_back(r.value);
        if (r.count != 0) reals_.insert(reals_.end(), r.data(), r.data() + r.entries());
    }
    ints_.insert(ints_.end(), {int64_t(a.value[0]), int64_t(a.value[1]), a.pauli.size()});
    for (int64_t i = 0; i < a.pauli.size(); ++i) ints_.push_back(int64_t(a.pauli[i]));
}

// Must read in exactly append's order, as nothing marks where one field ends and the next begins.
// i must be below size().
void GateSequence::unpack(size_t i, GateArgs& out) const {
    const Entry& e = entries_[i];
    const int64_t* n = ints_.data() + e.ints;
    const double* r = reals_.data() + e.reals;
    for (PositionList& q : out.q) {
        q.count = *n++;
        q.value = *n++;
        q.form = ListForm(*n++);
        const int64_t entries = q.count == 0 ? 0 : q.entries();
        q.positions.resize(entries);
        for (int64_t j = 0; j < entries; ++j) q.positions[j] = *n++;
    }
    for (RealList& a : out.angle) {
        a.count = *n++;
        a.value = *r++;
        const int64_t entries = a.count == 0 ? 0 : a.entries();
        a.values.resize(entries);
        for (int64_t j = 0; j < entries; ++j) a.values[j] = *r++;
    }
    out.value[0] = uint64_t(*n++);
    out.value[1] = uint64_t(*n++);
    out.pauli.resize(*n++);
    for (int64_t j = 0; j < out.pauli.size(); ++j) out.pauli[j] = Pauli(*n++);
    out.matrix = e.matrix;
    out.coefficients = e.coefficients;
}
