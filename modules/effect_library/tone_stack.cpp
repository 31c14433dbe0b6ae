/*
 * Builds two module types on one pattern: a state struct holding a kernel and its parameters, and
 * callbacks that reach it through S. Creation initialises the kernel with the sample rate, then
 * sets up and registers the parameters. After that a parameter change only marks the kernel, and
 * the next block that runs it reads the current values and passes them in with the audio. While
 * on_off is 0 the input is copied and the kernel is not called.
 */
#include "modules/effect_library/tone_stack.h"

#include <algorithm>

#include "modular/record_install.h"
#include "modules/effect_library/dsp/gtr_amp.h"
#include "modules/effect_library/dsp/tone_stack.h"
#include "modules/effect_library/library_record.h"
#include "parameters/parameter_t.h"

namespace qvn::effect_library {
namespace {

using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;

enum : int32_t { kOnOff = 65535, kFrequency = 1, kHighpass = 12, kDry = 24, kToneOn = 46, kSpeakerLow = 40,
                 kSpeakerHigh = 42, kSpeakerQ = 44, kSpeakerOn = 48, kGainDb = 30 };

// The settings both types share, in their registration order.
struct StackParameters {
    IntParameter on_off;
    Exponential frequency, highpass;
    Linear dry;

    // Registration hands out the addresses of these members, so the state must stay in place for
    // as long as the module uses them.
    void Register(t_module* m) {
        on_off.Init(kOnOff, 0.0f, 1.0f, 1.0f, "on_off", param_display::kOffOn);
        frequency.Init(kFrequency, 2000.0f, 1.25f, 50.0f, "frequency_int", param_display::kPlain);
        highpass.Init(kHighpass, 0.0514f, 0.63f, 0.18f, "highpass_amp", param_display::kPlain);
        dry.Init(kDry, -0.01f, 0.07f, 0.03f, "dry_amp", param_display::kPlain);
        for (Parameter* p : {static_cast<Parameter*>(&on_off), static_cast<Parameter*>(&frequency),
                             static_cast<Parameter*>(&highpass), static_cast<Parameter*>(&dry)})
            module_register_parameter(m, p, 0);
    }
    // Off: a copy of the input; true when the block was handled.
    bool Bypass(const MonoPorts& p, int32_t frames) const {
        // Unusable ports also count as handled, so the caller returns before either buffer is
        // touched.
        if (!p.ok) return true;
        if (on_off.OldSchoolIntValue() != 0) return false;
        std::copy(p.in, p.in + frames, p.out);
        return true;
    }
};

struct StackState {
    ToneStack kernel;
    StackParameters p;
};

// The shared settings sit in p here as in StackState, so Register and Bypass serve both types
// unchanged.
struct AmpState {
    GtrAmp kernel;
    StackParameters p;
    IntParameter tone_on, speaker_on;
    Exponential speaker_low, speaker_high, speaker_q;
    Linear gain_db;
};

// State must be the type the record was created with: StackState for create_tone_stack, AmpState
// for create_gtr_amp. Nothing here checks the match.
template <class State>
State& S(t_module* m) noexcept {
    return qvn::RecordState<State>(m);
}

void StackProcess(t_module* m, int32_t frames) {
    StackState& s = S<StackState>(m);
    const MonoPorts ports = MonoPortsOf(m, frames);
    if (s.p.Bypass(ports, frames)) return;
    // The values are read once per block, so a change made between two blocks reaches the kernel
    // with the next one.
    s.kernel.Process(ports.in, ports.out, frames, {s.p.frequency.InternalValue(), s.p.highpass.InternalValue(),
                                       s.p.dry.InternalValue()});
}

// The parameter id is ignored, because Process passes the full set of values anyway. Only a state
// load passes true to MarkChanged; a message passes false.
void StackChanged(t_module* m, int32_t, int32_t cause) {
    S<StackState>(m).kernel.MarkChanged(cause == PARAM_CHANGED_LOADED);
}

void StackReset(t_module* m) { S<StackState>(m).kernel.TickNow(); }

void AmpProcess(t_module* m, int32_t frames) {
    AmpState& s = S<AmpState>(m);
    const MonoPorts ports = MonoPortsOf(m, frames);
    if (s.p.Bypass(ports, frames)) return;
    // Filled by position, so the order must follow the declaration of GtrAmp::Settings. Swapping
    // two of the floats would still compile.
    const GtrAmp::Settings settings{s.p.frequency.InternalValue(), s.p.highpass.InternalValue(),
                                    s.p.dry.InternalValue(),       s.speaker_low.InternalValue(),
                                    s.speaker_high.InternalValue(), s.speaker_q.InternalValue(),
                                    s.gain_db.InternalValue(),     s.tone_on.OldSchoolIntValue(),
                                    s.speaker_on.OldSchoolIntValue()};
    s.kernel.Process(ports.in, ports.out, frames, settings);
}

void AmpChanged(t_module* m, int32_t, int32_t cause) {
    S<AmpState>(m).kernel.MarkChanged(cause == PARAM_CHANGED_LOADED);
}

void AmpReset(t_module* m) { S<AmpState>(m).kernel.Reset(); }

}  // namespace

const ToneStack& ToneStackOf(t_module* m) noexcept { return S<StackState>(m).kernel; }
const GtrAmp& GtrAmpOf(t_module* m) noexcept { return S<AmpState>(m).kernel; }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_tone_stack(const char* construction) {
    t_module* m = NewLibraryRecord<ToneStackType, StackState>(
        "create_tone_stack", construction,
        {.process = StackProcess, .reset = StackReset, .parameter_changed = StackChanged},
        [](StackState& s, float rate) { s.kernel.Init(rate); });
    // Without a record there is no state to hold the parameters, so the null goes back to the
    // caller.
    if (!m) return nullptr;
    S<StackState>(m).p.Register(m);
    return m;
}

t_module* create_gtr_amp(const char* construction) {
    t_module* m = NewLibraryRecord<GtrAmpType, AmpState>(
        "create_gtr_amp", construction, {.process = AmpProcess, .reset = AmpReset, .parameter_changed = AmpChanged},
        [](AmpState& s, float rate) { s.kernel.Init(rate); });
    if (!m) return nullptr;
    AmpState& s = S<AmpState>(m);
    // The four shared parameters are registered first, then the six that only this type has.
    s.p.Register(m);
    s.tone_on.Init(kToneOn, 0.0f, 1.0f, 1.0f, "tone_on_off", param_display::kOffOn);
    s.speaker_low.Init(kSpeakerLow, 40.0f, 300.0f, 100.0f, "spkr_low_freq", param_display::kPlain);
    s.speaker_high.Init(kSpeakerHigh, 2000.0f, 10000.0f, 6000.0f, "spkr_high_freq", param_display::kPlain);
    s.speaker_q.Init(kSpeakerQ, 0.7f, 8.0f, 1.0f, "spkr_high_Q", param_display::kPlain);
    s.speaker_on.Init(kSpeakerOn, 0.0f, 1.0f, 1.0f, "spkr_on_off", param_display::kOffOn);
    s.gain_db.Init(kGainDb, -10.0f, 10.0f, 0.0f, "amp_amp_dB", param_display::kPlain);
    for (Parameter* p : {static_cast<Parameter*>(&s.tone_on), static_cast<Parameter*>(&s.speaker_low),
                         static_cast<Parameter*>(&s.speaker_high), static_cast<Parameter*>(&s.speaker_q),
                         static_cast<Parameter*>(&s.speaker_on), static_cast<Parameter*>(&s.gain_db)})
        module_register_parameter(m, p, 0);
    return m;
}
