// The processor check that module init runs before anything else.
#pragma once

// Throws std::runtime_error (ImportError at import) when the processor lacks an instruction-set extension
// the kernels were compiled for; does nothing on builds for the building machine or for other processors.
void require_host_isa();
