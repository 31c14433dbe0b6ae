/*
 * Scales six control signals around their midpoint of 0.5 by one shared amount. Evaluate works
 * that amount out from the parameter or the keyswitch and keeps it in amount_; it runs when either
 * changes, so the sample loop has a plain multiplication. Process applies keyswitch events between
 * samples, so a switch takes effect at its own frame.
 */
#include "modules/chords/plektor_tone_modulation_amount.h"

#include "modular/midi_event.h"
#include "modules/chords/dsp/keyswitch_notes.h"

namespace qvn::chords {

namespace {
constexpr int kAmountKeyswitch = 3;
constexpr float kKeyswitchAmount = 0.6f;
}  // namespace

void PlektorZBToneModulationAmount::Declare(std::istream&) {
    keyswitch_.fill(0);
    amount_ = 0.0f;
    modulation_amount_.Init(kModulationAmount, -1.0f, 1.0f, 0.0f, "modulation_amount", param_display::kPercent);
    RegisterParameter(&modulation_amount_, 0);
    SetInputEvents(1);
}

void PlektorZBToneModulationAmount::Evaluate() {
    // The doubling makes up for inputs that swing 0.5 either way: input 1.0 at amount 0.4 gives
    // 0.5 * 0.8 = 0.4. The held keyswitch gives 0.5 * 0.6 = 0.3.
    amount_ = keyswitch_[kAmountKeyswitch] ? kKeyswitchAmount : 2.0f * modulation_amount_.GetInternalValue();
}

void PlektorZBToneModulationAmount::ParameterChanged(int param_id, int) {
    if (param_id == kModulationAmount) Evaluate();
}

void PlektorZBToneModulationAmount::Process(uint32_t frames) {
    const MidiEventList* events = GetInputEvents(1);
    const float* in[6];
    float* out[6];
    for (int k = 0; k < 6; ++k) {
        in[k] = GetInput(k + 2);
        out[k] = GetOutput(k + 1);
        if (!in[k] || !out[k]) return;
    }
    const uint64_t count = events ? events->Count() : 0;
    uint64_t next = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        for (; next < count && events->GetConst(next).frame_offset <= i; ++next) {
            const int changed = update_keyswitch_state(keyswitch_, events->GetConst(next));
            if (changed == kAmountKeyswitch || changed == kKeyswitchSeveralCleared) Evaluate();
        }
        for (int k = 0; k < 6; ++k) out[k][i] = (in[k][i] - 0.5f) * amount_;
    }
}

}  // namespace qvn::chords

t_module* create_plektor_tone_modulation_amount(const char* construction) {
    return create_standard_module<qvn::chords::PlektorZBToneModulationAmount>(construction);
}
