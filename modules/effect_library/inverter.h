/*
 * Declares the one-input, one-output record type and the factory that builds it from text.
 */
#pragma once
// "inverter": output = −input.
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
struct InverterType {
    static constexpr const char* kTypeKey = "inverter";
    static constexpr int32_t kInputs = 1, kOutputs = 1;
};
}  // namespace qvn::effect_library

t_module* create_inverter(const char* construction);
