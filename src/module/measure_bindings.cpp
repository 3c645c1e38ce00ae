// Python entry points for probabilities, density-matrix elements and the norm check: checks, conversions
// and NumPy results around the engine operations.
#include "module/measure_bindings.hpp"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/call.hpp"
#include "engine/measure.hpp"
#include "module/convert.hpp"
#include "module/device_work.hpp"
#include "module/numpy_objects.hpp"
#include "module/results.hpp"

namespace {

// (count,) for a one-dimensional state, (rows, count) for a batch.
nb::object result_shape(const DeviceArray& state, int64_t count) {
    if (state.kind == kind_vector) return nb::make_tuple(state.rows() * count);
    return nb::make_tuple(state.rows(), count);
}

// The state's first checks of the probabilities and the norm check.
ErrorCode check_pair(const DeviceArray& state, const DeviceArray& work) {
    // The arrays are checked first, so an unsuitable pair is reported before an empty batch.
    // Refusing zero rows also lets norm_check read sums[0].
    if (ErrorCode e = engine::check_work(state, work)) return e;
    if (state.rows() == 0) return code::bad_value;
    return code::ok;
}

// The squared norms of the rows; `read` and the tolerance as engine::row_sums takes them.
ErrorCode locked_row_sums(DeviceArray& state, DeviceArray& work, const RealList* tolerance, ErrorCode read,
                          double* sums) {
    return on_device(MemoryLocks({&state, &work}), [&] {
        // Without a tolerance the 0 is only a filler, as the flag before it is false. `sums` may
        // be null when `read` already holds a failure.
        return engine::row_sums(state, work, tolerance != nullptr, tolerance != nullptr ? tolerance->value : 0, read,
                                sums);
    });
}

// The tolerance of the norm check: one finite real.
ErrorCode read_tolerance(PyInput tolerance, RealList& tol) {
    if (ErrorCode c = convert_reals(tolerance, tol)) return c;
    // A count other than -1 means several reals were read, not one. The code then depends on the
    // container: a list or tuple gives bad_value, anything else bad_array.
    if (tol.count != -1) {
        const bool sequence = PyList_Check(tolerance.ptr()) || PyTuple_Check(tolerance.ptr());
        return sequence ? code::bad_value : code::bad_array;
    }
    // Refuses NaN as well as the infinities. It follows the count test because `value` stands for
    // the argument only when a single real was read.
    if (!std::isfinite(tol.value)) return code::bad_value;
    return code::ok;
}

// Allocates the array, lets `fill` write straight into its memory and returns it with code 0.
// `fill` receives the raw data pointer and answers an ErrorCode; on a failure the partly written
// array is dropped and none_result is returned instead.
template <class Fill>
nb::tuple filled_array(nb::object shape, PyObject* dtype, Fill&& fill) {
    nb::object array = numpy_empty(shape, dtype);
    // Declared outside the block so that the code outlives the buffer, which is destroyed before
    // the array is returned.
    ErrorCode c;
    {
        WritableBuffer buffer(array);
        c = fill(buffer.data());
    }
    if (c != code::ok) return none_result(c);
    return nb::make_tuple(array, 0);
}

}  // namespace

nb::tuple measurement_probabilities(DeviceArray& state, DeviceArray& work, PyInput qubits) {
    ErrorCode read = check_pair(state, work);
    const int n = engine::whole_qubits(state);
    PositionList list;
    // A null list with k = n stands for all qubits, the case where the caller passed None.
    const int64_t* measured = nullptr;
    int64_t k = n;
    if (read == code::ok && !qubits.is_none()) {
        read = convert_positions(qubits, n, true, list);
        // An empty list is an error of its own, not a request for all qubits. A single integer has
        // count -1, so it passes this test.
        if (read == code::ok && list.count == 0) read = code::empty_qubits;
        if (read == code::ok && has_duplicate_positions(list)) read = code::repeated_entry;
        measured = list.data();
        k = list.entries();
    }
    auto measure = [&](void* host) { return engine::probabilities(state, work, measured, k, read, host); };
    // A failed check still goes to the engine, with no host memory to write to; no NumPy array is
    // allocated for it.
    if (read != code::ok) return none_result(on_device(MemoryLocks({&state, &work}), [&] { return measure(nullptr); }));
    PyObject* dtype = state.single_precision() ? numpy_objects.float32 : numpy_objects.float64;
    // Probabilities are real, so an entry takes 4 or 8 bytes, not the size of an amplitude. Three
    // single-precision rows over k = 2 qubits make 3 << 2 = 12 entries, 48 bytes.
    const size_t bytes = size_t(state.rows() << k) * (state.single_precision() ? 4 : 8);
    // The array is created before on_device is entered, and the locks are taken only inside the
    // fill.
    return filled_array(result_shape(state, int64_t(1) << k), dtype, [&](void* host) {
        return on_device(MemoryLocks({&state, &work}),
                         [&] { return fill_while_faulting_in(host, bytes, [&] { return measure(host); }); });
    });
}

// The index pairs of the density-matrix elements, amplitude indices of the state.
ErrorCode read_index_pairs(DeviceArray& state, DeviceArray& work, PyInput rows, PyInput columns, PositionList& i,
                           PositionList& j) {
    if (ErrorCode e = engine::check_whole_work(state, work)) return e;
    if (state.rows() == 0) return code::bad_value;
    // The bound is the number of amplitudes in a row, not the number of qubits: a 3-qubit state
    // takes indices below 8.
    const int64_t amplitudes = int64_t(state.primary.cols);
    if (ErrorCode c = convert_positions(rows, amplitudes, true, i)) return c;
    // The mark tells a failure in the columns from the same code raised by the rows.
    if (ErrorCode c = convert_positions(columns, amplitudes, true, j)) return mark_detail_1(c);
    if (i.entries() != j.entries()) return code::length_mismatch;
    // The lengths are already known to be equal, so testing one list covers both.
    if (i.count == 0) return code::empty_qubits;
    return code::ok;
}

nb::tuple density_matrix_elements(DeviceArray& state, DeviceArray& work, PyInput rows, PyInput columns) {
    PositionList i, j;
    // On a failure the lists may be partly read or untouched; K and both pointers are still passed
    // on, accompanied by the failing `read`.
    const ErrorCode read = read_index_pairs(state, work, rows, columns, i, j);
    const int64_t K = i.entries();
    auto elements = [&](void* host) {
        return on_device(MemoryLocks({&state, &work}),
                         [&] { return engine::density(state, work, i.data(), j.data(), K, read, host); });
    };
    if (read != code::ok) return none_result(elements(nullptr));
    // The lists are paired index by index, so two lists of 5 give 5 elements per row, not 25. The
    // elements have the state's own complex type.
    return filled_array(result_shape(state, K), complex_type_of(state.primary.dtype), elements);
}

nb::tuple norm_check(DeviceArray& state, DeviceArray& work, PyInput tolerance) {
    ErrorCode read = check_pair(state, work);
    RealList tol;
    // From here on a null `given` means that the sums themselves are wanted; otherwise it points
    // at `tol`, which is filled by the next step.
    const RealList* given = tolerance.is_none() ? nullptr : &tol;
    if (read == code::ok && given != nullptr) read = read_tolerance(tolerance, tol);
    if (read != code::ok) return none_result(locked_row_sums(state, work, given, read, nullptr));
    const int64_t R = state.rows();
    const bool vector = state.kind == kind_vector;
    if (given == nullptr) {
        if (vector) {
            double sum = 0;
            if (ErrorCode c = locked_row_sums(state, work, given, read, &sum)) return none_result(c);
            return nb::make_tuple(nb::float_(sum), 0);
        }
        // With no tolerance the engine writes the batch's sums directly into the NumPy array,
        // without a copy in between.
        return filled_array(nb::make_tuple(R), numpy_objects.float64, [&](void* host) {
            return locked_row_sums(state, work, given, read, static_cast<double*>(host));
        });
    }
    // With a tolerance the sums are only intermediate: they are held as doubles here and reduced
    // to one verdict per row below.
    std::vector<double> sums(static_cast<size_t>(R));
    if (ErrorCode c = locked_row_sums(state, work, given, read, sums.data())) return none_result(c);
    if (vector) return nb::make_tuple(nb::bool_(engine::within_tolerance(sums[0], tol.value)), 0);
    return filled_array(nb::make_tuple(R), numpy_objects.bool_, [&](void* host) {
        // A NumPy bool takes one byte, so the verdicts are written as bytes of 0 or 1. This fill
        // works on the host alone and cannot fail, as the engine call is already done.
        auto* verdicts = static_cast<unsigned char*>(host);
        for (int64_t r = 0; r < R; ++r) verdicts[r] = engine::within_tolerance(sums[size_t(r)], tol.value) ? 1 : 0;
        return code::ok;
    });
}
