// Module C_cuda: the class 显存数组, the engine functions in their registration order, the gate-ID constants.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include "gates/gate_table.hpp"
#include "module/bindings.hpp"
#include "module/circuit_bindings.hpp"
#include "module/collapse_bindings.hpp"
#include "module/device_work.hpp"
#include "module/distributed_bindings.hpp"
#include "module/dlpack.hpp"
#include "module/docs_pages.hpp"
#include "module/argument_errors.hpp"
#include "module/error_bindings.hpp"
#include "module/layout_bindings.hpp"
#include "module/measure_bindings.hpp"
#include "module/pauli_bindings.hpp"
#include "module/gate_bindings.hpp"
#include "module/host_isa.hpp"
#include "module/numpy_objects.hpp"
#include "module/sampling_bindings.hpp"
#if defined(C_CUDA_WARP_MODEL)
#include "module/warp_model_bindings.hpp"
#endif

namespace nb = nanobind;

namespace {

// Engine functions advertise "def <name>(*输入)" and take their inputs positionally; a second overload
// names the input of a wrong type (module/argument_errors.hpp). Each docstring ends with where its codes
// are explained; both overloads carry it, so that it shows once.
#define ENGINE_FUNCTION(name, fn, doc) engine_function(m, name, fn, doc CODES_HINT(name))
// Adjacent string literals are joined here, so name must be a literal, not a variable, and so must
// the doc that ENGINE_FUNCTION puts in front. The text starts with its own newline, so a docstring
// passed to ENGINE_FUNCTION ends without one. The argument serves both as the registered name and
// inside the hint, which keeps the two in step.
#define CODES_HINT(name)                                                                              \
    "\nC_cuda.__explain__(code, \"" name "\") explains a result code; help(C_cuda.__explain__) has every code,\n" \
    "help(C_cuda.量子门_内核) every gate."

// Registers fn twice under one name. F stays a template parameter because m.def and
// argument_errors::fallback both need the function's exact type to derive the Python argument
// types from it.
template <typename F>
void engine_function(nb::module_& m, const char* name, F fn, const char* doc) {
    // For 取态矢_内核 this gives "def 取态矢_内核(*输入)". The text replaces only the signature that help
    // shows; the arguments are still matched against the C++ parameters of fn. The string is a
    // local that must outlive both m.def calls, as they take its c_str().
    const std::string sig = std::string("def ") + name + "(*输入)";
    m.def(name, fn, nb::sig(sig.c_str()), doc);
    // nanobind tries overloads in the order of registration, so the fallback must come second:
    // placed first, it could take calls that fn itself can serve.
    m.def(name, argument_errors::fallback(name, fn), nb::sig(sig.c_str()), doc);
}

// The class has no nb::init, so Python code cannot construct one; instances come from engine
// functions that return a state or work buffer. give_to_python casts a DeviceArray to this class,
// which works only once the class is registered.
void register_array_class(nb::module_& m) {
    // The properties have getters only, so Python cannot assign them, and each read evaluates the
    // object as it is at that moment. 是规则的 is true exactly when there is no row table.
    nb::class_<DeviceArray>(m, "显存数组")
        .def_prop_ro("一维态矢", [](const DeviceArray& a) { return a.kind == kind_vector; })
        .def_prop_ro("默认位序", [](const DeviceArray& a) { return a.default_order; })
        .def_prop_ro("显存字节", [](const DeviceArray& a) { return a.device_bytes(); })
        .def_prop_ro("是规则的", [](const DeviceArray& a) { return !a.row_table; })
        .def("__repr__", &array_repr)
        .def_prop_ro("__distribution__", &distribution_counters)
        .def("__dlpack__", &export_dlpack,
             nb::sig("def __dlpack__(self, *, stream: object = None, max_version: tuple[int, int] | None = None, "
                     "dl_device: tuple[int, int] | None = None, copy: bool | None = None) -> object"))
        .def("__dlpack_device__", &dlpack_device, nb::sig("def __dlpack_device__(self) -> tuple[int, int]"));
}

// The gate-ID constants, from the gate catalogue (IDs without a name stay unregistered).
void register_gate_constants(nb::module_& m) {
    // The cast to int publishes a plain Python integer, so a constant such as x_ can be passed
    // directly as a gate ID. Assigning an attribute replaces an earlier one of the same name
    // without notice, so a catalogue name must not equal that of a registered function.
    for (const GateSpec& g : gate_table()) {
        // The test also guards the attribute lookup, which needs a real C string and cannot take a
        // null name.
        if (g.name != nullptr) m.attr(g.name) = int(g.id);
    }
}

// Error codes read apart, and the seed of sampling.
void register_code_functions(nb::module_& m) {
    // These helpers go through m.def with named arguments, not through ENGINE_FUNCTION. They can
    // be called by keyword, and an argument of the wrong type raises nanobind's ordinary
    // TypeError.
    m.def("错码", &decode_code, nb::arg("错误码"), "The code proper of an error code: its low 16 bits of magnitude, detail removed.");
    // Details that name a list item are counted from 1 where 0 has to mean "no detail". In
    // 取泡利期望_内核, for example, a bad third string has index j = 2 and is reported with detail 3.
    m.def("误码", &decode_detail, nb::arg("错误码"), "The detail value of an error code (0 for codes >= 0).");
    m.def("输入错误", &is_input_error, nb::arg("错误码"), "True when the code proper lies in -999 ... -100.");
    m.def("设置采样随机种子_内核", &set_sampling_seed, nb::arg("种子"),
          "Seeds sampling, collapse and qubit resets (0 ... 2**32 - 1) and resets the draw counter.");
}

// Work buffers, states made or imported, read back, copied, selected by row and stacked.
void register_state_functions(nb::module_& m) {
    // ENGINE_FUNCTION expands to a call that uses the name m, so a register function must keep
    // that name for its module parameter.
    ENGINE_FUNCTION("设置位序_内核", &set_bit_order,
        "Inputs: S, default bit order (bool; True: qubit 0 is the most significant index bit).\n"
        "Result: code; -1000 when S is not a state.");
    // The W made here is an input of many functions below, so a caller allocates it before
    // importing, reading back or measuring a state.
    ENGINE_FUNCTION("分配缓存_内核", &allocate_work_buffer,
        "Inputs: n (1 ... 62), rows (>= 1), numpy.complex64 or numpy.complex128, extra words per state (>= 0).\n"
        "Result: (W, 0) or (None, code): -1000 an input out of range, -10 more than 2**32 rows,\n"
        "a positive runtime number when device memory cannot be had (2: out of memory).");
    ENGINE_FUNCTION("创建初始量子态_内核", &create_initial_state,
        "Inputs: n (1 ... 62), rows, numpy.complex64 or numpy.complex128, one-dimensional (bool), default bit order (bool).\n"
        "Result: (S in |0...0>, 0) or (None, code): -1000 an input out of range or a one-dimensional state of rows != 1,\n"
        "-10 more than 2**32 rows, a positive runtime number when the allocation fails.");
    // Without .none(), nanobind would reject None during argument matching, and the caller would
    // get a TypeError instead of the -100 tuple.
    m.def("数组参数", &array_parameters, nb::arg("数组").none(),
          "(ndim, extents, numpy.complex64 / numpy.complex128 / None, 0) of a host array;\n"
          "(None, None, None, -102) for an array in other memory, (None, None, None, -100) for anything else.");
    ENGINE_FUNCTION("导入初始量子态_内核", &import_initial_state,
        "Inputs: n, rows, precision, one-dimensional, default bit order (as for creation), W made for these rows,\n"
        "host array (2**n,) or (rows, 2**n) complex64/complex128, elements contiguous within a row.\n"
        "Result: (S, 0) or (None, code): -1000 shape, type or W do not suit, -101 a strided row or misaligned data.");
    // Uses the same threshold as 归一化方法_内核, but tells which rows failed, where that one answers a
    // single code for the whole state.
    ENGINE_FUNCTION("含检查的态矢归一化_内核", &normalize_with_flags,
        "Inputs: S, W. Normalises every row; a row of squared norm <= 1e-14 becomes zeros.\n"
        "Result: (None, 0), or (flags, -1001): an int for a vector, a uint8 array per row, 1 where a row failed.");
    ENGINE_FUNCTION("复制量子态_内核", &copy_state_vector,
        "Inputs: S, W. Result: (a compact copy of S, 0) or (None, code): -1000 S and W do not fit, -100 S has no rows.");
    // The result has three items on failure too, so callers can unpack it the same way in both
    // cases. As the view shares memory, an in-place change through it also changes S. With 4 rows,
    // index -1 selects row 3.
    ENGINE_FUNCTION("getitem方法_内核", &select_rows_view,
        "Inputs: S (kind 2), index: int, slice, range, list/tuple of ints, integer array or bool mask (negatives count from the end).\n"
        "Result: (view sharing S's memory, 0, its rows) or (None, code, 0): -100 a kind-1 state or an unusable index,\n"
        "-101 an unusable index array, -104 a row named twice, -1000 not a state.");
    ENGINE_FUNCTION("拼接各量子态_内核", &stack_state_list,
        "Inputs: W, a list of states (same qubit count and bit order, at least one row each), precision of the result.\n"
        "Result: (one batch of all their rows, 0) or (None, code): -1000 for any input that does not suit.");
    // Adding a = 2 qubits to n = 3 makes each row grow from 8 to 32 amplitudes. Position 0 puts
    // the new qubits before the old ones, and position 3 = n puts them after.
    ENGINE_FUNCTION("添加量子比特_内核", &add_qubits_to_state,
        "Inputs: S, W, a new qubits (n + a <= 62), position (0 ... n) of the first, flag (True/False, passed back).\n"
        "Result: (new state, 0, flag) or (None, code, False): -1000 a out of range, -100 a bad position or no rows,\n"
        "-100/-101/-102 with detail 1 a flag that is not a bool.");
    // The state's kind, not its row count, decides the shape: a batch of one row with n = 3 comes
    // back as (1, 8), a vector as (8,).
    ENGINE_FUNCTION("取态矢_内核", &read_state_vector,
        "Inputs: S, W. Result: (NumPy array (2**n,) or (rows, 2**n) of S's precision, 0) or (None, code):\n"
        "-1000 S and W do not fit, -100 S has no rows.");
}

// Sampling, collapse, probabilities, density-matrix elements and the norm check.
void register_measurement_functions(nb::module_& m) {
    ENGINE_FUNCTION("重复测量_内核", &repeated_measurement,
        "Inputs: S, W, shots (>= 1), qubits or None (all), mode \"样本\" / \"计数\" / \"计数int\" / \"双向量\", merge flag.\n"
        "Result: (outcomes, 0) or (None, code): -1000 zero shots or an unknown mode, -9 rows * shots overflows,\n"
        "-12 the state is too large to sample, -1002 too many distinct outcomes; a bad flag has detail 1.\n"
        "Ctrl-C raises KeyboardInterrupt between launches; the draw counter does not move.");
    ENGINE_FUNCTION("塌缩测量_内核", &collapse_measurement,
        "Inputs: S, W, qubits or None (all), mode (as for 重复测量_内核), merge flag. Measures once per row, in place.\n"
        "Result: (outcomes, 0) or (None, code): -1000 an unknown mode, -100 no rows; a bad flag has detail 1.");
    // Two qubits of a three-qubit state give 2**2 = 4 probabilities, so a batch of 5 rows answers
    // an array of shape (5, 4).
    ENGINE_FUNCTION("取测量概率_内核", &measurement_probabilities,
        "Inputs: S, W, qubits or None (all, in index order). Result: (probabilities (2**k,) or (rows, 2**k),\n"
        "float32 for complex64 states, 0) or (None, code): -108 an empty list, -104 a repeated qubit, -100 no rows.");
    // The two lists are paired item by item, not crossed: rows [0, 1] with columns [1, 0] give the
    // two elements (0, 1) and (1, 0), not four.
    ENGINE_FUNCTION("取密度矩阵元_内核", &density_matrix_elements,
        "Inputs: S, W, row indices, column indices (amplitude indices 0 ... 2**n - 1, equal counts).\n"
        "Result: (psi(i) * conj(psi(j)) per pair and row, 0) or (None, code): -103 counts differ, -108 no pairs;\n"
        "a bad column list has detail 1.");
    // The tolerance applies to the squared norm, which deviates about twice as much as the norm: a
    // norm of 1.01 has the square 1.0201 and fails a tolerance of 0.02.
    ENGINE_FUNCTION("归一化检查_内核", &norm_check,
        "Inputs: S, W, tolerance (a finite real) or None.\n"
        "Result: (squared norms, or verdicts |norm**2 - 1| <= tolerance; a scalar for a vector, an array per row, 0)\n"
        "or (None, code): -100/-101 a tolerance that is not one real, -100 no rows.");
    // Inputs are read in the order state and W, qubit list, strings, coefficients, and the first
    // failure is the one reported. A list of one string keeps its axis: 4 rows give (4, 1), where
    // the bare string gives (4,). A bare number as coefficient is accepted only with a bare
    // string; a list of strings needs a list of coefficients.
    ENGINE_FUNCTION("取泡利期望_内核", &pauli_expectation,
        "Inputs: S, W, qubit list L (as r_p_ takes it), one Pauli string over L or a list/tuple of M strings (IXYZ,\n"
        "either case, read as r_p_ reads its string), coefficients: None or M reals. The state is not changed.\n"
        "Result: (<psi|P|psi> per string (M,) or (rows, M) float64, the M axis dropped for one string; with\n"
        "coefficients their weighted sum: a float for a vector, (rows,) for a batch, 0) or (None, code): -1000 S and W\n"
        "do not fit, -100 a bad list or no rows, -104 a repeated qubit, -100 with detail j + 1 string j bad,\n"
        "-103 M coefficients not given, -100/-101/-102 coefficients that are not reals. Unnormalised rows as written.");
}

// In-place normalisation, qubit initialisation and qubit order.
void register_layout_functions(nb::module_& m) {
    ENGINE_FUNCTION("归一化方法_内核", &normalize_state,
        "Inputs: S, W. Normalises every row in place.\n"
        "Result: code; -1001 when a row cannot be normalised (squared norm <= 1e-14: it is set to zeros).");
    // Each qubit is prepared separately, so the prepared qubits form a product state. Theta = 0
    // gives |0>, theta = pi gives |1> up to a phase, and theta = pi/2 gives both equal weight.
    ENGINE_FUNCTION("初始化方法_内核", &initialize_qubits,
        "Inputs: S, W, qubits or None, theta, phi, vectors: resets the qubits to 0 (measuring them), then prepares each\n"
        "in cos(theta/2)|0> + e^(i phi) sin(theta/2)|1> or in the given (alpha, beta) rows (None: reset only).\n"
        "Result: code; -106/-107 (detail 3) theta without phi or with vectors; theta, phi, vectors failures have detail 1, 2, 3.");
    // Unlike 初始化方法_内核 this can prepare entangled qubits: for two qubits the amplitudes (1, 0, 0,
    // 1) are normalised to about 0.7071 for |00> and |11>.
    ENGINE_FUNCTION("初始化_方法_内核", &initialize_qubit_state,
        "Inputs: S, W, qubits or None, amplitudes (2**k complex, normalised here) or None: resets the qubits,\n"
        "then puts them together into the amplitudes. Result: code; an amplitude failure has detail k.");
    ENGINE_FUNCTION("颠倒方法_内核", &reverse_state_qubits,
        "Inputs: S, W. Reverses the qubit order in place. Result: code; -1000 S and W do not fit.");
    // q names sources, not destinations. With n = 3 and q = [2, 0, 1], qubit 0 takes what qubit 2
    // held, qubit 1 what qubit 0 held and qubit 2 what qubit 1 held. q = [2, 1, 0] has the effect
    // of 颠倒方法_内核.
    ENGINE_FUNCTION("重排方法_内核", &permute_state_qubits,
        "Inputs: S, W, permutation q of the n qubits (no mask): qubit i takes what qubit q[i] held.\n"
        "Result: code; -103 not n entries, -104 a repeated qubit, -100/-101 an unusable entry.");
}

// Gates and circuits.
void register_gate_functions(nb::module_& m) {
    // Built at run time because the highest ID comes from gate_count, so the range in the help
    // follows the catalogue. Being static, the string is built once and stays valid for the rest
    // of the process. The codes hint is placed before the long gate reference so that it is not
    // lost after it.
    static const std::string gate_doc =
        "Inputs: gate ID (0 ... " + std::to_string(gate_count - 1) +
        ", the constants x_, cx_, ...), S, W, the gate's parameter tuple (the\n"
        "gate reference below).\n"
        "Result: code; -1000 an unknown ID or a tuple of the wrong length; a failed item's code has the\n"
        "item's place as detail. A failed call leaves the state unchanged." +
        CODES_HINT("量子门_内核") "\n\n" + gates_page;
    // Calls engine_function directly: ENGINE_FUNCTION can join only literals, and it would append
    // a second codes hint after the gate reference.
    engine_function(m, "量子门_内核", &apply_gate, gate_doc.c_str());
    // 量子线路_内核 follows the functions of the original table.
    ENGINE_FUNCTION("量子线路_内核", &apply_circuit,
        "Inputs: S, W, a list or tuple of (gate ID, parameter tuple) items, applied in order as by 量子门_内核.\n"
        "Result: (len(gates), 0), or (index of the first failing item, its code) with the state unchanged;\n"
        "(None, -100) when gates is not a list or tuple. Memory for the whole list is taken before the first\n"
        "gate: want of it answers (0, code), state unchanged; a device fault later answers (j, code), items\n"
        "0 ... j-1 applied. Ctrl-C raises KeyboardInterrupt at the next tile group, __gates_applied__ = k, the\n"
        "first k items applied.");
    // Registered with m.def alone, so there is no fallback overload and an input of the wrong type
    // gets nanobind's own TypeError.
    m.def("__circuit_sweeps__", &count_circuit_sweeps, nb::sig("def __circuit_sweeps__(*输入)"),
          "Inputs as for 量子线路_内核. Result: (sweeps of the state the call would make, 0), the state left as\n"
          "it is; or the code of the first failing item, as 量子线路_内核 answers it.");
}

// States spread over processes.
void register_distributed_functions(nb::module_& m) {
    // With 4 = 2^2 processes and n = 10, g is 2 and each process passes a slice of 2^8 = 256
    // amplitudes.
    ENGINE_FUNCTION("分布量子态_内核", &create_distributed_state,
        "Inputs: n, precision, bit order, an mpi4py communicator of 2^g processes, W or None, this process's\n"
        "slice (2^(n-g) amplitudes) or None for |0...0>. Result: (S spread over the processes by its top g\n"
        "qubits, 0), or (None, code): -1000 for a size that is not a power of two or a build without MPI.");
    // The range lets the root fetch a large state in pieces: all of n = 30 in complex64 takes 2^30
    // * 8 bytes, or 8 GiB, of host memory on the root.
    ENGINE_FUNCTION("收集分布量子态_内核", &gather_distributed_state,
        "Inputs: S (spread), W, root rank, start, stop (an amplitude range, or None, None for all).\n"
        "Result: (the amplitudes on the root, None elsewhere, 0), or (None, code): -1000 for a state that\n"
        "is not spread over processes.");
}

}  // namespace

// Runs once when Python imports the module. An exception from any step makes the import fail, so
// the steps that later ones or later calls depend on come first.
NB_MODULE(C_cuda, m) {
    require_host_isa();  // first: the engine's kernels may use instructions this processor lacks
#if !defined(C_CUDA_LEAK_WARNINGS)
    // A script that ends while a daemon thread or a global holds a state is not at fault: the report of
    // instances alive at exit is for debug builds.
    nb::set_leak_warnings(false);
#endif
    // Fills the global numpy_objects, whose pointers are null until then. Result builders pass
    // them to numpy_empty as the dtype, and complex types are recognised by comparing against
    // them, so this must be done before any engine function can be called.
    load_numpy_objects();
    free_device_memory_unlocked();
    register_array_class(m);
    m.attr("__version__") = C_CUDA_VERSION;
    m.attr("__backend__") = C_CUDA_BACKEND;

    register_code_functions(m);
    register_state_functions(m);
    register_measurement_functions(m);
    register_layout_functions(m);
    register_gate_functions(m);
    register_distributed_functions(m);
    // Comes after the functions, so a gate constant with the same name would replace the function
    // in the module.
    register_gate_constants(m);
    register_error_catalogue(m);
#if defined(C_CUDA_WARP_MODEL)
    // The header that declares this is included under the same macro, so the two conditions must
    // change together.
    register_warp_model(m);
#endif
}
