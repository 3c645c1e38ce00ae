// Mapping between NumPy complex type objects and amplitude element tags.
#include "module/results.hpp"

#include "module/numpy_objects.hpp"

int32_t dtype_of_complex_type(nb::handle type) {
    return type.ptr() == numpy_objects.complex64 ? dtype_complex64 : dtype_complex128;
}

PyObject* complex_type_of(int32_t dtype) {
    return dtype == dtype_complex64 ? numpy_objects.complex64 : numpy_objects.complex128;
}
