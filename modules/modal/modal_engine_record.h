#pragma once
// The record plumbing the modal resonator records share ("multi_mode",
// "bowed_multi_mode", "fork"): a state behind the record header that holds
// a `kernel` taking three input signals and writing one output, the record
// made around it, the block callback and the sample-rate change; and the six
// state lines the two multi-mode engines have in common.
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "modules/modal/modal_engine_settings.h"

namespace qvn::modal {

template <class State>
void engine_process(t_module* m, int32_t frames) {
    const float* in1 = module_input_buffer(m, 1);
    const float* in2 = module_input_buffer(m, 2);
    const float* in3 = module_input_buffer(m, 3);
    float* out = module_output_buffer(m, 1);
    if (!in1 || !in2 || !in3 || !out || frames < 0) return;
    RecordState<State>(m).kernel.Process(in1, in2, in3, out, frames);
}

template <class State>
void engine_set_sample_rate(t_module* m, int32_t rate) {
    if (rate > 0) RecordState<State>(m).kernel.SetSampleRate(static_cast<float>(rate));
}

// A record of `Type` (kTypeKey, kInputs, kOutputs) with a new State behind
// its header, set up by `init(state)` (NewRecord's set-up: it may throw
// std::bad_alloc), the block callback and `callbacks` installed. Null, with
// a message, when memory runs out.
template <class Type, class State, class Init>
t_module* new_engine_record(const char* factory, const char* name, Init&& init, RecordCallbacks callbacks) {
    callbacks.process = engine_process<State>;
    return NewRecord<State>({.factory = factory,
                             .type_key = Type::kTypeKey,
                             .inputs = Type::kInputs,
                             .outputs = Type::kOutputs,
                             .name = name,
                             .callbacks = callbacks},
                            SetUp{std::forward<Init>(init)});
}

// What the multi-mode engines keep without using it.
struct EngineExtras {
    float amp_freq = 0.0f;
    float freq_dev = 0.2f;
};

// The lines damping, damp_freq, amp_freq, amplitude, modulation and
// freq_dev, keys padded to 12 (amp_freq to `amp_freq_width`).
template <class Kernel>
void save_engine_lines(std::ostream& out, const char* indent, const Kernel& k, const EngineExtras& extras,
                       int amp_freq_width) {
    constexpr int kWidth = 12;
    record_write_float(out, indent, "damping", kWidth, k.bank().first_damping());
    record_write_float(out, indent, "damp_freq", kWidth, k.bank().damp_freq());
    record_write_float(out, indent, "amp_freq", amp_freq_width, extras.amp_freq);
    record_write_float(out, indent, "amplitude", kWidth, k.amplitude());
    record_write_float(out, indent, "modulation", kWidth, k.modulation_depth());
    record_write_float(out, indent, "freq_dev", kWidth, extras.freq_dev);
}

// Takes one of those lines; false for any other key. "damping" gives every
// mode that damping; it and "damp_freq" ask for new coefficients.
template <class Kernel>
bool load_engine_line(Kernel& k, EngineExtras& extras, const std::string& key, float value) {
    if (key == "damping") {
        k.SetDamping(value);
        k.RequestRecompute();
    } else if (key == "damp_freq") {
        k.SetDampFreq(value);
        k.RequestRecompute();
    } else if (key == "amp_freq") {
        extras.amp_freq = value;
    } else if (key == "amplitude") {
        k.SetAmplitude(value);
    } else if (key == "modulation") {
        k.SetModulationDepth(value);
    } else if (key == "freq_dev") {
        extras.freq_dev = value;
    } else {
        return false;
    }
    return true;
}

}  // namespace qvn::modal
