// Packing and unpacking of a gate sequence's arguments: a gate's row, a mask of the fields it sets (a
// field left as GateArgs has it is not stored), then those fields in one fixed order, integers as
// variable-length numbers and reals, matrices and pointers as their bytes.
#include "gates/gate_sequence.hpp"

#include <cstring>

namespace {

// Fields of GateArgs, one bit each in a gate's mask.
enum Field : uint16_t {
    // A three-element field takes three neighbouring bits, so element j is tested as field_q << j:
    // q[2] is bit 2, just below angle[0] at bit 3.
    field_q = 1,          // q[0], q[1], q[2]: bits 0-2
    field_angle = 1 << 3,  // angle[0 .. 2]: bits 3-5
    field_value = 1 << 6,  // value[0], value[1]: bits 6-7
    field_matrix = 1 << 8,
    field_coefficients = 1 << 9,
    field_pauli = 1 << 10,
};

class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    // Seven bits a byte, lowest first; a set top bit says another byte follows. 300 becomes 0xAC
    // 0x02, and anything below 128 takes one byte.
    void number(uint64_t v) {
        while (v >= 0x80) {
            out_.push_back(uint8_t(v | 0x80));
            v >>= 7;
        }
        out_.push_back(uint8_t(v));
    }
    // Folds the sign into the lowest bit, so 0, -1, 1, -2 become 0, 1, 2, 3. Without it a small
    // negative number would take ten bytes.
    void signed_number(int64_t v) { number((uint64_t(v) << 1) ^ uint64_t(v >> 63)); }
    void raw(const void* p, size_t bytes) {
        const auto* b = static_cast<const uint8_t*>(p);
        out_.insert(out_.end(), b, b + bytes);
    }

private:
    std::vector<uint8_t>& out_;
};

class Reader {
public:
    // Keeps a position but no end: the reads have to mirror append's writes in order and width.
    explicit Reader(const uint8_t* at) : at_(at) {}
    uint64_t number() {
        uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            const uint8_t b = *at_++;
            v |= uint64_t(b & 0x7f) << shift;
            if (b < 0x80) return v;
        }
    }
    int64_t signed_number() {
        const uint64_t v = number();
        // Undoes signed_number of Writer: 3 gives 1 ^ -1 = -2.
        return int64_t(v >> 1) ^ -int64_t(v & 1);
    }
    void raw(void* p, size_t bytes) {
        std::memcpy(p, at_, bytes);
        at_ += bytes;
    }

private:
    const uint8_t* at_;
};

bool is_set(const PositionList& q) { return q.count != 0 || q.value != 0 || q.form != ListForm::none; }
bool is_set(const RealList& r) {
    uint64_t bits = 0;
    // Compares bits rather than the number, so that an angle of -0.0 counts as set and keeps its
    // sign through unpack.
    std::memcpy(&bits, &r.value, sizeof bits);
    return r.count != 0 || bits != 0;
}
bool is_set(const Matrix2x2& m) {
    static const Matrix2x2 zero{};
    return std::memcmp(&m, &zero, sizeof m) != 0;
}

}  // namespace

void GateSequence::clear() {
    // Both lists go together, since starts_ holds offsets into bytes_.
    clear_keeping_small(starts_);
    clear_keeping_small(bytes_);
}

void GateSequence::append(const GateSpec& g, const GateArgs& a) {
    starts_.push_back(bytes_.size());
    uint16_t mask = 0;
    for (int j = 0; j < 3; ++j) {
        if (is_set(a.q[j])) mask |= uint16_t(field_q << j);
        if (is_set(a.angle[j])) mask |= uint16_t(field_angle << j);
    }
    for (int j = 0; j < 2; ++j) {
        if (a.value[j] != 0) mask |= uint16_t(field_value << j);
    }
    if (is_set(a.matrix)) mask |= field_matrix;
    if (a.coefficients != nullptr) mask |= field_coefficients;
    if (a.pauli.size() != 0) mask |= field_pauli;
    // The row is g's distance from the start of the table, so g must be an element of
    // gate_table(), not a copy. One byte is enough for the catalogue's 53 rows, and spec() reads
    // it back.
    bytes_.push_back(uint8_t(&g - gate_table().data()));
    Writer w(bytes_);
    w.number(mask);
    for (int j = 0; j < 3; ++j) {
        const PositionList& q = a.q[j];
        if (!(mask & (field_q << j))) continue;
        // Count, value and form go ahead of the entries because unpack needs them in place before
        // it can ask entries() how many follow.
        w.signed_number(q.count);
        w.signed_number(q.value);
        w.number(uint64_t(q.form));
        if (q.count != 0) {
            for (int64_t e = 0; e < q.entries(); ++e) w.signed_number(q.data()[e]);
        }
    }
    for (int j = 0; j < 3; ++j) {
        const RealList& r = a.angle[j];
        if (!(mask & (field_angle << j))) continue;
        w.signed_number(r.count);
        w.raw(&r.value, sizeof r.value);
        if (r.count != 0) w.raw(r.data(), sizeof(double) * size_t(r.entries()));
    }
    for (int j = 0; j < 2; ++j) {
        if (mask & (field_value << j)) w.number(a.value[j]);
    }
    if (mask & field_matrix) w.raw(&a.matrix, sizeof a.matrix);
    // Stores the address alone, so the coefficients must still be there when the unpacked gate
    // runs.
    if (mask & field_coefficients) w.raw(&a.coefficients, sizeof a.coefficients);
    if (mask & field_pauli) {
        w.number(uint64_t(a.pauli.size()));
        for (int64_t j = 0; j < a.pauli.size(); ++j) w.number(uint64_t(a.pauli[j]));
    }
}

void GateSequence::unpack(size_t i, GateArgs& out) const {
    // The 1 skips the row byte, which spec() reads.
    Reader r(bytes_.data() + starts_[i] + 1);
    const uint64_t mask = r.number();
    for (int j = 0; j < 3; ++j) {
        PositionList& q = out.q[j];
        // The caller may reuse out for gate after gate, so each field is reset before its mask bit
        // is tested; otherwise an unset field would keep the previous gate's contents.
        q.count = 0;
        q.value = 0;
        q.form = ListForm::none;
        q.positions.resize(0);
        if (!(mask & (field_q << j))) continue;
        q.count = r.signed_number();
        q.value = r.signed_number();
        q.form = ListForm(r.number());
        if (q.count == 0) continue;
        q.positions.resize(q.entries());
        for (int64_t e = 0; e < q.entries(); ++e) q.positions[e] = r.signed_number();
    }
    for (int j = 0; j < 3; ++j) {
        RealList& a = out.angle[j];
        a.count = 0;
        a.value = 0;
        a.values.resize(0);
        if (!(mask & (field_angle << j))) continue;
        a.count = r.signed_number();
        r.raw(&a.value, sizeof a.value);
        if (a.count == 0) continue;
        a.values.resize(a.entries());
        r.raw(a.values.data(), sizeof(double) * size_t(a.entries()));
    }
    for (int j = 0; j < 2; ++j) out.value[j] = mask & (field_value << j) ? r.number() : 0;
    out.matrix = Matrix2x2{};
    if (mask & field_matrix) r.raw(&out.matrix, sizeof out.matrix);
    out.coefficients = nullptr;
    if (mask & field_coefficients) r.raw(&out.coefficients, sizeof out.coefficients);
    out.pauli.resize(0);
    if (mask & field_pauli) {
        // The length is set first because the loop below takes its bound from it.
        out.pauli.resize(int64_t(r.number()));
        for (int64_t j = 0; j < out.pauli.size(); ++j) out.pauli[j] = Pauli(r.number());
    }
}
