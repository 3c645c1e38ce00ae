/*
 * Binds two module-level functions that let Python read the engine's table of result codes.
 * `__explain__` first turns its operation argument into a string, then hands it with the code to
 * `explain_code`, which composes the text. `__errors__` copies the same rows into a dict of lists,
 * built anew on each call, so a caller may change the result freely. The only state kept here is
 * the docstring, assembled once.
 */
#include "module/error_bindings.hpp"

#include <nanobind/stl/string.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "module/docs_pages.hpp"
#include "module/error_catalogue.hpp"

namespace nb = nanobind;

namespace {

// An operation named by a str (a function or a gate constant) or an int (a gate ID); None names none.
std::string operation_name(nb::handle operation) {
    // The empty string is how `explain_code` is told that no operation was named, so a Python ''
    // acts like None.
    if (operation.is_none()) return {};
    if (nb::isinstance<nb::str>(operation)) return nb::cast<std::string>(operation);
    // bool is a subclass of int in Python and would otherwise pass as a gate named "True", so it
    // falls through to the TypeError.
    if (nb::isinstance<nb::int_>(operation) && !nb::isinstance<nb::bool_>(operation))
        return nb::cast<std::string>(nb::str(operation));
    throw nb::type_error("__explain__(): operation must be a function's or gate's name (str), a gate ID (int) or None");
}

nb::dict dict_of(std::initializer_list<std::pair<const char*, nb::object>> items) {
    nb::dict d;
    for (const auto& [key, value] : items) d[key] = value;
    return d;
}

nb::dict catalogue() {
    nb::list codes, runtime, details, unsuitable;
    for (const CodeEntry& e : engine_codes()) {
        codes.append(dict_of({{"code", nb::int_(e.code)}, {"name", nb::str(e.name)}, {"meaning", nb::str(e.meaning)},
                              {"returned_by", nb::str(e.returned_by)}, {"detail", nb::str(e.detail)}}));
    }
    for (const RuntimeEntry& r : runtime_numbers()) {
        runtime.append(dict_of({{"number", nb::int_(r.number)}, {"name", nb::str(r.name)}, {"when", nb::str(r.when)}}));
    }
    for (const DetailRow& d : detail_rows()) {
        // `nb::str` copies the text into a Python string before the temporary label dies at the
        // end of this statement.
        details.append(dict_of({{"operation", nb::str(detail_label(d).c_str())}, {"detail", nb::str(d.form)},
                                {"meaning", nb::str(d.meaning)}}));
    }
    for (const char* u : unsuitable_requests()) unsuitable.append(u);
    return dict_of({{"codes", codes}, {"unsuitable", unsuitable}, {"details", details}, {"runtime", runtime}});
}

const std::string& explain_doc() {
    // A function-local static lives until the program ends, so the pointer from `c_str()` stays
    // valid after registration.
    static const std::string doc =
        std::string("__explain__(code, operation=None) -> str: the text of a result code (0, a runtime number or an\n"
                    "engine code with its detail); with the operation named (an engine function's name, a gate\n"
                    "constant's name or a gate ID) also what its detail value means there.\n"
                    "For example C_cuda.__explain__(-65798249, '子空间u_').\n\n") +
        errors_page;
    return doc;
}

}  // namespace

void register_error_catalogue(nb::module_& m) {
    // The operation arrives as a bare handle, so `operation_name` decides which types are accepted
    // and words the error.
    m.def("__explain__",
          [](int64_t code, nb::handle operation) { return explain_code(code, operation_name(operation)); },
          nb::arg("code"), nb::arg("operation").none() = nb::none(),
          nb::sig("def __explain__(code: int, operation: str | int | None = None) -> str"), explain_doc().c_str());
    m.def("__errors__", &catalogue, nb::sig("def __errors__() -> dict[str, list[typing.Any]]"),
          "The code catalogue (the rows docs/errors.md is made of): codes, unsuitable requests, details, runtime.");
}
