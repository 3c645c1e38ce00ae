// The second overload of each engine function, so that a call with an input of the wrong type raises a
// TypeError naming that input, the type it needs and the type it got (nanobind's own message lists only
// "(*输入)"; a wrong number of inputs keeps nanobind's message). nanobind tries every overload without implicit conversions before any with them, so this one
// also receives the calls the typed overload would take with conversions (a NumPy integer for an int): it
// converts each input as nanobind would and calls the same function, and raises only when one cannot be.
#pragma once
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>
#include <tuple>
#include <type_traits>

#include "device/device_array.hpp"
#include "module/py_input.hpp"

namespace argument_errors {

// One input converted as nanobind converts it for a typed parameter (implicit conversions allowed).
template <typename T>
struct Input {
    std::remove_cvref_t<T> value{};
    static constexpr const char* type = std::is_same_v<std::remove_cvref_t<T>, bool> ? "bool"
                                        : std::is_integral_v<std::remove_cvref_t<T>> ? "int"
                                        : std::is_floating_point_v<std::remove_cvref_t<T>> ? "float"
                                                                                            : "str";
    bool load(nb::handle h) { return nb::try_cast(h, value); }
    T get() { return std::move(value); }
};
template <>
struct Input<DeviceArray&> {
    DeviceArray* array = nullptr;
    static constexpr const char* type = "显存数组";
    bool load(nb::handle h) { return nb::try_cast(h, array) && array != nullptr; }
    DeviceArray& get() { return *array; }
};
template <>
struct Input<const DeviceArray&> : Input<DeviceArray&> {};
template <>
struct Input<PyInput> {  // any object: the operation reads it and answers a code
    PyInput value;
    static constexpr const char* type = "object";
    bool load(nb::handle h) {
        value = PyInput(h);
        return true;
    }
    PyInput get() { return value; }
};

[[noreturn]] inline void raise(const char* function, const std::string& what) {
    throw nb::type_error(
        (std::string(function) + "(): " + what + "; help(C_cuda." + function + ") lists its inputs").c_str());
}

// "int", "numpy.bool", "list": a type as Python code names it.
inline std::string type_of(nb::handle h) {
    const nb::handle t = h.type();
    const std::string module = nb::cast<std::string>(t.attr("__module__"));
    const std::string name = nb::cast<std::string>(t.attr("__qualname__"));
    return module == "builtins" ? name : module + "." + name;
}

template <typename R, typename... A, size_t... I>
nb::object call(const char* function, R (*fn)(A...), const nb::handle* args, std::index_sequence<I...>) {
    std::tuple<Input<A>...> inputs;
    auto load = [&](auto& input, size_t i) {
        if (!input.load(args[i]))
            raise(function, "input " + std::to_string(i + 1) + " must be " + input.type + ", not " + type_of(args[i]));
    };
    (load(std::get<I>(inputs), I), ...);
    if constexpr (std::is_void_v<R>) {
        fn(std::get<I>(inputs).get()...);
        return nb::none();
    } else {
        return nb::cast(fn(std::get<I>(inputs).get()...));
    }
}

template <typename T>
using AnyObject = PyInput;

// The fallback of an engine function of C++ type R(A...): as many inputs, each any object (None too), so
// that nanobind dispatches the pair of overloads as it does the typed one alone (a *args overload would
// make every call take its slower path).
template <typename R, typename... A>
auto fallback(const char* function, R (*fn)(A...)) {
    return [function, fn](AnyObject<A>... args) {
        const nb::handle handles[] = {args..., nb::handle()};
        return call(function, fn, handles, std::index_sequence_for<A...>{});
    };
}

}  // namespace argument_errors
