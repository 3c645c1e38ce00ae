// 重复测量_内核, and the conversion of histograms to dicts, bit-string dicts and capsule-owned array pairs.
#include "module/sampling_bindings.hpp"

#include <nanobind/ndarray.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "engine/call.hpp"
#include "engine/measure.hpp"
#include "measure/counting.hpp"
#include "measure/worker_pool.hpp"
#include "module/convert.hpp"
#include "module/device_work.hpp"
#include "module/numpy_objects.hpp"
#include "module/results.hpp"

namespace {

// Draws measurement outcomes from a state on the device and returns them to Python, either raw or
// counted. repeated_measurement checks its inputs through read_sampling and has the engine write
// the outcomes to host memory; for raw samples that memory belongs to the NumPy result itself. In
// the counting modes counts_to_python turns a temporary buffer into histograms with the
// interpreter lock released, then builds dicts or array pairs with the lock held again. Failed
// checks travel as codes in the returned tuple, while Python errors and exhausted memory are
// raised as exceptions.
constexpr uint64_t parallel_fill_from = 0xFFFFF;   // entries of the shared array buffers
constexpr uint64_t fill_share = uint64_t(1) << 18;  // entries per filling thread

// Takes ownership of a new reference. Null means the C API call has set a Python error, which is
// raised here. A borrowed reference must not be passed, because the returned object gives it up
// when destroyed.
nb::object steal_or_raise(PyObject* p) {
    if (p == nullptr) nb::raise_python_error();
    return nb::steal(p);
}

nb::object integer_dict(const Histogram& h) {
    nb::object d = steal_or_raise(PyDict_New());
    for (size_t i = 0; i < h.size(); ++i) {
        nb::object key = steal_or_raise(PyLong_FromUnsignedLongLong(h.outcomes[i]));
        nb::object value = steal_or_raise(PyLong_FromUnsignedLong(h.counts[i]));
        // The dict takes its own references, so key and value can be dropped at the end of each
        // pass.
        if (PyDict_SetItem(d.ptr(), key.ptr(), value.ptr()) != 0) nb::raise_python_error();
    }
    return d;
}

// Binary, most significant bit first, left-padded with "0" to max(width, bit length) characters.
nb::object bit_string(uint64_t x, int width) {
    // Zero has bit width 0, so the inner max still gives it one character. With width 3, the value
    // 1 becomes "001"; with width 2, the value 5 becomes "101" and is not cut.
    const int length = std::max(width, std::max(1, int(std::bit_width(x))));
    nb::object s = steal_or_raise(PyUnicode_New(length, 127));
    auto* chars = static_cast<char*>(PyUnicode_DATA(s.ptr()));
    // Beyond 64 characters the leading ones are zeros by the first test, which also keeps the
    // shift below 64, where it is defined. A maximum character of 127 gives one byte per
    // character, so the bytes are written directly.
    for (int i = 0; i < length; ++i) chars[i] = (i >= length - 64 && (x >> (length - 1 - i)) & 1) ? '1' : '0';
    return s;
}

nb::object bit_string_dict(const Histogram& h, int width) {
    nb::object d = steal_or_raise(PyDict_New());
    for (size_t i = 0; i < h.size(); ++i) {
        nb::object value = steal_or_raise(PyLong_FromUnsignedLong(h.counts[i]));
        if (PyDict_SetItem(d.ptr(), bit_string(h.outcomes[i], width).ptr(), value.ptr()) != 0) {
            nb::raise_python_error();
        }
    }
    return d;
}

// The two uint64 buffers behind every array of a "双向量" result; one capsule frees both.
struct PairBuffers {
    std::unique_ptr<uint64_t[]> outcomes;
    std::unique_ptr<uint64_t[]> counts;
    std::vector<uint64_t> starts;  // first entry of each histogram, and the total at the end
};

// Lays the histograms out back to back; large layouts are copied by several pool threads.
std::unique_ptr<PairBuffers> lay_out(const std::vector<Histogram>& hs) {
    auto p = std::make_unique<PairBuffers>();
    // Sizes 2, 0 and 3 give starts 0, 2, 2, 5: an empty histogram shares its start with the next
    // one, and the extra last element lets every length be a difference of neighbours.
    p->starts.resize(hs.size() + 1);
    uint64_t total = 0;
    for (size_t i = 0; i < hs.size(); ++i) {
        p->starts[i] = total;
        total += hs[i].size();
    }
    p->starts[hs.size()] = total;
    // At least one element is allocated, so that empty results still have a real address behind
    // their arrays. The memory is uninitialised; copy_range fills all entries below the total.
    p->outcomes.reset(new uint64_t[std::max<uint64_t>(total, 1)]);
    p->counts.reset(new uint64_t[std::max<uint64_t>(total, 1)]);
    auto copy_range = [&](uint64_t first, uint64_t last) {
        // Histogram holding entry `first`, then walk forward.
        size_t h = size_t(std::upper_bound(p->starts.begin(), p->starts.end(), first) - p->starts.begin()) - 1;
        // Each pass copies the part of one histogram that lies inside the range, so a range may
        // begin and end in the middle of histograms. The inner loop steps over empty ones.
        for (uint64_t e = first; e < last;) {
            while (p->starts[h + 1] <= e) ++h;
            const uint64_t within = e - p->starts[h];
            const uint64_t take = std::min(last, p->starts[h + 1]) - e;
            std::memcpy(p->outcomes.get() + e, hs[h].outcomes.data() + within, take * sizeof(uint64_t));
            const uint32_t* c = hs[h].counts.data() + within;
            uint64_t* out = p->counts.get() + e;
            // Counts are widened from 32 to 64 bits, so they can't be copied as a block like the
            // outcomes.
            for (uint64_t i = 0; i < take; ++i) out[i] = c[i];
            e += take;
        }
    };
    if (total > parallel_fill_from) {
        // Shares are rounded up and capped by the host threads: 1048576 entries, the smallest
        // total that comes here, ask for 4 parts.
        const int parts = int(std::min<uint64_t>((total + fill_share - 1) / fill_share, uint64_t(rt::host_threads())));
        WorkerPool::instance().run(parts, [&](int part, int count) {
            // Part p ends exactly where part p + 1 begins, so the threads write disjoint entries
            // and leave no gap, even when the total does not divide evenly.
            copy_range(uint64_t(part) * total / uint64_t(count), uint64_t(part + 1) * total / uint64_t(count));
        });
    } else {
        copy_range(0, total);
    }
    return p;
}

// Wraps the memory without copying it. The array holds a reference to `owner`, which keeps the
// buffers alive as long as any array cut from them.
nb::object uint64_array(uint64_t* data, uint64_t length, nb::handle owner) {
    const size_t shape[1] = {size_t(length)};
    return nb::ndarray<nb::numpy, uint64_t, nb::ndim<1>>(data, 1, shape, owner).cast();
}

// Hands the buffers to a capsule and cuts one (outcomes, counts) pair per histogram from them.
std::vector<nb::object> array_pairs(std::unique_ptr<PairBuffers> buffers) {
    PairBuffers* p = buffers.get();
    nb::capsule owner(p, [](void* q) noexcept { delete static_cast<PairBuffers*>(q); });
    // Ownership is given up after the capsule exists: if creating it throws, the unique_ptr still
    // frees the buffers, and afterwards the capsule alone does.
    buffers.release();
    std::vector<nb::object> pairs;
    pairs.reserve(p->starts.size() - 1);
    for (size_t i = 0; i + 1 < p->starts.size(); ++i) {
        const uint64_t first = p->starts[i], length = p->starts[i + 1] - first;
        pairs.push_back(nb::make_tuple(uint64_array(p->outcomes.get() + first, length, owner),
                                       uint64_array(p->counts.get() + first, length, owner)));
    }
    return pairs;
}

nb::object convert_histogram(const Histogram& h, MeasureMode mode, int width) {
    return mode == MeasureMode::integers ? integer_dict(h) : bit_string_dict(h, width);
}

bool text_equals(std::string_view text, const char* expected) { return text == std::string_view(expected); }

}  // namespace

bool parse_measure_mode(nb::handle mode, MeasureMode& out) {
    Py_ssize_t length = 0;
    // Fails for an object that is not a string and for text with no UTF-8 form. The Python error
    // is cleared because the caller reports a code instead.
    const char* text = PyUnicode_AsUTF8AndSize(mode.ptr(), &length);
    if (text == nullptr) {
        PyErr_Clear();
        return false;
    }
    const std::string_view t(text, size_t(length));
    if (text_equals(t, "样本")) {
        out = MeasureMode::samples;
    } else if (text_equals(t, "计数")) {
        out = MeasureMode::bit_strings;
    } else if (text_equals(t, "计数int")) {
        out = MeasureMode::integers;
    } else if (text_equals(t, "双向量")) {
        out = MeasureMode::vector_pair;
    } else {
        return false;
    }
    return true;
}

ErrorCode resolve_measured_qubits(nb::handle qubits, const DeviceArray& state, QubitList& measured, uint32_t& k) {
    measured = QubitList{};
    k = 0;
    if (qubits.is_none()) return code::ok;
    PositionList list;
    if (ErrorCode c = convert_positions(qubits, engine::whole_qubits(state), true, list)) return c;
    const int64_t count = list.count == 0 ? 0 : list.entries();
    // Outcomes are 64-bit integers with one bit per listed qubit, hence the upper limit. An empty
    // list is refused too, since k = 0 is reserved for None.
    if (count < 1 || count > 64) return list.form == ListForm::host_array ? code::bad_array : code::bad_value;
    engine::measured_qubits_as_bits(state, list.data(), count, measured);
    k = uint32_t(count);
    return code::ok;
}

ErrorCode counts_to_python(const uint64_t* outcomes, int64_t rows, int64_t shots, int width, bool merged,
                           MeasureMode mode, nb::object& result) {
    std::vector<Histogram> hs;
    std::unique_ptr<PairBuffers> buffers;
    ErrorCode counted;
    {
        // No Python object may be touched in this block; conversion waits until the lock is held
        // again.
        nb::gil_scoped_release unlocked;
        counted = count_histograms(outcomes, uint64_t(rows), uint64_t(shots), merged, hs);
        if (counted == code::ok && mode == MeasureMode::vector_pair) {
            buffers = lay_out(hs);
            // Swapping with an empty vector frees the histograms before the arrays are made, as
            // their entries now live in the buffers.
            std::vector<Histogram>().swap(hs);
        }
    }
    if (counted != code::ok) return counted;
    if (merged) {
        // Merged counting yields a single histogram, so the first element is the whole result and
        // is returned without a list.
        result = mode == MeasureMode::vector_pair ? array_pairs(std::move(buffers))[0]
                                                  : convert_histogram(hs[0], mode, width);
        return code::ok;
    }
    nb::object list = steal_or_raise(PyList_New(Py_ssize_t(rows)));
    if (mode == MeasureMode::vector_pair) {
        std::vector<nb::object> pairs = array_pairs(std::move(buffers));
        // PyList_SET_ITEM takes over the reference, hence release(); a normal decrement as well
        // would free the item too early.
        for (size_t r = 0; r < pairs.size(); ++r) PyList_SET_ITEM(list.ptr(), Py_ssize_t(r), pairs[r].release().ptr());
    } else {
        for (size_t r = 0; r < hs.size(); ++r) {
            PyList_SET_ITEM(list.ptr(), Py_ssize_t(r), convert_histogram(hs[r], mode, width).release().ptr());
        }
    }
    result = std::move(list);
    return code::ok;
}

namespace {

// The sampling call's inputs in the order of their checks; the first failure is the call's code.
ErrorCode read_sampling(const DeviceArray& state, const DeviceArray& work, int64_t shots, PyInput qubits,
                        nb::str mode, PyInput flag, MeasureMode& m, bool& merge, uint64_t& total, QubitList& measured,
                        uint32_t& k) {
    if (ErrorCode e = engine::check_work(state, work)) return e;
    if (shots < 1 || !parse_measure_mode(mode, m)) return code::unsuitable_arrays;
    if (ErrorCode c = convert_flag(flag, merge)) return mark_detail_1(c);
    if (state.rows() == 0) return code::bad_value;
    // The total is computed once here, with overflow detected, because the caller sizes its
    // buffers from it.
    if (__builtin_mul_overflow(uint64_t(state.rows()), uint64_t(shots), &total)) return code::shots_overflow;
    return resolve_measured_qubits(qubits, state, measured, k);
}

}  // namespace

nb::tuple repeated_measurement(DeviceArray& state, DeviceArray& work, int64_t shots, PyInput qubits, nb::str mode,
                               PyInput flag) {
    MeasureMode m = MeasureMode::samples;
    bool merge = false;
    uint64_t total = 0;
    QubitList measured;
    uint32_t k = 0;
    const ErrorCode read = read_sampling(state, work, shots, qubits, mode, flag, m, merge, total, measured, k);
    // Runs the engine under the locks of both arrays. `read` goes along, so the engine is also
    // called after a failed check, then with a null host pointer.
    auto sample = [&](uint64_t* host) {
        return on_device(MemoryLocks({&state, &work}), [&] {
            return engine::sample(state, work, measured, k, uint64_t(shots), uint64_t(m), read, host);
        });
    };
    if (read != code::ok) return none_result(sample(nullptr));
    // More outcomes than an address space holds can never be allocated: answer as the allocator would.
    if (total > uint64_t(PY_SSIZE_T_MAX) / sizeof(uint64_t)) throw std::bad_alloc();
    const int64_t rows = state.rows();
    // A single state vector has one row, so its outcomes are treated as merged whatever the flag
    // says.
    const bool merged = state.kind == kind_vector || merge;
    if (m == MeasureMode::samples) {
        // With 3 rows and 100 shots the shape is (300,) when merged and (3, 100) otherwise; the
        // outcomes are in row-major order in both cases.
        nb::object shape = merged ? nb::object(nb::make_tuple(total)) : nb::object(nb::make_tuple(rows, shots));
        nb::object array = numpy_empty(shape, numpy_objects.uint64);
        ErrorCode c;
        {
            // The scope ends the buffer's hold on the array before the array is returned.
            WritableBuffer buffer(array);
            c = sample(static_cast<uint64_t*>(buffer.data()));
        }
        if (c != code::ok) return none_result(c);
        return nb::make_tuple(array, 0);
    }
    // Asked of the allocator without its exception: the sanitizer's throwing operator new aborts instead.
    std::unique_ptr<uint64_t[]> outcomes(new (std::nothrow) uint64_t[total]);
    if (outcomes == nullptr) throw std::bad_alloc();
    if (ErrorCode c = sample(outcomes.get())) return none_result(c);
    nb::object result;
    // Without a qubit list the outcomes are amplitude indices, so the bit strings are padded to
    // all qubits of the state; otherwise to the number of listed qubits.
    const int width = k == 0 ? engine::whole_qubits(state) : int(k);
    if (ErrorCode c = counts_to_python(outcomes.get(), rows, shots, width, merged, m, result)) return none_result(c);
    return nb::make_tuple(result, 0);
}
