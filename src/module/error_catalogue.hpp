// The catalogue of result codes: every engine code and runtime number with its name and text, and what a
// detail value means per operation. `__explain__` reads it, and docs/errors.md is rendered from it
// (tools/errors_page.py, through `__errors__`).
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "core/error_code.hpp"

struct CodeEntry {
    ErrorCode code;
    const char* name;
    const char* meaning;
    const char* returned_by;  // markdown
    const char* detail;       // markdown: what the detail is, in general
};

struct RuntimeEntry {
    int number;
    const char* name;
    const char* when;
};

// One span of detail values of a row: d in [from, to] means `text` with "{}" read as d - offset.
struct DetailCase {
    int64_t from, to, offset;
    const char* text;
};

struct GateRange {
    int lo, hi;
};

// What the detail of an input error means for some operations: functions by name, gates by ID range.
struct DetailRow {
    const char* label;       // markdown, the page's first column
    const char* form;        // markdown, how the values are written
    const char* meaning;     // markdown
    const char* functions;   // names separated by spaces (the gate functions when `gates` is not empty)
    std::span<const GateRange> gates;
    std::span<const DetailCase> cases;
};

std::span<const CodeEntry> engine_codes();
std::span<const RuntimeEntry> runtime_numbers();
std::span<const DetailRow> detail_rows();
std::span<const char* const> unsuitable_requests();  // markdown bullets: the requests -1000 answers

// Text of a code (and of its detail when the operation is named: a function name, a gate's name, or
// a gate ID as a decimal string).
std::string explain_code(int64_t code, const std::string& operation);
