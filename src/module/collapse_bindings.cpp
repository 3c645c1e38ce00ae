// 塌缩测量_内核, 初始化方法_内核 and 初始化_方法_内核: argument checks in their order, then the engine.
#include "module/collapse_bindings.hpp"

#include <cmath>
#include <vector>

#include "distributed/distribution.hpp"
#include "measure/collapse.hpp"
#include "measure/sampling_state.hpp"
#include "module/convert.hpp"
#include "module/device_work.hpp"
#include "module/distributed_bindings.hpp"
#include "module/numpy_objects.hpp"
#include "module/results.hpp"
#include "module/sampling_bindings.hpp"
#include "state/initialize.hpp"

namespace {

using kd::complex128;

constexpr double min_squared_norm = 1e-14;

// The qubits of an initialisation as a list of distinct positions; None with nothing to prepare means
// every qubit is reset (count 0), None with something to prepare lists 0 ... n - 1.
ErrorCode listed_qubits(nb::handle qubits, int n, bool preparing, PositionList& list, bool strict_count) {
    if (qubits.is_none()) {
        list.count = preparing ? n : 0;
        list.positions.resize(list.count);
        for (int q = 0; q < list.count; ++q) list.positions[q] = q;
        return code::ok;
    }
    if (ErrorCode c = convert_positions(qubits, n, true, list)) return c;
    if (list.count == -1) list.count = 1;
    // 初始化方法_内核 tests repeats before the count, 初始化_方法_内核 the count first.
    if (strict_count) {
        if (has_duplicate_positions(list)) return code::repeated_entry;
        if (list.count < 1 || list.count > 64) return list.form == ListForm::host_array ? code::bad_array : code::bad_value;
        return code::ok;
    }
    if (list.count < 1) return code::bad_value;
    if (has_duplicate_positions(list)) return code::repeated_entry;
    return code::ok;
}

bool complex_host_array(const HostArray& a) { return is_complex_dtype(a.dtype(), 64) || is_complex_dtype(a.dtype(), 128); }

// (alpha, beta) pairs from a (2,) or (m, 2) array, each normalised.
ErrorCode read_vectors(nb::handle obj, int64_t k, std::vector<complex128>& alpha, std::vector<complex128>& beta,
                       int64_t& p) {
    HostArray a;
    switch (import_array(obj, a)) {
        case ArrayImport::elsewhere: return code::not_host_memory;
        case ArrayImport::none: return code::bad_value;
        case ArrayImport::host: break;
    }
    if (!complex_host_array(a)) return code::bad_array;
    const bool one = a.ndim() == 1 && a.shape(0) == 2;
    const bool many = a.ndim() == 2 && a.shape(1) == 2;
    if (!one && !many) return code::bad_array;
    ComplexReader reader;
    if (!complex_reader(a, reader)) return code::bad_array;
    const int64_t m = one ? 1 : int64_t(a.shape(0));
    if (many && m != k) return code::length_mismatch;
    p = one ? -1 : m;
    alpha.resize(size_t(m));
    beta.resize(size_t(m));
    for (int64_t i = 0; i < m; ++i) {
        const complex128 x = one ? reader.at(0) : reader.at(i, 0);
        const complex128 y = one ? reader.at(1) : reader.at(i, 1);
        const double s = x.re * x.re + x.im * x.im + y.re * y.re + y.im * y.im;
        if (!(s > min_squared_norm) || !std::isfinite(s)) return code::bad_array;
        const double r = std::sqrt(s);
        alpha[size_t(i)] = {x.re / r, x.im / r};
        beta[size_t(i)] = {y.re / r, y.im / r};
    }
    return code::ok;
}

ErrorCode read_amplitudes(nb::handle obj, int64_t k, std::vector<complex128>& v) {
    HostArray a;
    switch (import_array(obj, a)) {
        case ArrayImport::elsewhere: return code::not_host_memory;
        case ArrayImport::none: return code::bad_value;
        case ArrayImport::host: break;
    }
    if (a.ndim() != 1 || !complex_host_array(a)) return code::bad_array;
    if (k >= 63 || int64_t(a.shape(0)) != (int64_t(1) << k)) return code::length_mismatch;
    ComplexReader reader;
    if (!complex_reader(a, reader)) return code::bad_array;
    v.resize(a.shape(0));
    double s = 0;
    for (size_t j = 0; j < v.size(); ++j) {
        v[j] = reader.at(int64_t(j));
        s += v[j].re * v[j].re + v[j].im * v[j].im;
    }
    if (!(s > min_squared_norm) || !std::isfinite(s)) return code::bad_array;
    const double r = std::sqrt(s);
    for (complex128& x : v) x = {x.re / r, x.im / r};
    return code::ok;
}

// Resets the listed qubits (all when the list is empty) under the counter rule: one draw per row.
ErrorCode reset_and_advance(DeviceArray& state, DeviceArray& work, const PositionList& list) {
    return draw_with_module_counter(state.rows(), 1, [&](uint32_t seed, uint64_t offset) {
        return reset_qubits(state, work, list.data(), list.count, seed, offset);
    });
}

}  // namespace

nb::tuple collapse_measurement(DeviceArray& state, DeviceArray& work, PyInput qubits, nb::str mode, PyInput flag) {
    if (state.distribution) {
        return under_interpreter_lock({&state, &work},
                                      [&] { return distributed_collapse_call(state, work, qubits, mode, flag); });
    }
    if (!fits_work_buffer(state, work)) return none_result(code::unsuitable_arrays);
    MeasureMode parsed;
    if (!parse_measure_mode(mode, parsed)) return none_result(code::unsuitable_arrays);
    bool merge = false;
    if (ErrorCode c = convert_flag(flag, merge)) return none_result(mark_detail_1(c));
    const int64_t rows = state.rows();
    if (rows == 0) return none_result(code::bad_value);
    const bool merged = state.kind == kind_vector || merge;

    nb::object samples;
    std::vector<uint64_t> buffer;
    uint64_t* destination = nullptr;
    std::unique_ptr<WritableBuffer> writable;
    if (parsed == MeasureMode::samples) {
        nb::object shape = merged ? nb::object(nb::make_tuple(rows)) : nb::object(nb::make_tuple(rows, 1));
        samples = numpy_empty(shape, numpy_objects.uint64);
        writable = std::make_unique<WritableBuffer>(samples);
        destination = static_cast<uint64_t*>(writable->data());
    } else {
        buffer.resize(size_t(rows));
        destination = buffer.data();
    }
    const int n = state.qubits();
    QubitList measured;
    uint32_t k = 0;
    if (ErrorCode c = resolve_measured_qubits(qubits, n, state.default_order, measured, k)) return none_result(c);
    const MeasuredBits bits = measured_bits(n, measured, k);
    const ErrorCode c = on_device(MemoryLocks({&state, &work}),
                                  [&] { return collapse_with_module_counter(state, work, bits, destination); });
    writable.reset();
    if (c != code::ok) return none_result(c);
    if (parsed == MeasureMode::samples) return nb::make_tuple(samples, 0);
    nb::object result;
    const int width = k == 0 ? n : int(k);
    if (ErrorCode cc = counts_to_python(buffer.data(), rows, 1, width, merged, parsed, result)) return none_result(cc);
    return nb::make_tuple(result, 0);
}

namespace {

// 初始化方法_内核's arguments after the work-buffer check, in the order of their checks.
ErrorCode read_initialisation(int n, PyInput qubits, PyInput theta, PyInput phi, PyInput vectors, Initialisation& out) {
    using error_detail::optional_input;
    if (theta.is_none() != phi.is_none()) return error_with_detail(code::missing_partner, optional_input(3));
    if (!vectors.is_none() && !theta.is_none()) return error_with_detail(code::excluded_together, optional_input(3));
    out.preparing = !theta.is_none() || !vectors.is_none();
    if (ErrorCode c = listed_qubits(qubits, n, out.preparing, out.list, true)) return c;
    const int64_t k = out.list.count;
    if (!theta.is_none()) {
        RealList angles_theta, angles_phi;
        if (ErrorCode c = convert_reals(theta, angles_theta)) return error_with_detail(c, optional_input(1));
        if (ErrorCode c = convert_reals(phi, angles_phi)) return error_with_detail(c, optional_input(2));
        if (angles_theta.count != angles_phi.count) return code::length_mismatch;
        if (angles_theta.count >= 0 && angles_theta.count != k) return code::length_mismatch;
        out.p = angles_theta.count;
        const int64_t m = angles_theta.entries();
        out.alpha.resize(size_t(m));
        out.beta.resize(size_t(m));
        for (int64_t i = 0; i < m; ++i) {
            const double t = angles_theta.data()[i], f = angles_phi.data()[i];
            out.alpha[size_t(i)] = {std::cos(t / 2), 0};
            out.beta[size_t(i)] = {std::cos(f) * std::sin(t / 2), std::sin(f) * std::sin(t / 2)};
        }
    } else if (!vectors.is_none()) {
        if (ErrorCode c = read_vectors(vectors, k, out.alpha, out.beta, out.p)) {
            return error_with_detail(c, optional_input(3));
        }
    }
    return code::ok;
}

// 初始化_方法_内核's arguments after the work-buffer check.
ErrorCode read_qubit_state(int n, PyInput qubits, PyInput amplitudes, Initialisation& out) {
    out.preparing = !amplitudes.is_none();
    out.joint = true;
    if (ErrorCode c = listed_qubits(qubits, n, out.preparing, out.list, false)) return c;
    if (out.preparing) {
        if (ErrorCode c = read_amplitudes(amplitudes, out.list.count, out.amplitudes)) {
            return error_with_detail(c, error_detail::amplitudes(out.list.count));
        }
    }
    return code::ok;
}

}  // namespace

int initialize_qubits(DeviceArray& state, DeviceArray& work, PyInput qubits, PyInput theta, PyInput phi,
                      PyInput vectors) {
    Initialisation init;
    if (state.distribution) {
        ErrorCode read = fits_slice_work_buffer(state, work) ? code::ok : code::unsuitable_arrays;
        if (read == code::ok) read = read_initialisation(state.distribution->n, qubits, theta, phi, vectors, init);
        return distributed_initialize(state, work, init, read);
    }
    if (!fits_work_buffer(state, work)) return code::unsuitable_arrays;
    if (ErrorCode c = read_initialisation(state.qubits(), qubits, theta, phi, vectors, init)) return c;
    if (state.rows() == 0) return code::ok;
    return on_device(MemoryLocks({&state, &work}), [&] {
        if (ErrorCode c = reset_and_advance(state, work, init.list)) return c;
        if (!init.preparing) return code::ok;
        return prepare_qubits(state, work, init.list.data(), init.list.count, init.p, init.alpha.data(), init.beta.data());
    });
}

int initialize_qubit_state(DeviceArray& state, DeviceArray& work, PyInput qubits, PyInput amplitudes) {
    Initialisation init;
    if (state.distribution) {
        ErrorCode read = fits_slice_work_buffer(state, work) ? code::ok : code::unsuitable_arrays;
        if (read == code::ok) read = read_qubit_state(state.distribution->n, qubits, amplitudes, init);
        return distributed_initialize(state, work, init, read);
    }
    if (!fits_work_buffer(state, work)) return code::unsuitable_arrays;
    if (ErrorCode c = read_qubit_state(state.qubits(), qubits, amplitudes, init)) return c;
    if (state.rows() == 0) return code::ok;
    const int64_t k = init.list.count;
    return on_device(MemoryLocks({&state, &work}), [&] {
        QubitStateRoom room;
        if (init.preparing) {
            if (ErrorCode c = reserve_qubit_state(work, k, room)) return c;
        }
        if (ErrorCode c = reset_and_advance(state, work, init.list)) return c;
        if (!init.preparing) return code::ok;
        return insert_qubit_state(state, work, room, init.list.data(), k, init.amplitudes.data());
    });
}
