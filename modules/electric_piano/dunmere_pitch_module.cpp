#include "modules/electric_piano/dunmere_pitch_module.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <stdexcept>

#include "modular/midi_event.h"
#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

namespace {

constexpr float kSemitone = 0.083333336f;

}  // namespace

// ---- dunmere_pitch_module ----------------------------------------------------------------

void DunmerePitchModule::Declare(std::istream&) {
    envelope_.sample_rate = static_cast<float>(sample_rate_);
    envelope_.test_sample_rate = static_cast<float>(sample_rate_);
    envelope_.AddSegment(1.0f, 0.0f, 0, false);
    envelope_.AddSegment(0.0f, 0.5f, SegmentEnvelope::kExponentialCurve, false);
    envelope_.Reset();
    env_amount_.Init(1, -1.0f, 1.0f, 0.0f, "pitch_env_amount", 22);
    env_amount_mod_.Init(2, -1.0f, 1.0f, 0.0f, "pitch_env_amount_mod", 22);
    env_time_.Init(3, 0.001f, 10.0f, 0.5f, "pitch_env_time", 14);
    fine_tune_.Init(4, -0.5f, 0.5f, 0.0f, "fine_tune", 22);
    transpose_.Init(5, -48.0f, 48.0f, 0.0f, "transpose", 22);
    RegisterParameter(&env_amount_, 0);
    RegisterParameter(&env_amount_mod_, 0);
    RegisterParameter(&env_time_, 0);
    RegisterParameter(&fine_tune_, 0);
    RegisterParameter(&transpose_, 0);
}

void DunmerePitchModule::ParameterChanged(int param_id, int) {
    switch (param_id) {
        case 1: envelope_.SetSegmentLevel(0, std::fabs(env_amount_.InternalValue())); break;
        case 2: envelope_.SetSegmentLevelSensitivity(0, env_amount_mod_.InternalValue()); break;
        case 3: envelope_.SetSegmentTime(1, env_time_.InternalValue()); break;
        default: break;
    }
}

void DunmerePitchModule::Reset() { envelope_.Reset(); }

void DunmerePitchModule::Process(uint32_t frames) {
    const float* gate = GetInput(1);
    const float* pitch = GetInput(2);
    const float* offset = GetInput(3);
    const float* depth = GetInput(4);
    float* out = GetOutput(1);
    if (!gate || !pitch || !offset || !depth || !out) return;
    const float b = (transpose_.InternalValue() + fine_tune_.InternalValue()) * kSemitone;
    const float a = env_amount_.InternalValue();
    if (a == 0.0f) {
        for (uint32_t t = 0; t < frames; ++t) out[t] = pitch[t] + b + offset[t];
        return;
    }
    const float sign = a > 0.0f ? 1.0f : -1.0f;
    for (uint32_t t = 0; t < frames; ++t) {
        const float e = envelope_.SetGate(gate[t] > 0.5f, depth[t], 0.0f, 1);
        out[t] = (pitch[t] + b + offset[t]) + sign * e;
    }
}

// ---- scaler_module ----------------------------------------------------------------------------

void ScalerModule::Declare(std::istream& in) {
    float offset = 0.0f, scale = 0.0f;
    // The instance name follows the two numbers, so a missing number fails here.
    if (!(in >> offset >> scale)) throw std::invalid_argument("ScalerModule::Declare: expected offset and scale");
    offset_ = offset;
    scale_ = scale;
}

void ScalerModule::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (!in || !out) return;
    for (uint32_t t = 0; t < frames; ++t) out[t] = (in[t] + offset_) * scale_;
}

// ---- dunmere_midi_modulation_source ------------------------------------------------------------

void DunmereMidiModulationSource::Declare(std::istream&) {
    for (int k = 0; k < 3; ++k) {
        raw_[k] = 0;
        value_[k] = 0.0f;
        filled_[k] = 0;
    }
    SetInputEvents(1);
}

void DunmereMidiModulationSource::Process(uint32_t frames) {
    float* out[3] = {GetOutput(1), GetOutput(2), GetOutput(3)};
    if (!out[0] || !out[1] || !out[2]) return;
    uint32_t p[3] = {0, 0, 0};
    bool changed[3] = {false, false, false};
    const auto change = [&](int k, uint32_t frame, int32_t raw, float value) {
        if (raw == raw_[k]) return;
        if (frame > p[k]) std::fill(out[k] + p[k], out[k] + frame, value_[k]);
        raw_[k] = raw;
        value_[k] = value;
        p[k] = std::max(p[k], frame);
        changed[k] = true;
    };
    if (const MidiEventList* events = GetInputEvents(1)) {
        for (uint64_t i = 0; i < events->Count(); ++i) {
            const MidiEvent& e = events->GetConst(i);
            if (e.frame_offset >= frames) break;
            const int status = e.status & 0xF0;
            if (status == 0xE0) {
                change(0, e.frame_offset, e.data2 * 128 + e.data1 - 8192, PitchBendValue(e.data1, e.data2));
            } else if (status == 0xB0 && e.data1 == 1) {
                change(1, e.frame_offset, e.data2, static_cast<float>(e.data2) * 0.007874016f);
            } else if (status == 0xD0) {
                change(2, e.frame_offset, e.data1, static_cast<float>(e.data1) * 0.007874016f);
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        if (!changed[k] && filled_[k] >= frames) continue;
        std::fill(out[k] + p[k], out[k] + frames, value_[k]);
        filled_[k] = p[k] == 0 ? frames : 0;
    }
}

// ---- one_sample_pitch_wheel_source --------------------------------------------------------------

void OneSamplePitchWheelSource::Declare(std::istream&) {
    range_.Init(1, -kUnboundedParameter, kUnboundedParameter, 1.0f, "PitchBendRange");
    RegisterParameter(&range_, 0);
    last_bend_ = 0.0f;
    EnableIdleProcessing(true);
    SetInputEvents(1);
}

void OneSamplePitchWheelSource::Reset() {
    StandardModule::Reset();
    last_bend_ = 0.0f;
}

void OneSamplePitchWheelSource::Process(uint32_t frames) {
    float* out = GetOutput(1);
    if (!out || frames == 0) return;
    const float scale = kSemitone * range_.value;
    out[0] = last_bend_ * scale;
    if (const MidiEventList* events = GetInputEvents(1)) {
        for (uint64_t i = 0; i < events->Count(); ++i) {
            const MidiEvent& e = events->GetConst(i);
            if (e.frame_offset >= frames) break;
            if ((e.status & 0xF0) != 0xE0) continue;
            const float b = PitchBendValue(e.data1, e.data2);
            if (e.frame_offset == 0) out[0] = b * scale;
            last_bend_ = b;
        }
    }
}

// ---- repeating_gate_signal ---------------------------------------------------------------------

void RepeatingGateSignal::Declare(std::istream&) {
    written_ = 0;
    EnableIdleProcessing(true);
}

void RepeatingGateSignal::Process(uint32_t frames) {
    float* out = GetOutput(1);
    if (!out || frames == 0) return;
    if (out[0] != 1.0f) {  // the buffer was not ours to trust: write it whole
        out[0] = 1.0f;
        written_ = 0;
    }
    const uint32_t start = std::max<uint32_t>(written_, 1);
    if (frames > start) {
        std::fill(out + start, out + frames, 0.0f);
        written_ = frames;
    }
}

}  // namespace qvn::electric_piano

t_module* create_dunmere_pitch_module(const char* construction) {
    return create_standard_module<qvn::electric_piano::DunmerePitchModule>(construction);
}
t_module* create_scaler_module(const char* construction) {
    return create_standard_module<qvn::electric_piano::ScalerModule>(construction);
}
t_module* create_dunmere_midi_modulation_source(const char* construction) {
    return create_standard_module<qvn::electric_piano::DunmereMidiModulationSource>(construction);
}
t_module* create_one_sample_pitch_wheel_source(const char* construction) {
    return create_standard_module<qvn::electric_piano::OneSamplePitchWheelSource>(construction);
}
t_module* create_repeating_gate_signal(const char* construction) {
    return create_standard_module<qvn::electric_piano::RepeatingGateSignal>(construction);
}
