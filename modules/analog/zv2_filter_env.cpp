/*
 * Produces a velocity-scaled decay by running a rising envelope from 0 to 1 and inverting it, so a
 * restart at level 0 is an immediate jump to the peak. Process derives a clean on/off gate from
 * input 1 for each frame, latches the peak when a note begins, and feeds the gate to the envelope.
 * It also notes whether the whole block was zero, which Accepts combines with the envelope's state
 * to answer the idle query.
 */
#include "modules/analog/zv2_filter_env.h"

#include <algorithm>

#include "modular/dsp/fast_exp2.h"
#include "modules/analog/analog_records.h"

namespace qvn::analog {

namespace {

constexpr float kUnlimited = 1.7e38f;
constexpr float kGateThreshold = 0.1f;
constexpr float kLegatoHold = 0.95f;

}  // namespace

void Zentrova2FilterEnv::Declare(std::istream&) {
    silent_ = false;
    peak_ = 1.0f;
    gate_memory_ = 0.0f;
    envelope_.sample_rate = static_cast<float>(GetSampleRate());
    envelope_.test_sample_rate = envelope_.sample_rate;
    envelope_.AddSegment(1.0f, 1.0f, SegmentEnvelope::kExponentialCurve, true);  // the decay, held
    envelope_.AddSegment(1.0f, 1.0f, 0, false);                                  // the release, at 1
    // Every new note starts again from 0 at once.
    envelope_.start_level = 0.0f;
    // Without an instant restart at 0, a new note would begin partway down the decay left by the
    // last one.
    envelope_.retrigger = true;
    envelope_.retrigger_time = 0.0f;
    decay_.Init(1, -kUnlimited, kUnlimited, 1.0f, "decay");
    release_.Init(2, -kUnlimited, kUnlimited, 0.1f, "release");
    amp_mod_.Init(3, -kUnlimited, kUnlimited, 0.0f, "amp_mod");
    legato_.Init(4, -kUnlimited, kUnlimited, 0.0f, "legato");
    for (DirectParameter* p : {&decay_, &release_, &amp_mod_, &legato_}) RegisterParameter(p, 0);
}

void Zentrova2FilterEnv::ParameterChanged(int param_id, int) {
    if (param_id == 1) envelope_.SetSegmentTime(0, decay_.value);
    if (param_id == 2) envelope_.SetSegmentTime(1, release_.value);
}

void Zentrova2FilterEnv::Process(uint32_t frames) {
    const float* gate_in = GetInput(1);
    const float* velocity = GetInput(2);
    float* out = GetOutput(1);
    float* gate_out = GetOutput(2);
    const bool legato = legato_.value > 0.0f;
    bool silent = true;
    for (uint32_t i = 0; i < frames; ++i) {
        float x = gate_in ? gate_in[i] : 0.0f;
        const float d = (velocity ? velocity[i] : 0.5f) - 0.5f;
        bool gate = false;
        // The memory shrinks by 0.95 per frame once the input falls to 0. A full gate leaves 0.95,
        // so gap frame j gives 0.95^(j+1), which first drops below 0.1 at j = 44 and ends the
        // note.
        if (legato) x = kLegatoHold * std::min(x + gate_memory_, 1.0f);
        if (legato && x < kGateThreshold) {
            gate_memory_ = 0.0f;
        } else {
            gate = x > kGateThreshold;
            // The peak is fixed at the onset, so later velocity or amp_mod changes wait for the
            // next note. With amp_mod 2, velocity 1 gives 2^(2 x 0.5) = 2.
            if (gate && gate_memory_ <= kGateThreshold) peak_ = fast_exp2(amp_mod_.value * d);  // a new note
            gate_memory_ = x;
        }
        const float value = envelope_.SetGate(gate, d, d, 1);
        const float y = (1.0f - value) * peak_;
        silent = silent && y == 0.0f;
        if (out) out[i] = y;
        if (gate_out) gate_out[i] = gate ? 1.0f : 0.0f;
    }
    silent_ = silent;
}

void Zentrova2FilterEnv::Reset() {
    StandardModule::Reset();
    envelope_.Reset();
    // After a reset, idle is not reported until a processed block has proved silent.
    silent_ = false;
}

int Zentrova2FilterEnv::Accepts(int kind) {
    return kind == kIdleQuery && envelope_.current_index() < 0 && silent_ ? 1 : 0;
}

t_module* create_zv2_filter_env(const char* construction) {
    return create_standard_module<Zentrova2FilterEnv>(construction);
}

}  // namespace qvn::analog
