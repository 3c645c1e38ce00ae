// The code catalogue's dunders: __explain__ (the text of a code) and __errors__ (the whole catalogue).
#pragma once
#include <nanobind/nanobind.h>

void register_error_catalogue(nanobind::module_& m);
