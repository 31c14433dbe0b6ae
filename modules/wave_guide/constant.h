#pragma once
// `constant`: a generator without inputs whose one output holds a fixed
// value, taken from the construction text "rate block value name". It
// refills its buffer only when the buffer no longer holds the value or the
// block is longer than what it filled before, so an idle constant costs one
// comparison per block. No parameters; its state block has an empty body.
#include <cstdint>

struct t_module;

t_module* create_constant(const char* construction);

namespace qvn::wave_guide {

struct ConstantState {
    float sample_rate;     // stored, never used
    float value;
    int32_t filled_count;  // leading samples of the output buffer known to hold the value
};

}  // namespace qvn::wave_guide
