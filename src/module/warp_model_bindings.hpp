// C_cuda.__warp_model__() in the warp-model build (registered by module.cpp in that build only).
#pragma once
#include <nanobind/nanobind.h>

void register_warp_model(nanobind::module_& m);
