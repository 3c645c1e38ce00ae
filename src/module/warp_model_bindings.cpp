// C_cuda.__warp_model__(): the warp model's figures of the launches since the last call, one dict a launch.
#include "module/warp_model_bindings.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <optional>

#include "platform/cpu/warp_model.hpp"

namespace nb = nanobind;

namespace {

// Hands the collected launch figures to Python as a list of dicts, one per launch, and can switch
// the dry run on or off in the same call. The keys repeat the field names, so a renamed field
// needs its key changed by hand.
nb::list take_warp_figures(std::optional<bool> dry_run) {
    if (dry_run) rt::cpu::warp::set_dry_run(*dry_run);
    nb::list out;
    for (const rt::cpu::warp::LaunchFigures& f : rt::cpu::warp::take_figures()) {
        // A new dict for each launch; one shared dict would make all list entries show the last
        // launch.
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
    // The default None reads the figures without touching the dry run. The signature is written
    // out because nb::list would appear as a bare list, without its element types.
    m.def("__warp_model__", &take_warp_figures, nb::arg("dry_run") = nb::none(),
          nb::sig("def __warp_model__(dry_run: bool | None = None) -> list[dict[str, int | float | str]]"),
          "The warp model's figures of each launch since the last call (then forgotten), in launch order.\n"
          "dry_run=True: from now on launches run only the blocks the model samples and memsets do nothing, so\n"
          "that a large state costs only the memory sampled (results are not computed); False ends it.");
}
