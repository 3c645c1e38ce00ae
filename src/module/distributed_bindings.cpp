// Distributed states from Python. Every call first agrees with the other processes on what it was asked
// (a hash of the call and its arguments as read, failures included), so that a mismatched sequence
// answers code::processes_disagree everywhere instead of pairing unrelated exchanges.
#include "module/distributed_bindings.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "device/transfer.hpp"
#include "distributed/distribution.hpp"
#include "distributed/gates.hpp"
#include "distributed/initialize.hpp"
#include "distributed/measure.hpp"
#include "gates/gate_table.hpp"
#include "measure/collapse.hpp"
#include "measure/norms.hpp"
#include "module/convert.hpp"
#include "module/device_work.hpp"
#include "module/gate_bindings.hpp"
#include "module/numpy_objects.hpp"
#include "module/results.hpp"
#include "module/sampling_bindings.hpp"
#include "state/create.hpp"
#include "state/readback.hpp"

namespace {

enum CallKind : uint64_t { create_call = 1, gather_call, gate_call, circuit_call, probability_call, norm_call,
                           sample_call, collapse_call, copy_call, normalize_call, permute_call, initialize_call };

// The agreement, then the local outcome of reading the arguments.
ErrorCode agreed(const DeviceArray& s, CallHash h, ErrorCode read) {
    if (ErrorCode e = agree_on_call(s, h.add(uint64_t(int64_t(read))).h)) return e;
    return read;
}

ErrorCode read_optional_index(nb::handle obj, int64_t fallback, int64_t& out) {
    if (obj.is_none()) {
        out = fallback;
        return code::ok;
    }
    if (!is_integer_like(obj) || !read_integer(obj, out)) return code::bad_value;
    return code::ok;
}

// The Fortran handle of an mpi4py communicator: its py2f(), the one conversion every MPI offers.
bool communicator_handle(nb::handle comm, int64_t& f) {
    PyObject* r = PyObject_CallMethod(comm.ptr(), "py2f", nullptr);
    if (r == nullptr) {
        PyErr_Clear();
        return false;
    }
    nb::object held = nb::steal(r);
    if (!read_integer(held, f)) {
        PyErr_Clear();
        return false;
    }
    return true;
}

ErrorCode import_slice(DeviceArray& state, const DeviceArray& work, nb::handle obj, int nl) {
    HostArray host;
    switch (import_array(obj, host)) {
        case ArrayImport::elsewhere: return code::not_host_memory;
        case ArrayImport::none: return code::bad_value;
        case ArrayImport::host: break;
    }
    int32_t dtype = 0;
    if (is_complex_dtype(host.dtype(), 64)) dtype = dtype_complex64;
    if (is_complex_dtype(host.dtype(), 128)) dtype = dtype_complex128;
    if (dtype == 0 || host.ndim() != 1 || int64_t(host.shape(0)) != (int64_t(1) << nl)) {
        return code::unsuitable_arrays;
    }
    const uintptr_t align = dtype == dtype_complex64 ? 4 : 8;
    if (host.stride(0) != 1 || host.data() == nullptr || reinterpret_cast<uintptr_t>(host.data()) % align != 0) {
        return code::bad_array;
    }
    return import_state_contiguous(state, work, host.data(), dtype);
}

}  // namespace

nb::tuple create_distributed_state(int64_t n, PyInput precision, bool default_order, PyInput communicator,
                                   PyInput work_obj, PyInput host) {
    if (!exchange::built_with_mpi() || !is_complex_type(precision) || n < 1 || n > 62) {
        return none_result(code::unsuitable_arrays);
    }
    int64_t f = 0;
    if (!communicator_handle(communicator, f)) return none_result(code::bad_value);
    auto d = std::make_shared<Distribution>();
    if (exchange::join(f, d->group, d->rank, d->size) != exchange::ok) return none_result(code::unsuitable_arrays);
    // A size that is not a power of two, or more processes than the state has amplitudes: no split.
    if (!std::has_single_bit(unsigned(d->size)) || std::countr_zero(unsigned(d->size)) >= n) {
        return none_result(code::unsuitable_arrays);
    }
    d->global = std::countr_zero(unsigned(d->size));
    d->n = int(n);
    for (int b = 0; b < d->n; ++b) d->holder[b] = int8_t(b);
    const int nl = d->local();
    const int32_t dtype = dtype_of_complex_type(precision);
    auto state = std::make_unique<DeviceArray>();
    state->kind = kind_vector;
    state->default_order = default_order;
    state->distribution = d;
    ErrorCode read = code::ok;
    const DeviceArray* work = nullptr;
    if (!host.is_none()) {
        if (!nb::isinstance<DeviceArray>(work_obj)) {
            read = code::unsuitable_arrays;
        } else {
            work = nb::inst_ptr<DeviceArray>(work_obj);
            if (!fits_work_buffer_for(*work, nl, 1, dtype)) read = code::unsuitable_arrays;
        }
    }
    CallHash h;
    h.add(create_call).add(uint64_t(n)).add(uint64_t(dtype)).add(default_order).add(host.is_none());
    if (ErrorCode e = agreed(*state, h, read)) return none_result(e);
    ErrorCode made;
    if (host.is_none()) {
        made = create_zero_state(*state, nl, 1, dtype);
        // Only the first slice holds |0...0>.
        if (made == code::ok && d->rank != 0) {
            const char zero[16] = {};
            made = to_device(state->primary.origin(), zero, state->primary.element_size);
        }
    } else {
        made = allocate_state(*state, nl, 1, dtype);
        if (made == code::ok) made = import_slice(*state, *work, host, nl);
    }
    if (made == code::ok) made = reserve_exchange(*d, state->primary.element_size);
    // Every process must have its slice, or none keeps a state.
    CallHash outcome;
    if (ErrorCode e = agreed(*state, outcome.add(create_call), made)) return none_result(e);
    return array_result(std::move(state), code::ok);
}

nb::tuple gather_distributed_state(DeviceArray& state, DeviceArray& work, int64_t root, PyInput start_obj,
                                   PyInput stop_obj) {
    Distribution* d = spread_of(state);
    if (d == nullptr) return none_result(code::unsuitable_arrays);
    const int64_t amplitudes = int64_t(1) << d->n;
    int64_t start = 0, stop = 0;
    ErrorCode read = fits_slice_work_buffer(state, work) ? code::ok : code::unsuitable_arrays;
    if (read == code::ok) read = read_optional_index(start_obj, 0, start);
    if (read == code::ok) read = read_optional_index(stop_obj, amplitudes, stop);
    if (read == code::ok && (root < 0 || root >= d->size || start < 0 || stop > amplitudes || start > stop)) {
        read = code::bad_value;
    }
    CallHash h;
    h.add(gather_call).add(uint64_t(root)).add(uint64_t(start)).add(uint64_t(stop));
    if (ErrorCode e = agreed(state, h, read)) return none_result(e);
    nb::object array = nb::none();
    void* host = nullptr;
    std::optional<WritableBuffer> buffer;
    if (d->rank == root) {
        array = numpy_empty(nb::make_tuple(stop - start), complex_type_of(state.primary.dtype));
        buffer.emplace(array);
        host = buffer->data();
    }
    const ErrorCode c = under_interpreter_lock({&state, &work},
                                               [&] { return gather_amplitudes(state, work, int(root), start, stop, host); });
    buffer.reset();
    if (c != code::ok) return none_result(c);
    return nb::make_tuple(array, 0);
}

nb::object distribution_counters(const DeviceArray& state) {
    const Distribution* d = spread_of(state);
    if (d == nullptr) return nb::none();
    return nb::make_tuple(d->rank, d->size, d->swaps, d->bytes_exchanged);
}

int distributed_gate(int64_t gate, DeviceArray& state, DeviceArray& work, nb::tuple params) {
    const GateSpec* g = find_gate(gate);
    ErrorCode read = fits_slice_work_buffer(state, work) ? code::ok : code::unsuitable_arrays;
    if (read == code::ok && (g == nullptr || PyTuple_GET_SIZE(params.ptr()) != g->tuple_length)) {
        read = code::unsuitable_arrays;
    }
    GateArgs args;
    std::optional<HostCoefficients> coefficients;
    if (read == code::ok) read = read_gate_call(*g, params.ptr(), state.distribution->n, args, coefficients);
    CallHash h;
    h.add(gate_call).add(uint64_t(gate));
    if (read == code::ok) h.add(hash_gate(*g, args));
    if (ErrorCode e = agreed(state, h, read)) return e;
    return run_distributed_gate(*g, state, work, std::move(args));
}

nb::tuple distributed_circuit(DeviceArray& state, DeviceArray& work, PyInput gates) {
    ErrorCode read = fits_slice_work_buffer(state, work) ? code::ok : code::unsuitable_arrays;
    if (read == code::ok && !PyList_Check(gates.ptr()) && !PyTuple_Check(gates.ptr())) read = code::bad_value;
    GateSequence sequence;
    std::deque<std::optional<HostCoefficients>> held;
    CallHash h;
    h.add(circuit_call);
    int64_t failed_item = -1;
    if (read == code::ok) {
        const nb::tuple items = nb::steal<nb::tuple>(PySequence_Tuple(gates.ptr()));
        for (size_t i = 0; i < items.size() && read == code::ok; ++i) {
            PyObject* p = items[i].ptr();
            int64_t id = 0;
            if (!PyTuple_Check(p) || PyTuple_GET_SIZE(p) != 2 || !is_integer_like(PyTuple_GET_ITEM(p, 0)) ||
                !read_integer(PyTuple_GET_ITEM(p, 0), id) || !PyTuple_Check(PyTuple_GET_ITEM(p, 1))) {
                read = code::bad_value;
            }
            const GateSpec* g = read == code::ok ? find_gate(id) : nullptr;
            if (read == code::ok && (g == nullptr || PyTuple_GET_SIZE(PyTuple_GET_ITEM(p, 1)) != g->tuple_length)) {
                read = code::unsuitable_arrays;
            }
            GateArgs args;
            std::optional<HostCoefficients> coefficients;
            if (read == code::ok) read = read_gate_call(*g, PyTuple_GET_ITEM(p, 1), state.distribution->n, args, coefficients);
            if (read != code::ok) {
                failed_item = int64_t(i);
                break;
            }
            h.add(hash_gate(*g, args));
            if (coefficients) held.push_back(std::move(coefficients));
            sequence.append(*g, args);
        }
        h.add(uint64_t(items.size()));
    }
    h.add(uint64_t(failed_item));
    if (ErrorCode e = agreed(state, h, read)) {
        if (failed_item >= 0 && e == read) return nb::make_tuple(failed_item, e);
        return nb::make_tuple(nb::none(), e);
    }
    size_t failed_at = 0;
    if (ErrorCode e = run_distributed_sequence(state, work, sequence, failed_at)) return nb::make_tuple(failed_at, e);
    return nb::make_tuple(sequence.size(), code::ok);
}

nb::tuple distributed_probabilities_call(DeviceArray& state, DeviceArray& work, PyInput qubits) {
    const int n = state.distribution->n;
    ErrorCode read = fits_slice_work_buffer(state, work) ? code::ok : code::unsuitable_arrays;
    PositionList list;
    const int64_t* measured = nullptr;
    int64_t k = n;
    if (read == code::ok && !qubits.is_none()) {
        read = convert_positions(qubits, n, true, list);
        if (read == code::ok && list.count == 0) read = code::empty_qubits;
        if (read == code::ok && has_duplicate_positions(list)) read = code::repeated_entry;
        measured = list.data();
        k = list.entries();
    }
    CallHash h;
    h.add(probability_call).add(qubits.is_none());
    if (read == code::ok && measured != nullptr) h.add_bytes(measured, uint64_t(k) * 8);
    if (ErrorCode e = agreed(state, h, read)) return none_result(e);
    PyObject* dtype = state.single_precision() ? numpy_objects.float32 : numpy_objects.float64;
    nb::object array = numpy_empty(nb::make_tuple(int64_t(1) << k), dtype);
    ErrorCode c;
    {
        WritableBuffer buffer(array);
        c = distributed_probabilities(state, work, measured, k, buffer.data());
    }
    if (c != code::ok) return none_result(c);
    return nb::make_tuple(array, 0);
}

nb::tuple distributed_norm_check(DeviceArray& state, DeviceArray& work, PyInput tolerance) {
    ErrorCode read = fits_slice_work_buffer(state, work) ? code::ok : code::unsuitable_arrays;
    RealList tol;
    if (read == code::ok && !tolerance.is_none()) {
        read = convert_reals(tolerance, tol);
        if (read == code::ok && tol.count != -1) {
            const bool sequence = PyList_Check(tolerance.ptr()) || PyTuple_Check(tolerance.ptr());
            read = sequence ? code::bad_value : code::bad_array;
        }
        if (read == code::ok && !std::isfinite(tol.value)) read = code::bad_value;
    }
    CallHash h;
    h.add(norm_call).add(tolerance.is_none()).add_bytes(&tol.value, 8);
    if (ErrorCode e = agreed(state, h, read)) return none_result(e);
    double sum = 0;
    if (ErrorCode c = distributed_row_sum(state, work, &sum)) return none_result(c);
    if (tolerance.is_none()) return nb::make_tuple(nb::float_(sum), 0);
    return nb::make_tuple(nb::bool_(within_tolerance(sum, tol.value)), 0);
}

namespace {

// The inputs of a distributed sampling or collapse, read and checked in the single-process order (the
// fit and `suits`, the mode, the merge flag, the qubits); the first failure is the call's code.
ErrorCode read_measurement(DeviceArray& state, DeviceArray& work, bool suits, PyInput qubits, nb::str mode,
                           PyInput flag, MeasureMode& m, QubitList& measured, uint32_t& k) {
    if (!fits_slice_work_buffer(state, work) || !suits) return code::unsuitable_arrays;
    if (!parse_measure_mode(mode, m)) return code::unsuitable_arrays;
    bool merge = false;
    if (ErrorCode e = mark_detail_1(convert_flag(flag, merge))) return e;
    return resolve_measured_qubits(qubits, state.distribution->n, state.default_order, measured, k);
}

}  // namespace

nb::tuple distributed_measurement(DeviceArray& state, DeviceArray& work, int64_t shots, PyInput qubits, nb::str mode,
                                  PyInput flag) {
    const int n = state.distribution->n;
    MeasureMode m = MeasureMode::samples;
    QubitList measured;
    uint32_t k = 0;
    const ErrorCode read = read_measurement(state, work, shots >= 1, qubits, mode, flag, m, measured, k);
    CallHash h;
    h.add(sample_call).add(uint64_t(shots)).add(uint64_t(m)).add(k).add_bytes(measured.entries, sizeof(measured.entries));
    if (ErrorCode e = agreed(state, h, read)) return none_result(e);
    if (uint64_t(shots) > uint64_t(PY_SSIZE_T_MAX) / sizeof(uint64_t)) throw std::bad_alloc();
    std::unique_ptr<uint64_t[]> outcomes(new (std::nothrow) uint64_t[size_t(shots)]);
    if (outcomes == nullptr) throw std::bad_alloc();
    if (ErrorCode c = distributed_samples(state, work, measured, k, uint64_t(shots), outcomes.get())) {
        return none_result(c);
    }
    if (m == MeasureMode::samples) {
        nb::object array = numpy_empty(nb::make_tuple(shots), numpy_objects.uint64);
        {
            WritableBuffer buffer(array);
            std::memcpy(buffer.data(), outcomes.get(), size_t(shots) * 8);
        }
        return nb::make_tuple(array, 0);
    }
    nb::object result;
    if (ErrorCode c = counts_to_python(outcomes.get(), 1, shots, k == 0 ? n : int(k), true, m, result)) {
        return none_result(c);
    }
    return nb::make_tuple(result, 0);
}

nb::tuple distributed_collapse_call(DeviceArray& state, DeviceArray& work, PyInput qubits, nb::str mode, PyInput flag) {
    const int n = state.distribution->n;
    MeasureMode m = MeasureMode::samples;
    QubitList measured;
    uint32_t k = 0;
    const ErrorCode read = read_measurement(state, work, true, qubits, mode, flag, m, measured, k);
    CallHash h;
    h.add(collapse_call).add(uint64_t(m)).add(k).add_bytes(measured.entries, sizeof(measured.entries));
    if (ErrorCode e = agreed(state, h, read)) return none_result(e);
    uint64_t outcome = 0;
    if (ErrorCode c = distributed_collapse(state, work, measured_bits(n, measured, k), &outcome)) return none_result(c);
    if (m == MeasureMode::samples) {
        nb::object array = numpy_empty(nb::make_tuple(1), numpy_objects.uint64);
        {
            WritableBuffer buffer(array);
            std::memcpy(buffer.data(), &outcome, 8);
        }
        return nb::make_tuple(array, 0);
    }
    nb::object result;
    if (ErrorCode c = counts_to_python(&outcome, 1, 1, k == 0 ? n : int(k), true, m, result)) return none_result(c);
    return nb::make_tuple(result, 0);
}

nb::tuple distributed_copy(DeviceArray& state, DeviceArray& work) {
    const ErrorCode read = fits_slice_work_buffer(state, work) ? code::ok : code::unsuitable_arrays;
    if (ErrorCode e = agreed(state, CallHash().add(copy_call), read)) return none_result(e);
    auto copy = std::make_unique<DeviceArray>();
    const ErrorCode c = copy_state(state, work, *copy);
    if (c == code::ok) copy->distribution = std::make_shared<Distribution>(*state.distribution);
    return array_result(std::move(copy), c);
}

ErrorCode distributed_normalize_call(DeviceArray& state, DeviceArray& work, bool with_flags, uint8_t& flag) {
    const ErrorCode read = fits_slice_work_buffer(state, work) ? code::ok : code::unsuitable_arrays;
    if (ErrorCode e = agreed(state, CallHash().add(normalize_call).add(with_flags), read)) return e;
    return distributed_normalize(state, work, &flag);
}

int distributed_permute(DeviceArray& state, DeviceArray& work, const PyInput* order) {
    const int n = state.distribution->n;
    ErrorCode read = fits_slice_work_buffer(state, work) ? code::ok : code::unsuitable_arrays;
    PositionList p;
    if (read == code::ok && order != nullptr) {
        read = convert_positions(*order, n, false, p);
        if (read == code::ok && p.entries() != n) read = code::length_mismatch;
        if (read == code::ok && has_duplicate_positions(p)) read = code::repeated_entry;
    }
    // The reversal is the permutation n - 1, ..., 0.
    int64_t permutation[64] = {};
    for (int i = 0; i < n; ++i) permutation[i] = order == nullptr ? n - 1 - i : read == code::ok ? p.data()[i] : 0;
    CallHash h;
    h.add(permute_call).add(order == nullptr).add_bytes(permutation, uint64_t(n) * 8);
    if (ErrorCode e = agreed(state, h, read)) return e;
    permute_map(state, permutation);
    return code::ok;
}

int distributed_initialize(DeviceArray& state, DeviceArray& work, const Initialisation& init, ErrorCode read) {
    const Distribution& d = *state.distribution;
    const int64_t k = init.list.count;
    CallHash h;
    h.add(initialize_call).add(init.joint).add(init.preparing);
    if (read == code::ok) {
        h.add(uint64_t(k)).add_bytes(init.list.data(), uint64_t(k) * 8).add(uint64_t(init.p));
        h.add_bytes(init.alpha.data(), init.alpha.size() * 16).add_bytes(init.beta.data(), init.beta.size() * 16);
        h.add_bytes(init.amplitudes.data(), init.amplitudes.size() * 16);
    }
    if (ErrorCode e = agreed(state, h, read)) return e;
    // A joint state is written with all its qubits local at once.
    if (init.joint && init.preparing && k > d.local()) return code::unsuitable_arrays;
    QubitStateRoom room;
    if (init.joint && init.preparing) {
        if (ErrorCode c = reserve_qubit_state(work, k, room)) return c;
    }
    const MeasuredBits bits = listed_bits(d.n, state.default_order, init.list.data(), k);
    if (ErrorCode c = distributed_reset(state, work, bits)) return c;
    if (!init.preparing) return code::ok;
    if (init.joint) return distributed_insert(state, work, room, init.list.data(), k, init.amplitudes.data());
    return distributed_prepare(state, work, init.list.data(), k, init.p, init.alpha.data(), init.beta.data());
}
