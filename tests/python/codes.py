"""The engine's error codes and detail values by name, as src/core/error_code.hpp names them (the module
itself exposes only the decoders 错码, 误码 and 输入错误); test_codes.py checks the two agree."""


class Code:  # code:: in C++
    ok = 0
    shots_overflow = -9
    allocation_refused = -10
    grid_impossible = -11
    prefix_table_too_large = -12
    bad_value = -100
    bad_array = -101
    not_host_memory = -102
    length_mismatch = -103
    repeated_entry = -104
    equal_basis_states = -105
    missing_partner = -106
    excluded_together = -107
    empty_qubits = -108
    unsuitable_arrays = -1000
    not_normalisable = -1001
    histogram_too_large = -1002
    processes_disagree = -1003
    interrupted = -1004  # raised as the interrupt, never answered
    call_within_call = -1005
    internal = -10000
    unsupported_conversion = -10001


def error_with_detail(c, detail):
    """-((detail << 16) | -c) for a negative code and a nonzero detail; otherwise the code unchanged."""
    return -((detail << 16) | -c) if c < 0 and detail != 0 else c


class Detail:  # error_detail:: in C++
    """Detail values of input errors; k is the length of a list gate's qubit list."""
    optional_input = staticmethod(lambda n: n)
    control_values = staticmethod(lambda k: k - 1)
    pattern = staticmethod(lambda k: k)
    basis_a = staticmethod(lambda k: 1000 + k)
    basis_b = staticmethod(lambda k: 2000 + k)
    pauli_string = staticmethod(lambda k: k + 1)
    coefficients = staticmethod(lambda k: k)
    equal_bases = staticmethod(lambda a_given: 1004 if a_given else 2004)
    amplitudes = staticmethod(lambda k: k)
