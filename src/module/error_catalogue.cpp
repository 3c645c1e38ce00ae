// The code catalogue's rows (docs/errors.md is rendered from them) and the explanation of a code.
#include "module/error_catalogue.hpp"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "gates/gate_table.hpp"
#include "platform/runtime.hpp"

namespace {

// Each code needs exactly one row: the lookup in `explain_code` does not stop at a match, so the
// last of two equal codes would win there while `__errors__` would list both. The order here is
// the order `__errors__` hands out. The last three texts may hold backticks, which `explain_code`
// strips and `__errors__` keeps.
constexpr CodeEntry engine_rows[] = {
    {code::shots_overflow, "shots overflow", "rows × shots does not fit in 64 bits", "`重复测量_内核`", "none"},
    {code::allocation_refused, "allocation refused",
     "a device allocation refused before the runtime is asked: zero or overflowing size; more than 2^32 rows",
     "`分配缓存_内核`, `创建初始量子态_内核`, `导入初始量子态_内核` (rows > 2^32), and any function that allocates "
     "device memory (copies, stacking, qubit addition, `任意对角_`, `任意U_`, scratch)",
     "none"},
    {code::grid_impossible, "grid impossible", "the launch grid cannot be formed for the number of blocks needed",
     "any function that launches kernels", "none"},
    {code::prefix_table_too_large, "prefix table too large",
     "the state is too large for the sampler's prefix table (rows of more than 15 qubits whose table would need "
     "more than 52 bits above the leaf size)",
     "`重复测量_内核`, `塌缩测量_内核`, `初始化方法_内核`, `初始化_方法_内核`", "none"},
    {code::bad_value, "bad value",
     "an input value is unusable: wrong Python type, not convertible, out of range (a qubit ≥ n, a row index "
     "outside the rows, a bool where an int is read, a non-finite angle), a kind-1 state given to "
     "`getitem方法_内核`, a state with zero rows where rows are needed, a qubit list of the wrong length for a "
     "list gate, a Pauli string that is not a str of one letter from IXYZ a listed qubit",
     "nearly every function that reads an object input", "the input's place where the function knows it (below)"},
    {code::bad_array, "bad array",
     "an array input of the wrong shape, element type or length, misaligned, or with an unusable element (out "
     "of range, not finite, not unitary, not of unit modulus, not normalisable)",
     "conversions of qubits, angles, values, matrices, diagonals, unitaries, vectors and amplitudes; "
     "`导入初始量子态_内核` (a row that is not contiguous, misaligned data); `getitem方法_内核`",
     "as for −100"},
    {code::not_host_memory, "not host memory", "an array input lives in other (device) memory",
     "`数组参数` and every conversion of an array input", "as for −100"},
    {code::length_mismatch, "lengths disagree",
     "two inputs' lengths disagree: per-target angles against targets, the angle lists of `u_`/`cu_`/`子空间u_`, "
     "qubit selections of one gate, a list where one real is required (with detail), row and column lists, θ "
     "and φ lists, vectors or amplitudes against the qubits, a permutation that is not n long, coefficients "
     "against Pauli strings",
     "`量子门_内核`, `量子线路_内核`, `取密度矩阵元_内核`, `初始化方法_内核`, `初始化_方法_内核`, `重排方法_内核`, "
     "`取泡利期望_内核`",
     "the item's place for \"one real only\" items of the gates; otherwise none"},
    {code::repeated_entry, "repeated entry",
     "an entry repeated where entries must be distinct: qubits of one gate or list, measured qubits, a row of a "
     "selection, a permutation",
     "`量子门_内核`, `量子线路_内核`, `取测量概率_内核`, `getitem方法_内核`, `初始化方法_内核`, `初始化_方法_内核`, "
     "`重排方法_内核`, `取泡利期望_内核`",
     "none"},
    {code::equal_basis_states, "equal basis states", "the two basis states a and b of a subspace gate are equal",
     "`量子门_内核`, `量子线路_内核` (gates 31–35, 43–47)",
     "the place of a if it was given, else of b (31–35); 1004 if a was given, else 2004 (43–47)"},
    {code::missing_partner, "missing partner", "θ is given without φ or φ without θ", "`初始化方法_内核`", "3"},
    {code::excluded_together, "excluded together", "θ and φ are given together with vectors", "`初始化方法_内核`",
     "3"},
    {code::empty_qubits, "empty qubits", "an empty list where at least one entry is required",
     "`取测量概率_内核` (empty qubit list), `取密度矩阵元_内核` (no index pairs)", "none"},
    {code::unsuitable_arrays, "unsuitable request", "this request does not suit the operation (see below)",
     "nearly every engine function", "none"},
    {code::not_normalisable, "not normalisable",
     "some row's squared norm was at most 1e-14: that row is set to zeros, the others are normalised",
     "`归一化方法_内核`, `含检查的态矢归一化_内核` (with the row flags)", "none"},
    {code::histogram_too_large, "histogram too large",
     "a histogram would need more than 4294967295 distinct outcomes", "`重复测量_内核`, `塌缩测量_内核` (counting modes)",
     "none"},
    {code::processes_disagree, "processes disagree",
     "the processes of a distributed state were not asked the same: a different function, different arguments "
     "(as read, a failed read included) or a different number of calls on the state; nothing is changed or "
     "exchanged, and the next call all processes agree on works again",
     "every function on a distributed state, `分布量子态_内核`", "none"},
    {code::interrupted, "interrupted",
     "never answered: a call stopped by Ctrl-C at a sweep or tile-group boundary raises the interrupt "
     "(`KeyboardInterrupt`; a circuit's says in `__gates_applied__` how many items it applied)",
     "`量子线路_内核`, `重复测量_内核`", "none"},
    {code::call_within_call, "call within a call",
     "a call on a distributed state made by Python code that another call runs while it reads its inputs (a "
     "list's `__iter__`, an item's conversion in `量子线路_内核`): it would pair with exchanges the other "
     "processes do not make, so it answers at once, changing and exchanging nothing",
     "every function on a distributed state", "none"},
    {code::internal, "internal",
     "a case the inputs should have excluded: a work buffer that cannot hold one unit of work, a host array to "
     "import with row stride 0",
     "`导入初始量子态_内核`, `取密度矩阵元_内核`, sampling, gates", "none"},
    {code::unsupported_conversion, "unsupported conversion", "no element conversion between the two arrays' types",
     "`导入初始量子态_内核`", "none"},
};

// Reached only for positive codes, so a number here cannot collide with an engine code, which is
// negative. `explain_code` prints `when` as it stands, without passing it through `plain`, so
// these texts carry no backticks, and it adds the closing full stop itself.
constexpr RuntimeEntry runtime_rows[] = {
    {rt::error_invalid_value, "invalid value",
     "a launch asking for more than 48 KiB of shared memory; a copy or memset with a null or unknown pointer; a "
     "2-D copy wider than its pitch"},
    {rt::error_memory_allocation, "memory allocation",
     "out of device memory: on the cpu backend, more than the machine has available, more than 2^50 bytes, or "
     "above the limit a C++ test sets"},
    {rt::error_initialization, "initialization error", "the runtime could not start"},
    {rt::error_invalid_configuration, "invalid configuration",
     "a launch with a block of 0 or more than 1024 threads, or a grid beyond its limits"},
    {rt::error_invalid_pitch_value, "invalid pitch value",
     "a 2-D copy whose pitch exceeds 2^31 − 1 bytes (the engine splits such copies)"},
    {rt::error_invalid_device_pointer, "invalid device pointer",
     "freeing memory the runtime did not allocate (device guard mode)"},
    {rt::error_invalid_memcpy_direction, "invalid copy direction", "a copy between the wrong kinds of memory"},
    {rt::error_insufficient_driver, "insufficient driver",
     "cuda backend: no driver, or one too old for the runtime (what a machine without a GPU answers)"},
    {rt::error_no_device, "no device", "cuda backend: a driver but no device"},
    {rt::error_launch_out_of_resources, "launch out of resources",
     "a launch with more threads per block than the kernel was built for"},
    {rt::error_not_supported, "not supported", "cuda backend: an entry point the runtime cannot provide"},
};

// One entry is one bullet. Adjacent literals join into a single entry and only a comma ends it, so
// dropping a comma between two requests would merge their bullets without a compile error.
constexpr const char* unsuitable_rows[] = {
    "S and W that do not fit together (S not a state, W not a work buffer, W made for fewer rows or too small "
    "for S's qubits); `设置位序_内核` on a work buffer;",
    "a qubit count outside 1 … 62, rows below 1, a precision that is not the object `numpy.complex64` or "
    "`numpy.complex128`, negative extra words, a one-dimensional state of rows ≠ 1;",
    "an import source whose shape is not (2^n,) or (rows, 2^n), or whose elements are not complex;",
    "zero (or negative) shots, a mode other than \"样本\", \"计数\", \"计数int\", \"双向量\";",
    "a gate ID that names no gate (docs/gates.md lists them), a parameter tuple of the wrong length (optional items are `None`, never left out);",
    "stacking: an empty list, an item that is not a state or has no rows, qubit counts or bit orders that differ;",
    "adding qubits: a ≤ 0 or n + a > 62;",
    "distributed states: `分布量子态_内核` in a build without MPI, or with a communicator whose size is not a "
    "power of two or not below 2^n; `收集分布量子态_内核` on a state held whole; on a distributed state "
    "`取态矢_内核`, `添加量子比特_内核`, `拼接各量子态_内核`, `取密度矩阵元_内核`, a qubit-list gate (one whose tuple starts with L) "
    "whose list has more qubits than the slice (as a gate or in a circuit, before any of its gates runs, and "
    "before the items after the list are read: a bad diagonal or matrix of such a gate answers this code; lists "
    "of targets or pairs run entry by entry instead), and `初始化_方法_内核` putting more qubits than the slice has "
    "into given amplitudes (before the reset). W of a distributed state is made for its slice: n − g qubits, one "
    "row.",
};

// The gate rows, by the reading of their forms: a detail j >= 1 is item j of the parameter tuple unless the
// row says otherwise.
bool fixed_gates(const GateForm& f) { return f.by_entry(); }
// These predicates look at what a gate's form reads, not at its ID. A gate added to the table with
// one of these readings therefore joins the matching row's label and explanations without a change
// to the rows.
bool control_list_gates(const GateForm& f) { return f.reads(ReadKind::control_values); }
bool pattern_list_gate(const GateForm& f) { return f.reads(ReadKind::pattern); }
bool subspace_list_gates(const GateForm& f) { return f.reads(ReadKind::list_subspace); }
bool pauli_gate(const GateForm& f) { return f.reads(ReadKind::pauli); }
// Diagonals and unitaries share one row because both report their failure with the list's length k
// as the detail.
bool coefficient_gates(const GateForm& f) { return f.reads(ReadKind::diagonal) || f.reads(ReadKind::unitary); }

constexpr int64_t any_k = 1 << 14;  // above every list length a detail can carry

// With offset 0 the detail is the item's place itself: detail 2 reads "item 2 of the parameter
// tuple".
constexpr DetailCase item_cases[] = {{1, any_k, 0, "item {} of the parameter tuple"}};
// Bounds and offset come from the same `error_detail` helper, so the text recovers k from the
// detail. By the row's form k − 1, detail 2 reads as a list of 3 entries.
constexpr DetailCase control_cases[] = {
    {error_detail::control_values(1), any_k, error_detail::control_values(0),
     "the control value (item 1; the qubit list has k = {} entries)"}};
// Detail 1 is taken by the angle, so the pattern's span starts at the value for two entries; from
// there the detail is k, and 3 reads as k = 3.
constexpr DetailCase pattern_cases[] = {{1, 1, 0, "the angle (item 1)"},
                                        {error_detail::pattern(2), any_k, error_detail::pattern(0),
                                         "the pattern (item 2; the qubit list has k = {} entries)"}};
// Three adjoining bands that must not overlap: items below the first base, then a, then b. Each
// band ends one short of the next base, and the offset is the base itself. By the form 1000 + k,
// detail 1004 is a with a list of 4 entries, and 2004 is b with the same list.
constexpr DetailCase subspace_cases[] = {
    {1, error_detail::basis_a(0) - 1, 0, "angle or matrix item {} of the parameter tuple"},
    {error_detail::basis_a(0), error_detail::basis_b(0) - 1, error_detail::basis_a(0),
     "a, the first basis state (the qubit list has k = {} entries)"},
    {error_detail::basis_b(0), error_detail::basis_b(any_k), error_detail::basis_b(0),
     "b, the second basis state (the qubit list has k = {} entries)"}};
// The string's details are shifted by one to leave 1 to the angle: by the form k + 1, detail 4
// means a list of 3 entries.
constexpr DetailCase pauli_cases[] = {{1, 1, 0, "the angle θ"},
                                      {error_detail::pauli_string(1), any_k, error_detail::pauli_string(0),
                                       "the Pauli string (the qubit list has k = {} entries)"}};
constexpr DetailCase coefficient_cases[] = {
    {error_detail::coefficients(1), any_k, error_detail::coefficients(0),
     "the diagonal or matrix (the qubit list has k = {} entries)"}};
// Details count from 1 because 0 means no detail, while the text counts strings from 0; hence
// offset 1, and detail 5 names string 4.
constexpr DetailCase pauli_string_cases[] = {{1, any_k, 1, "Pauli string {} of the list (counting from 0; a single string is string 0)"}};
constexpr DetailCase density_cases[] = {{1, 1, 0, "the column list"}};
constexpr DetailCase merge_cases[] = {{1, 1, 0, "the merge flag"}};
constexpr DetailCase flag_cases[] = {{1, 1, 0, "the flag"}};
// Three spans of one value each, since every input has its own text and none needs a number filled
// in.
constexpr DetailCase initialize_cases[] = {{1, 1, 0, "θ"}, {2, 2, 0, "φ"}, {3, 3, 0, "the vectors"}};
constexpr DetailCase amplitude_cases[] = {
    {error_detail::amplitudes(1), any_k, error_detail::amplitudes(0),
     "the amplitudes (given for k = {} qubits)"}};

// Shared by every row that has a gate predicate, so naming one of these functions without a gate
// searches all the gate families.
constexpr const char* gate_functions = "量子门_内核 量子线路_内核";

// Rows with a predicate are found by gate or by the gate functions' names; rows with `{}` in that
// place only by function name. The spans refer to the case arrays above and do not own them, so
// those arrays need static storage. Row order is also the order of the lines in an explanation.
const DetailRow detail_table[] = {
    {"`量子门_内核`, `量子线路_内核`, {gates}", "j",
     "item j of the parameter tuple failed (item 0: no detail); a failed second or third qubit selection carries "
     "1 or 2",
     gate_functions, fixed_gates, item_cases},
    {"{gates} (`c_x_`, `c_z_`)", "k − 1", "the control value (k = the list's length)", gate_functions,
     control_list_gates, control_cases},
    {"{gates} (`c_p_`)", "1, k", "the angle; the pattern", gate_functions, pattern_list_gate, pattern_cases},
    {"{gates} (`子空间_*`)", "j, 1000 + k, 2000 + k", "angle or matrix item j; a; b", gate_functions,
     subspace_list_gates, subspace_cases},
    {"{gates} (`r_p_`)", "1, k + 1", "the angle; the Pauli string", gate_functions, pauli_gate, pauli_cases},
    {"{gates} (`任意对角_`, `任意U_`)", "k", "the diagonal or matrix", gate_functions, coefficient_gates,
     coefficient_cases},
    {"`取泡利期望_内核`", "j + 1", "Pauli string j (a single string: 1)", "取泡利期望_内核", {}, pauli_string_cases},
    {"`取密度矩阵元_内核`", "1", "the column list (the row list has none)", "取密度矩阵元_内核", {}, density_cases},
    {"`重复测量_内核`, `塌缩测量_内核`", "1", "the merge flag", "重复测量_内核 塌缩测量_内核", {}, merge_cases},
    {"`添加量子比特_内核`", "1", "the flag", "添加量子比特_内核", {}, flag_cases},
    {"`初始化方法_内核`", "1, 2, 3", "θ, φ, vectors (and −106, −107)", "初始化方法_内核", {}, initialize_cases},
    {"`初始化_方法_内核`", "k", "the amplitudes (k = the number of listed qubits)", "初始化_方法_内核", {},
     amplitude_cases},
};

// Whole-word search in a space-separated list: a name that is merely part of a longer one does not
// match.
bool names(const char* list, std::string_view name) {
    std::string_view rest(list);
    while (!rest.empty()) {
        // For the last word `find` gives npos, which `substr` takes as "to the end", so that word
        // is compared too before the loop breaks.
        const size_t end = rest.find(' ');
        if (rest.substr(0, end) == name) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

// The gate an operation names: a module constant's name or a decimal ID; -1 for anything else.
int named_gate(const std::string& operation) {
    // Constants are tried before digits. A gate without a constant has a null name, which must be
    // skipped before the comparison; such a gate can be named by its ID only.
    for (const GateSpec& g : gate_table()) {
        if (g.name != nullptr && operation == g.name) return int(g.id);
    }
    // At most two digits are let through, so `atoi` below cannot overflow or meet a sign. "-1" and
    // "100" both give -1 here, while "07" is read as 7.
    if (operation.empty() || operation.size() > 2 || operation.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const int id = std::atoi(operation.c_str());
    // Digits that name no gate also give -1, which is what lets `row_has_gate` use the result of
    // `find_gate` without a check.
    return find_gate(id) != nullptr ? id : -1;
}

// The gate must exist, since the lookup is dereferenced unchecked. The null test comes first
// because the function-only rows have no predicate to call.
bool row_has_gate(const DetailRow& row, int gate) { return row.gates != nullptr && row.gates(*find_gate(gate)->form); }

// Writes the typographic minus sign used in the rows' texts, not the ASCII hyphen, so a printed
// code cannot be pasted back into Python as a number.
std::string minus(int64_t v) { return v < 0 ? "−" + std::to_string(-v) : std::to_string(v); }

// "{}" in a case's text read as d - offset.
std::string case_text(const DetailCase& c, int64_t detail) {
    // Only the first "{}" is filled; a text without one is returned unchanged. For detail 5 and
    // offset 1 the number written is 4.
    std::string text(c.text);
    const size_t at = text.find("{}");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(detail - c.offset));
    return text;
}

// Drops the backticks for plain-text output. Going byte by byte is sound for the Chinese names
// too: in UTF-8 the backtick's byte does not occur inside a multi-byte character.
std::string plain(const char* markdown) {
    std::string s;
    for (const char* p = markdown; *p != 0; ++p) {
        if (*p != '`') s += *p;
    }
    return s;
}

// The detail's meaning for an operation: one line for a named gate or function, a line per gate family
// when the gate functions are named without the gate.
std::string explain_detail(int64_t detail, const std::string& operation) {
    // A value of 0 or more selects rows by the gate's form, -1 by function name. An unknown name
    // is not refused here; it simply matches no row.
    const int gate = named_gate(operation);
    std::string subject = "Detail " + std::to_string(detail) + " for " + operation;
    // A bare number would read oddly as an operation, so an ID gets the word "gate": "Detail 1 for
    // gate 35". A constant's name stands by itself.
    if (gate >= 0 && operation.find_first_not_of("0123456789") == std::string::npos)
        subject = "Detail " + std::to_string(detail) + " for gate " + operation;
    std::vector<std::string> found;
    for (const DetailRow& row : detail_table) {
        const bool fits = gate >= 0 ? row_has_gate(row, gate) : names(row.functions, operation);
        if (!fits) continue;
        for (const DetailCase& c : row.cases) {
            if (detail < c.from || detail > c.to) continue;
            // Without a named gate the same detail can mean different things per family, so each
            // line is prefixed with its row's label. Detail 1 asked of `量子门_内核`, for instance, is
            // an item for one family and the angle for another.
            const bool per_family = gate < 0 && row.gates != nullptr;
            found.push_back((per_family ? plain(detail_label(row).c_str()) + ": " : "") + case_text(c, detail));
        }
    }
    // Covers both a known operation without this detail and a name that matches nothing, such as a
    // misspelt one.
    if (found.empty()) return subject + ": no input of this operation carries this detail value.";
    if (found.size() == 1 && gate >= 0) return subject + ": " + found[0] + ".";
    // A ": " marks a line prefixed with a gate family, which must go to the list below even when
    // it is the only one, because the answer holds for that family alone. The case texts of
    // function-only rows must therefore not contain ": ", or they would be presented as depending
    // on the gate.
    if (found.size() == 1 && found[0].find(": ") == std::string::npos) return subject + ": " + found[0] + ".";
    std::string text = subject + " depends on the gate (name it: its constant or ID):";
    for (const std::string& f : found) text += "\n- " + f;
    return text;
}

}  // namespace

// These accessors return views of static tables, valid for the whole run and not owned by the
// caller.
std::span<const CodeEntry> engine_codes() { return engine_rows; }
std::span<const RuntimeEntry> runtime_numbers() { return runtime_rows; }
std::span<const DetailRow> detail_rows() { return detail_table; }

std::string detail_label(const DetailRow& row) {
    std::string label(row.label);
    // Function rows have no placeholder and keep their label as written, so the gate table is
    // searched only for gate rows.
    const size_t at = label.find("{gates}");
    if (at == std::string::npos) return label;
    // The IDs in order, runs of three or more as a range.
    std::vector<int> ids;
    // Walks every ID below `gate_count`, and `row_has_gate` dereferences each lookup, so the IDs
    // must run from 0 without gaps. Going upwards also leaves `ids` sorted, which the run search
    // below relies on.
    for (int id = 0; id < gate_count; ++id) {
        if (row_has_gate(row, id)) ids.push_back(id);
    }
    std::string list;
    // Each pass takes one run of consecutive IDs, with j ending on its last member. IDs 1, 2, 3,
    // 7, 8, 10 become "1–3, 7, 8, 10".
    for (size_t i = 0; i < ids.size();) {
        size_t j = i;
        while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
        list += (list.empty() ? "" : ", ") + std::to_string(ids[i]);
        // A pair is written as two numbers, since a range of two would save nothing; a single ID
        // was already written above.
        if (j >= i + 2) {
            list += "–" + std::to_string(ids[j]);
        } else if (j == i + 1) {
            list += ", " + std::to_string(ids[j]);
        }
        i = j + 1;
    }
    // 7 is the length of "{gates}"; the word "gate" or "gates" comes with the list, so labels must
    // not write it themselves.
    label.replace(at, 7, (ids.size() == 1 ? "gate " : "gates ") + list);
    return label;
}
std::span<const char* const> unsuitable_requests() { return unsuitable_rows; }

// The sign picks the path: zero is success, a positive code is looked up among the runtime
// numbers, and a negative one is split into an engine code and a detail. The text grows in that
// order: the split, the code's row, the list of unsuitable requests if it applies, and the detail
// last.
std::string explain_code(int64_t code, const std::string& operation) {
    if (code == 0) return "0: success.";
    if (code > 0) {
        for (const RuntimeEntry& r : runtime_rows) {
            if (r.number == code) {
                return std::to_string(code) + " (" + r.name + "): a device-runtime error, passed on unchanged: " +
                       r.when + ".";
            }
        }
        // An unlisted positive number is still a valid answer, because runtime errors are passed
        // on as they come; it gets a general text instead of a refusal.
        return std::to_string(code) + ": a device-runtime error number the engine passes on unchanged from the "
                                      "runtime (not one the cpu backend answers).";
    }
    // The magnitude holds the engine code in its low 16 bits and the detail above them. For
    // -65798249 the low bits give 105 and the shift gives 1004, since 1004 × 65536 + 105 =
    // 65798249, so the code is -105 with detail 1004. Splitting the negative number directly would
    // mix its two's-complement bits into both parts.
    const int64_t magnitude = -code;
    const ErrorCode proper = ErrorCode(-(magnitude & 0xFFFF));
    const int64_t detail = magnitude >> 16;
    // The split is spelled out only when there is a detail; a plain code would just be repeated.
    std::string text = detail != 0 ? minus(code) + " is " + minus(proper) + " with detail " + std::to_string(detail) +
                                         ".\n"
                                   : "";
    const CodeEntry* entry = nullptr;
    for (const CodeEntry& e : engine_rows) {
        if (e.code == proper) entry = &e;
    }
    // An unknown code ends here, with its detail named but not interpreted, as there is no row to
    // read it by.
    if (entry == nullptr) return text + minus(proper) + ": not a code this engine answers.";
    text += minus(proper) + " (" + entry->name + "): " + plain(entry->meaning) + ".\nReturned by: " +
            plain(entry->returned_by) + ".";
    // This code covers many different requests and says nothing about which one failed, so the
    // whole list is given.
    if (proper == code::unsuitable_arrays) {
        text += "\nThe requests it answers:";
        for (const char* r : unsuitable_rows) text += "\n- " + plain(r);
    }
    if (detail == 0) return text;
    // The same detail value means different things for different operations, so without a name
    // only the row's general description can be given, with a hint at how to ask again.
    if (operation.empty())
        return text + "\nDetail: " + plain(entry->detail) +
               "; its meaning depends on the operation: __explain__(code, operation) names it.";
    // Only a nonzero detail with a named operation gets this far, so `explain_detail` need not
    // handle 0 or an empty name.
    return text + "\n" + explain_detail(detail, operation);
}
