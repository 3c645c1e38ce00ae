// Module C_cuda: the class 显存数组, the engine functions in their registration order, the gate-ID constants.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include "gates/gate_table.hpp"
#include "module/bindings.hpp"
#include "module/circuit_bindings.hpp"
#include "module/collapse_bindings.hpp"
#include "module/dlpack.hpp"
#include "module/layout_bindings.hpp"
#include "module/measure_bindings.hpp"
#include "module/gate_bindings.hpp"
#include "module/numpy_objects.hpp"
#include "module/sampling_bindings.hpp"

namespace nb = nanobind;

namespace {

// Engine functions advertise "def <name>(*输入)" and take their inputs positionally.
#define ENGINE_FUNCTION(name, fn) m.def(name, fn, nb::sig("def " name "(*输入)"))

void register_array_class(nb::module_& m) {
    nb::class_<DeviceArray>(m, "显存数组")
        .def_prop_ro("一维态矢", [](const DeviceArray& a) { return a.kind == kind_vector; })
        .def_prop_ro("默认位序", [](const DeviceArray& a) { return a.default_order; })
        .def_prop_ro("显存字节", [](const DeviceArray& a) { return a.device_bytes(); })
        .def_prop_ro("是规则的", [](const DeviceArray& a) { return !a.row_table; })
        .def("__dlpack__", &export_dlpack,
             nb::sig("def __dlpack__(self, *, stream: object = None, max_version: tuple[int, int] | None = None, "
                     "dl_device: tuple[int, int] | None = None, copy: bool | None = None) -> object"))
        .def("__dlpack_device__", &dlpack_device, nb::sig("def __dlpack_device__(self) -> tuple[int, int]"));
}

// The gate-ID constants, from the gate catalogue (IDs without a name stay unregistered).
void register_gate_constants(nb::module_& m) {
    for (const GateSpec& g : gate_table()) {
        if (g.name != nullptr) m.attr(g.name) = int(g.id);
    }
}

}  // namespace

NB_MODULE(C_cuda, m) {
    load_numpy_objects();
    register_array_class(m);

    m.def("错码", &decode_code, nb::arg("错误码"));
    m.def("误码", &decode_detail, nb::arg("错误码"));
    m.def("输入错误", &is_input_error, nb::arg("错误码"));
    m.def("设置采样随机种子_内核", &set_sampling_seed, nb::arg("种子"));

    ENGINE_FUNCTION("设置位序_内核", &set_bit_order);
    ENGINE_FUNCTION("分配缓存_内核", &allocate_work_buffer);
    ENGINE_FUNCTION("创建初始量子态_内核", &create_initial_state);
    m.def("数组参数", &array_parameters, nb::arg("数组").none());
    ENGINE_FUNCTION("导入初始量子态_内核", &import_initial_state);
    ENGINE_FUNCTION("含检查的态矢归一化_内核", &normalize_with_flags);
    ENGINE_FUNCTION("复制量子态_内核", &copy_state_vector);
    ENGINE_FUNCTION("getitem方法_内核", &select_rows_view);
    ENGINE_FUNCTION("拼接各量子态_内核", &stack_state_list);
    ENGINE_FUNCTION("添加量子比特_内核", &add_qubits_to_state);
    ENGINE_FUNCTION("取态矢_内核", &read_state_vector);
    ENGINE_FUNCTION("重复测量_内核", &repeated_measurement);
    ENGINE_FUNCTION("塌缩测量_内核", &collapse_measurement);
    ENGINE_FUNCTION("取测量概率_内核", &measurement_probabilities);
    ENGINE_FUNCTION("取密度矩阵元_内核", &density_matrix_elements);
    ENGINE_FUNCTION("归一化检查_内核", &norm_check);
    ENGINE_FUNCTION("归一化方法_内核", &normalize_state);
    ENGINE_FUNCTION("初始化方法_内核", &initialize_qubits);
    ENGINE_FUNCTION("初始化_方法_内核", &initialize_qubit_state);
    ENGINE_FUNCTION("颠倒方法_内核", &reverse_state_qubits);
    ENGINE_FUNCTION("重排方法_内核", &permute_state_qubits);
    ENGINE_FUNCTION("量子门_内核", &apply_gate);
    // 量子线路_内核 follows the functions of the original table.
    ENGINE_FUNCTION("量子线路_内核", &apply_circuit);

    register_gate_constants(m);
}
