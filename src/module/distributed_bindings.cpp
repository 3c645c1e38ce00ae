// Distributed states from Python: the communicator's handle, the slice to import and the gathered
// amplitudes converted here; the engine joins the processes and agrees with them on every call.
#include "module/distributed_bindings.hpp"

#include <optional>

#include "engine/call.hpp"
#include "engine/spread.hpp"
#include "module/convert.hpp"
#include "module/device_work.hpp"
#include "module/numpy_objects.hpp"
#include "module/results.hpp"

namespace {

// Converts the Python arguments of distributed calls and hands them to the engine. A bad argument
// mostly does not end a call here: its error code travels into the engine call, so this process
// still enters it and can agree with the others on the outcome. Gathering allocates its result on
// the root process only, before the memory locks are taken.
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
    // Takes over the new reference from the call, so it is released on either return.
    nb::object held = nb::steal(r);
    if (!read_integer(held, f)) {
        PyErr_Clear();
        return false;
    }
    return true;
}

}  // namespace

nb::tuple create_distributed_state(int64_t n, PyInput precision, bool default_order, PyInput communicator,
                                   PyInput work_obj, PyInput host) {
    // 0 stands for a precision that is no complex type and is left for the engine to judge.
    const int32_t dtype = is_complex_type(precision) ? dtype_of_complex_type(precision) : 0;
    int64_t f = 0;
    const ErrorCode communicator_read = communicator_handle(communicator, f) ? code::ok : code::bad_value;
    const DeviceArray* work = nb::isinstance<DeviceArray>(work_obj) ? nb::inst_ptr<DeviceArray>(work_obj) : nullptr;
    // Must stay alive until the engine call returns, because slice points into its memory.
    HostArray held;
    std::optional<engine::HostAmplitudes> slice;
    // None leaves slice empty and passes a null pointer, whereas an object that is no host array
    // gives a slice whose read field holds the error.
    if (!host.is_none()) slice = read_host_amplitudes(host, held);
    std::unique_ptr<DeviceArray> state;
    const ErrorCode c = engine::create_spread_state(n, dtype, default_order, f, communicator_read, work,
                                                    slice ? &*slice : nullptr, state);
    return array_result(std::move(state), c);
}

nb::tuple gather_distributed_state(DeviceArray& state, DeviceArray& work, int64_t root, PyInput start_obj,
                                   PyInput stop_obj) {
    engine::SpreadCounters spread;
    if (!engine::spread_counters(state, spread)) return none_result(code::unsuitable_arrays);
    const int64_t amplitudes = int64_t(1) << engine::whole_qubits(state);
    int64_t start = 0, stop = 0;
    // Each later step runs only while read is ok, so the first failure is the one reported.
    ErrorCode read = engine::check_work(state, work);
    if (read == code::ok) read = read_optional_index(start_obj, 0, start);
    if (read == code::ok) read = read_optional_index(stop_obj, amplitudes, stop);
    // The slice is half-open: with 3 qubits there are 8 amplitudes, so start 2 and stop 8 select
    // 6, while stop 9 is refused. start == stop is valid and gives an empty array.
    if (read == code::ok && (root < 0 || root >= spread.processes || start < 0 || stop > amplitudes || start > stop)) {
        read = code::bad_value;
    }
    // The amplitudes arrive on the root process only.
    nb::object array = nb::none();
    std::optional<WritableBuffer> buffer;
    if (read == code::ok && spread.rank == root) {
        array = numpy_empty(nb::make_tuple(stop - start), complex_type_of(state.primary.dtype));
        buffer.emplace(array);
    }
    // Fetched while the interpreter lock is still held, as the work below may run without it; null
    // wherever no buffer was made.
    void* host = buffer ? buffer->data() : nullptr;
    // Called even when read holds an error, which the engine receives as an argument.
    const ErrorCode c =
        on_device(MemoryLocks({&state, &work}), [&] { return engine::gather(state, work, root, start, stop, read, host); });
    buffer.reset();
    if (c != code::ok) return none_result(c);
    return nb::make_tuple(array, 0);
}

nb::object distribution_counters(const DeviceArray& state) {
    engine::SpreadCounters spread;
    if (!engine::spread_counters(state, spread)) return nb::none();
    return nb::make_tuple(spread.rank, spread.processes, spread.exchanges, spread.bytes_sent);
}
