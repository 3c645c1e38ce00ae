// PyInput: an engine input declared as "object" — any Python object, None included; the operation
// inspects it itself and answers unusable values with an ErrorCode.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

struct PyInput : nb::handle {
    PyInput() = default;
    explicit PyInput(nb::handle h) : nb::handle(h) {}
};

namespace nanobind::detail {

// Declaring the type as one with argument defaults makes nanobind annotate every parameter implicitly,
// so that None reaches the operation instead of failing argument matching.
template <>
struct has_arg_defaults<PyInput> : std::true_type {};

template <>
struct type_caster<PyInput> {
    NB_TYPE_CASTER(PyInput, const_name("object"))
    bool from_python(handle src, uint32_t, cleanup_list*) noexcept {
        value = PyInput(src);
        return true;
    }
    static handle from_cpp(const PyInput& v, rv_policy, cleanup_list*) noexcept { return v.inc_ref(); }
};

}  // namespace nanobind::detail
