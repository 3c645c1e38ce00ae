// The one SamplingState of the loaded module.
#include "measure/sampling_state.hpp"

SamplingState& sampling_state() {
    static SamplingState state;
    return state;
}
