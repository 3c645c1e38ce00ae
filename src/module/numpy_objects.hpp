// The NumPy objects the module fetches once at import: numpy.empty, the scalar types and the two booleans.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

struct NumpyObjects {
    PyObject* empty = nullptr;
    PyObject* float64 = nullptr;
    PyObject* complex64 = nullptr;
    PyObject* complex128 = nullptr;
    PyObject* int8 = nullptr;
    PyObject* int16 = nullptr;
    PyObject* int32 = nullptr;
    PyObject* int64 = nullptr;
    PyObject* uint8 = nullptr;
    PyObject* uint16 = nullptr;
    PyObject* uint32 = nullptr;
    PyObject* uint64 = nullptr;
    PyObject* float32 = nullptr;
    PyObject* float16 = nullptr;
    PyObject* bool_ = nullptr;
    PyObject* true_ = nullptr;
    PyObject* false_ = nullptr;
};

// Kept for the life of the process (never released).
extern NumpyObjects numpy_objects;

// Imports numpy and fills numpy_objects; raises the Python error on failure. Skipped once bool_ is present.
void load_numpy_objects();

// numpy.empty(shape, dtype) as a new array; raises on failure.
nb::object numpy_empty(nb::handle shape, PyObject* dtype);

// True when obj is the type object numpy.complex64 or numpy.complex128 (by identity).
bool is_complex_type(nb::handle obj);
