// Fetching and using the NumPy objects of the module.
#include "module/numpy_objects.hpp"

// Keeps raw pointers to NumPy objects for the rest of the module. load_numpy_objects fills them
// once, after which numpy_empty and is_complex_type read them without a null test, so loading must
// come first.
NumpyObjects numpy_objects;

void load_numpy_objects() {
    if (numpy_objects.bool_ != nullptr) return;
    nb::module_ np = nb::module_::import_("numpy");
    // release() gives up the reference without dropping it, which keeps each object alive behind
    // its raw pointer.
    auto get = [&](const char* name) { return nb::object(np.attr(name)).release().ptr(); };
    NumpyObjects o;
    o.empty = get("empty");
    o.float64 = get("float64");
    o.complex64 = get("complex64");
    o.complex128 = get("complex128");
    o.int8 = get("int8");
    o.int16 = get("int16");
    o.int32 = get("int32");
    o.int64 = get("int64");
    o.uint8 = get("uint8");
    o.uint16 = get("uint16");
    o.uint32 = get("uint32");
    o.uint64 = get("uint64");
    o.float32 = get("float32");
    o.float16 = get("float16");
    o.bool_ = get("bool_");
    nb::handle bool_type(o.bool_);
    o.true_ = bool_type(true).release().ptr();
    o.false_ = bool_type(false).release().ptr();
    // Published only after every lookup succeeded: an exception above leaves bool_ null, so a
    // later call tries again.
    numpy_objects = o;
}

nb::object numpy_empty(nb::handle shape, PyObject* dtype) {
    return nb::handle(numpy_objects.empty)(shape, nb::handle(dtype));
}

bool is_complex_type(nb::handle obj) {
    return obj.ptr() == numpy_objects.complex64 || obj.ptr() == numpy_objects.complex128;
}
