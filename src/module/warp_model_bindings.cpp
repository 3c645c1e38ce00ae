// C_cuda.__warp_model__(): the warp model's figures of the launches since the last call, one dict a launch.
#include "module/warp_model_bindings.hpp"

#include <nanobind/stl/string.h>

#include "platform/cpu/warp_model.hpp"

namespace nb = nanobind;

namespace {

nb::list take_warp_figures() {
    nb::list out;
    for (const rt::cpu::warp::LaunchFigures& f : rt::cpu::warp::take_figures()) {
        nb::dict d;
        d["kernel"] = f.kernel;
        d["blocks"] = f.blocks;
        d["threads"] = f.threads;
        d["sampled"] = f.sampled;
        d["accesses"] = f.accesses;
        d["global_instructions"] = f.global_instructions;
        d["requested_bytes"] = f.requested_bytes;
        d["sectors"] = f.sectors;
        d["shared_instructions"] = f.shared_instructions;
        d["wavefronts"] = f.wavefronts;
        d["min_wavefronts"] = f.min_wavefronts;
        d["shared_bytes"] = f.shared_bytes;
        d["lane_slots"] = f.lane_slots;
        d["lane_instructions"] = f.lane_instructions;
        d["uniform_sectors"] = f.uniform_sectors;
        d["flops"] = f.flops;
        d["conversions"] = f.conversions;
        d["scale"] = f.scale;
        out.append(d);
    }
    return out;
}

}  // namespace

void register_warp_model(nb::module_& m) {
    m.def("__warp_model__", &take_warp_figures, nb::sig("def __warp_model__() -> list[dict[str, int | float | str]]"),
          "The warp model's figures of each launch since the last call (then forgotten), in launch order.");
}
