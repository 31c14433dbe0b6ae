/*
 * Drives a two-segment envelope, a delay followed by a fade, one step per sample and multiplies
 * signals by the result. Both module types keep their times in parameters and pass them to the
 * envelope when these change, so the audio loops only read the gate and step the gain.
 */
#include "modules/modulation/direct_delay_fade_envelope.h"

#include <algorithm>

namespace qvn::modulation {

// The order matters: segment 0 must be the delay and segment 1 the fade, since the setters address
// them by index. SetFade comes last because it needs both the segment and the sample rate.
void DelayFadeGain::Init(float sample_rate) {
    envelope_.sample_rate = sample_rate;
    envelope_.test_sample_rate = sample_rate;
    envelope_.AddSegment(0.0f, 0.0f, 0, false);  // the delay, at 0
    envelope_.AddSegment(1.0f, 0.0f, 0, true);   // the fade, held at 1
    // Every rising gate starts again from 0, at once.
    envelope_.start_level = 0.0f;
    envelope_.retrigger = true;
    envelope_.retrigger_time = 0.0f;
    SetFade(0.0f);
}

void DelayFadeGain::SetFade(float seconds) noexcept {
    // A fade counts only if it lasts at least one sample: at 48000 Hz, 0.001 s gives 48 and fades,
    // while 0.00001 s gives 0.48 and does not.
    envelope_.SetSegmentTime(1, seconds);
    // A fade runs to its end whatever the gate does; without one a release freezes the gain.
    const bool fades = envelope_.sample_rate * seconds >= 1.0f;
    envelope_.free_run = fades;
    envelope_.hold_at_end = !fades;
}

// ---- DirectDelayFadeEnvelope ----

void DirectDelayFadeEnvelope::Declare(std::istream&) {
    gain_.Init(static_cast<float>(GetSampleRate()));
    delay_.Init(1, 0.0f, kUnboundedParameter, 0.0f, "Delay");
    fade_.Init(2, 0.0f, kUnboundedParameter, 0.0f, "Fade");
    RegisterParameter(&delay_, 0);
    RegisterParameter(&fade_, 0);
}

void DirectDelayFadeEnvelope::ParameterChanged(int param_id, int) {
    if (param_id == 1) gain_.SetDelay(delay_.value);
    if (param_id == 2) gain_.SetFade(fade_.value);
}

void DirectDelayFadeEnvelope::Reset() {
    StandardModule::Reset();
    gain_.Reset();
}

void DirectDelayFadeEnvelope::Process(uint32_t frames) {
    const float* gate = GetInput(1);
    float* out = IsOutputConnected(1) ? GetOutput(1) : nullptr;
    float* gains = out ? out : scratch_;
    // scratch_ holds kChunkFrames values, so a longer request is cut to that length.
    frames = std::min<uint32_t>(frames, kChunkFrames);
    // The gain is stepped even when output 1 is not wired, because the other paths need it. A
    // missing gate counts as low.
    for (uint32_t i = 0; i < frames; ++i) gains[i] = gain_.Step(gate && gate[i] > 0.5f);
    for (int k = 2; k <= kInputs; ++k) {
        if (!IsInputConnected(k) || !IsOutputConnected(k)) continue;
        const float* in = GetInput(k);
        float* path = GetOutput(k);
        if (!in || !path) continue;
        for (uint32_t i = 0; i < frames; ++i) path[i] = gains[i] * in[i];
    }
}

// ---- CombinedDelayFadeEnvelope ----

void CombinedDelayFadeEnvelope::Declare(std::istream&) {
    gain_.Init(static_cast<float>(GetSampleRate()));
    time_.Init(1, 0.0f, kUnboundedParameter, 0.0f, "Time");
    RegisterParameter(&time_, 0);
}

// A Time of 2 s gives 1 s at 0 and then a 1 s fade.
void CombinedDelayFadeEnvelope::ParameterChanged(int param_id, int) {
    if (param_id != 1) return;
    gain_.SetDelay(time_.value * 0.5f);
    gain_.SetFade(time_.value * 0.5f);
}

void CombinedDelayFadeEnvelope::Reset() {
    StandardModule::Reset();
    gain_.Reset();
}

void CombinedDelayFadeEnvelope::Process(uint32_t frames) {
    const float* gate = GetInput(1);
    const float* in = GetInput(2);
    float* out = GetOutput(1);
    if (!out) return;
    for (uint32_t i = 0; i < frames; ++i) {
        const float g = gain_.Step(gate && gate[i] > 0.5f);
        // The envelope has already stepped, so a missing input gives silence without stopping its
        // timing.
        out[i] = in ? g * in[i] : 0.0f;
    }
}

t_module* create_direct_delay_fade_envelope(const char* construction) {
    return create_standard_module<DirectDelayFadeEnvelope>(construction);
}
t_module* create_combined_delay_fade_envelope(const char* construction) {
    return create_standard_module<CombinedDelayFadeEnvelope>(construction);
}

}  // namespace qvn::modulation
