// Compiled for the baseline instruction set, like the rest of the module: it must run on any processor.
#include "module/host_isa.hpp"

#include <stdexcept>
#include <string>

void require_host_isa() {
#if defined(C_CUDA_HOST_ISA) && (defined(__x86_64__) || defined(__i386__))
    // x86-64-v3 beyond v2; movbe and lzcnt come with every processor that has the rest.
    struct Feature {
        const char* name;
        bool present;
    };
    __builtin_cpu_init();
    const Feature features[] = {
        {"avx", bool(__builtin_cpu_supports("avx"))},   {"avx2", bool(__builtin_cpu_supports("avx2"))},
        {"fma", bool(__builtin_cpu_supports("fma"))},   {"bmi", bool(__builtin_cpu_supports("bmi"))},
        {"bmi2", bool(__builtin_cpu_supports("bmi2"))},
    };
    std::string missing;
    for (const Feature& f : features) {
        if (!f.present) missing += std::string(missing.empty() ? "" : ", ") + f.name;
    }
    if (!missing.empty()) {
        throw std::runtime_error(
            "C_cuda was built for " C_CUDA_HOST_ISA " processors (AVX2 and FMA) and this processor lacks: " +
            missing + ". Build it from source for this machine: pip install . -Ccmake.define.C_CUDA_NATIVE=ON");
    }
#endif
}
