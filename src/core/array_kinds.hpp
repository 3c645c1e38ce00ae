// Element-type tags of device views and the kinds of device arrays (states, batches, work buffers).
#pragma once
#include <cstdint>

enum DtypeCode : int32_t { dtype_uint8 = 2, dtype_uint32 = 8, dtype_float64 = 12, dtype_complex64 = 14,
                           dtype_complex128 = 15 };

enum ArrayKind : int32_t { kind_fresh = 0, kind_vector = 1, kind_batch = 2, kind_work = 3 };
