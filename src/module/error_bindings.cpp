#include "module/error_bindings.hpp"

#include <nanobind/stl/string.h>

#include <string>

#include "module/docs_pages.hpp"
#include "module/error_catalogue.hpp"

namespace nb = nanobind;

namespace {

// An operation named by a str (a function or a gate constant) or an int (a gate ID); None names none.
std::string operation_name(nb::handle operation) {
    if (operation.is_none()) return {};
    if (nb::isinstance<nb::str>(operation)) return nb::cast<std::string>(operation);
    if (nb::isinstance<nb::int_>(operation) && !nb::isinstance<nb::bool_>(operation))
        return nb::cast<std::string>(nb::str(operation));
    throw nb::type_error("__explain__(): operation must be a function's or gate's name (str), a gate ID (int) or None");
}

nb::dict catalogue() {
    nb::list codes, runtime, details, unsuitable;
    for (const CodeEntry& e : engine_codes()) {
        nb::dict row;
        row["code"] = e.code;
        row["name"] = e.name;
        row["meaning"] = e.meaning;
        row["returned_by"] = e.returned_by;
        row["detail"] = e.detail;
        codes.append(row);
    }
    for (const RuntimeEntry& r : runtime_numbers()) {
        nb::dict row;
        row["number"] = r.number;
        row["name"] = r.name;
        row["when"] = r.when;
        runtime.append(row);
    }
    for (const DetailRow& d : detail_rows()) {
        nb::dict row;
        row["operation"] = d.label;
        row["detail"] = d.form;
        row["meaning"] = d.meaning;
        details.append(row);
    }
    for (const char* u : unsuitable_requests()) unsuitable.append(u);
    nb::dict all;
    all["codes"] = codes;
    all["unsuitable"] = unsuitable;
    all["details"] = details;
    all["runtime"] = runtime;
    return all;
}

const std::string& explain_doc() {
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
    m.def("__explain__",
          [](int64_t code, nb::handle operation) { return explain_code(code, operation_name(operation)); },
          nb::arg("code"), nb::arg("operation").none() = nb::none(),
          nb::sig("def __explain__(code: int, operation: str | int | None = None) -> str"), explain_doc().c_str());
    m.def("__errors__", &catalogue, nb::sig("def __errors__() -> dict[str, list[typing.Any]]"),
          "The code catalogue (the rows docs/errors.md is made of): codes, unsuitable requests, details, runtime.");
}
