// The DLPack protocol of 显存数组: a state whose rows lie at a fixed stride shares its amplitudes.
#pragma once
#include <nanobind/nanobind.h>

#include "device/device_array.hpp"

namespace nb = nanobind;

// __dlpack__(*, stream=None, max_version=None, dl_device=None, copy=None): a capsule of the amplitudes as
// stored (index bits as the state's bit order places them), on the device that holds them, kept alive
// by the capsule. copy=True reads them into a new host array instead, which a row-table view allows too.
// BufferError for a work buffer, a state spread over processes, a row-table view without a copy, or another
// device.
nb::object export_dlpack(DeviceArray& array, nb::kwargs options);

// __dlpack_device__(): (device type, device number), (1, 0) on the cpu backend.
nb::tuple dlpack_device(const DeviceArray& array);
