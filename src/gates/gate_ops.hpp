// The operations of the gate families on plain C++ arguments: each maps its qubits with the state's bit
// order, forms its matrices or phases from the angles, and runs the kernels of its shape.
#pragma once
#include "core/error_code.hpp"
#include "device/device_array.hpp"
#include "gates/gate_args.hpp"
#include "gates/gate_types.hpp"
#include "gates/tile_update.hpp"

// With a recorder, the operation records its steps there instead of running them (gates/tile_update.hpp).
using GateOperation = ErrorCode (*)(const GateConstants&, DeviceArray& state, const DeviceArray& work,
                                    const GateArgs&, TileRecorder* record);

namespace gate_ops {

#define GATE_OPERATION(name) \
    ErrorCode name(const GateConstants&, DeviceArray&, const DeviceArray&, const GateArgs&, TileRecorder*)
GATE_OPERATION(identity);
// One target (q[0]).
GATE_OPERATION(fixed_matrix);
GATE_OPERATION(fixed_phase);
GATE_OPERATION(rotation);
GATE_OPERATION(rz);
GATE_OPERATION(phase);
GATE_OPERATION(u);
GATE_OPERATION(given_matrix);
// Pairs (q[0], q[1]); a control value v means the control shows v and the target is acted on.
GATE_OPERATION(controlled_fixed_matrix);
GATE_OPERATION(controlled_fixed_phase);
GATE_OPERATION(controlled_rotation);
GATE_OPERATION(controlled_phase);
GATE_OPERATION(controlled_u);
GATE_OPERATION(controlled_given_matrix);
GATE_OPERATION(swap);
GATE_OPERATION(rzz);
GATE_OPERATION(rxx);
GATE_OPERATION(ryy);
GATE_OPERATION(subspace_rotation);
GATE_OPERATION(subspace_u);
GATE_OPERATION(subspace_given_matrix);
// Triples (q[0], q[1], q[2]).
GATE_OPERATION(ccx);
GATE_OPERATION(ccz);
GATE_OPERATION(ccp);
GATE_OPERATION(cswap);
// A list of k qubits (q[0]).
GATE_OPERATION(multi_controlled_x);
GATE_OPERATION(multi_controlled_z);
GATE_OPERATION(multi_controlled_phase);
GATE_OPERATION(list_subspace_rotation);
GATE_OPERATION(list_subspace_u);
GATE_OPERATION(list_subspace_given_matrix);
// No tile form: these run only without a recorder.
GATE_OPERATION(pauli_rotation);
GATE_OPERATION(arbitrary_diagonal);
GATE_OPERATION(arbitrary_unitary);
#undef GATE_OPERATION

}  // namespace gate_ops
