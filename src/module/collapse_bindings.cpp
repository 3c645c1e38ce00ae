// 塌缩测量_内核, 初始化方法_内核 and 初始化_方法_内核: argument checks in their order, then the engine.
#include "module/collapse_bindings.hpp"

#include <cmath>
#include <vector>

#include "engine/call.hpp"
#include "engine/layout.hpp"
#include "engine/measure.hpp"
#include "module/convert.hpp"
#include "module/device_work.hpp"
#include "module/numpy_objects.hpp"
#include "module/results.hpp"
#include "module/sampling_bindings.hpp"

namespace {

using kd::complex128;

// Compared with the squared norm, so a vector of norm 1e-7 or less is refused instead of being
// divided by a tiny root.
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
    // A count of -1 becomes 1 here, so that the checks below and the callers see a list of one
    // position.
    if (list.count == -1) list.count = 1;
    // 初始化方法_内核 tests repeats before the count, 初始化_方法_内核 the count first.
    if (strict_count) {
        if (has_duplicate_positions(list)) return code::repeated_entry;
        // Reached only by lists without repeats. The code depends on the form of the input: a host
        // array of unsuitable length answers bad_array, any other form bad_value.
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
    // A (2,) array is one pair and a (m, 2) array is m pairs; a (2, 2) array has two dimensions,
    // so it counts as two pairs.
    const bool one = a.ndim() == 1 && a.shape(0) == 2;
    const bool many = a.ndim() == 2 && a.shape(1) == 2;
    if (!one && !many) return code::bad_array;
    ComplexReader reader;
    if (!complex_reader(a, reader)) return code::bad_array;
    const int64_t m = one ? 1 : int64_t(a.shape(0));
    // Only the two-dimensional form must match the listed qubits: with k = 3 a (1, 2) array is a
    // length mismatch, while a (2,) array passes for any k.
    if (many && m != k) return code::length_mismatch;
    // p keeps the two forms apart for the engine: -1 for the single pair, otherwise the number of
    // pairs, even when that is 1.
    p = one ? -1 : m;
    alpha.resize(size_t(m));
    beta.resize(size_t(m));
    for (int64_t i = 0; i < m; ++i) {
        const complex128 x = one ? reader.at(0) : reader.at(i, 0);
        const complex128 y = one ? reader.at(1) : reader.at(i, 1);
        const double s = x.re * x.re + x.im * x.im + y.re * y.re + y.im * y.im;
        // Written as !(s > ...) so that a NaN sum fails too; the isfinite test stops infinite
        // entries and squares that overflow.
        if (!(s > min_squared_norm) || !std::isfinite(s)) return code::bad_array;
        // For x = 3 and y = 4i, s is 25 and r is 5, which stores alpha = 0.6 and beta = 0.8i.
        const double r = std::sqrt(s);
        alpha[size_t(i)] = {x.re / r, x.im / r};
        beta[size_t(i)] = {y.re / r, y.im / r};
    }
    return code::ok;
}

// Reads one joint vector over the k listed qubits, 2^k amplitudes long, and normalises it as a
// whole, unlike read_vectors, which scales each pair by itself. v is filled before the norm is
// tested, so after a bad_array it may hold unscaled values.
ErrorCode read_amplitudes(nb::handle obj, int64_t k, std::vector<complex128>& v) {
    HostArray a;
    switch (import_array(obj, a)) {
        case ArrayImport::elsewhere: return code::not_host_memory;
        case ArrayImport::none: return code::bad_value;
        case ArrayImport::host: break;
    }
    if (a.ndim() != 1 || !complex_host_array(a)) return code::bad_array;
    // k is tested first because 2^63 does not fit in int64_t. For k = 3 the array must have
    // exactly 8 entries.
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
    // Four entries of 1 give s = 4 and r = 2, so each is stored as 0.5.
    const double r = std::sqrt(s);
    for (complex128& x : v) x = {x.re / r, x.im / r};
    return code::ok;
}

}  // namespace

// Measures one outcome per row and returns (result, 0), or what none_result makes of an error
// code. Each check runs only while read is still ok, so the first failure decides the code; a
// failure does not return at once but is handed to the engine call.
nb::tuple collapse_measurement(DeviceArray& state, DeviceArray& work, PyInput qubits, nb::str mode, PyInput flag) {
    ErrorCode read = engine::check_work(state, work);
    MeasureMode parsed = MeasureMode::samples;
    if (read == code::ok && !parse_measure_mode(mode, parsed)) read = code::unsuitable_arrays;
    bool merge = false;
    if (read == code::ok) read = mark_detail_1(convert_flag(flag, merge));
    const int64_t rows = state.rows();
    if (read == code::ok && rows == 0) read = code::bad_value;
    const int n = engine::whole_qubits(state);
    QubitList measured;
    uint32_t k = 0;
    if (read == code::ok) read = resolve_measured_qubits(qubits, state, measured, k);
    // Captures by reference, so it must be called only after the checks above have settled read,
    // measured and k. Both arrays' memory locks are passed along with the engine call.
    auto collapse = [&](uint64_t* host) {
        return on_device(MemoryLocks({&state, &work}),
                         [&] { return engine::collapse(state, work, measured, k, uint64_t(parsed), read, host); });
    };
    // The engine is called even after a failed check, with that code and no host buffer, so
    // nothing is allocated for a result here.
    if (read != code::ok) return none_result(collapse(nullptr));
    // A batch of 4 rows gives samples of shape (4, 1), or (4,) with the merge flag; a vector state
    // takes the merged shape whatever the flag says.
    const bool merged = state.kind == kind_vector || merge;
    if (parsed == MeasureMode::samples) {
        nb::object shape = merged ? nb::object(nb::make_tuple(rows)) : nb::object(nb::make_tuple(rows, 1));
        nb::object samples = numpy_empty(shape, numpy_objects.uint64);
        ErrorCode c;
        {
            // The engine writes straight into the NumPy array's memory. The inner block ends the
            // writable view before samples is returned, and c is declared outside it to outlive
            // the view.
            WritableBuffer writable(samples);
            c = collapse(static_cast<uint64_t*>(writable.data()));
        }
        if (c != code::ok) return none_result(c);
        return nb::make_tuple(samples, 0);
    }
    // The other modes need the raw outcomes only as input to counts_to_python, so they go to a
    // temporary vector with one word per row.
    std::vector<uint64_t> outcomes(static_cast<size_t>(rows));
    if (ErrorCode c = collapse(outcomes.data())) return none_result(c);
    nb::object result;
    // k = 0 stands for the full index, whose width is all n qubits; otherwise an outcome has one
    // bit per measured qubit.
    const int width = k == 0 ? n : int(k);
    if (ErrorCode c = counts_to_python(outcomes.data(), rows, 1, width, merged, parsed, result)) return none_result(c);
    return nb::make_tuple(result, 0);
}

namespace {

// 初始化方法_内核's arguments after the work-buffer check, in the order of their checks.
ErrorCode read_initialisation(int n, PyInput qubits, PyInput theta, PyInput phi, PyInput vectors, engine::Initialisation& out) {
    using error_detail::optional_input;
    // theta and phi must be given together or both left out, so from here on testing theta alone
    // is enough.
    if (theta.is_none() != phi.is_none()) return error_with_detail(code::missing_partner, optional_input(3));
    if (!vectors.is_none() && !theta.is_none()) return error_with_detail(code::excluded_together, optional_input(3));
    out.preparing = !theta.is_none() || !vectors.is_none();
    // Must follow the setting of preparing, which decides whether None lists every qubit or none,
    // and must precede the reading of the values, whose lengths are checked against the resulting
    // count.
    if (ErrorCode c = listed_qubits(qubits, n, out.preparing, out.list, true)) return c;
    const int64_t k = out.list.count;
    if (!theta.is_none()) {
        RealList angles_theta, angles_phi;
        if (ErrorCode c = convert_reals(theta, angles_theta)) return error_with_detail(c, optional_input(1));
        if (ErrorCode c = convert_reals(phi, angles_phi)) return error_with_detail(c, optional_input(2));
        if (angles_theta.count != angles_phi.count) return code::length_mismatch;
        // A negative count skips the comparison with k, but the two counts must still be equal.
        // With k = 3, counts of 3 and 3 pass, while 2 and 2 are a length mismatch.
        if (angles_theta.count >= 0 && angles_theta.count != k) return code::length_mismatch;
        out.p = angles_theta.count;
        const int64_t m = angles_theta.entries();
        out.alpha.resize(size_t(m));
        out.beta.resize(size_t(m));
        for (int64_t i = 0; i < m; ++i) {
            const double t = angles_theta.data()[i], f = angles_phi.data()[i];
            // The pair is cos(t/2) and e^(if) sin(t/2), whose squares already sum to 1, so no
            // normalising step follows. For t = pi/2 and f = pi, alpha is about 0.707 and beta
            // about -0.707.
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
ErrorCode read_qubit_state(int n, PyInput qubits, PyInput amplitudes, engine::Initialisation& out) {
    out.preparing = !amplitudes.is_none();
    // Marks the input as one vector over all listed qubits together, held in out.amplitudes, where
    // read_initialisation fills alpha and beta pairs instead.
    out.joint = true;
    if (ErrorCode c = listed_qubits(qubits, n, out.preparing, out.list, false)) return c;
    if (out.preparing) {
        // The list has to be read first, since its count fixes the expected length: 2 listed
        // qubits need 4 amplitudes. Without amplitudes nothing more is read, and None for the
        // qubits then leaves count 0.
        if (ErrorCode c = read_amplitudes(amplitudes, out.list.count, out.amplitudes)) {
            return error_with_detail(c, error_detail::amplitudes(out.list.count));
        }
    }
    return code::ok;
}

}  // namespace

// The arguments are read into init on the host before any lock is requested. A failed read still
// goes to engine::initialize with its code, and init may then be only partly filled, so read has
// to be looked at before init is used.
int initialize_qubits(DeviceArray& state, DeviceArray& work, PyInput qubits, PyInput theta, PyInput phi,
                      PyInput vectors) {
    engine::Initialisation init;
    ErrorCode read = engine::check_work(state, work);
    if (read == code::ok) read = read_initialisation(engine::whole_qubits(state), qubits, theta, phi, vectors, init);
    return on_device(MemoryLocks({&state, &work}), [&] { return engine::initialize(state, work, init, read); });
}

int initialize_qubit_state(DeviceArray& state, DeviceArray& work, PyInput qubits, PyInput amplitudes) {
    engine::Initialisation init;
    ErrorCode read = engine::check_work(state, work);
    // Skipped when the work buffer was refused, so that refusal takes precedence over any fault in
    // the qubits or amplitudes.
    if (read == code::ok) read = read_qubit_state(engine::whole_qubits(state), qubits, amplitudes, init);
    return on_device(MemoryLocks({&state, &work}), [&] { return engine::initialize(state, work, init, read); });
}
