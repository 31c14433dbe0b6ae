/*
 * Connects a ForkResonator to the engine's module record. On construction three one-mode strings
 * are built and measured to give the kernel its tone, tine and noise frequencies and dampings.
 * Afterwards SetParameter turns control values into physical ones, GetParameter maps them back to
 * whole steps, and SaveState and LoadState exchange the physical values as text. The kernel holds
 * most of the settings; three live in Parameter_T objects beside it, and code that changes one of
 * those must also update the kernel.
 */
#include "modules/modal/fork.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <istream>
#include <ostream>
#include <string>

#include "modular/midi_event.h"
#include "modular/record_protocol.h"
#include "modules/modal/dsp/fork_resonator.h"
#include "modules/modal/dsp/modal_position_index.h"
#include "modules/modal/dsp/modal_projection.h"
#include "modules/modal/modal_engine_record.h"
#include "parameters/parameter_t.h"

namespace qvn::modal {

namespace {

constexpr char kFactory[] = "create_fork";
constexpr int kKeyWidth = 16;
constexpr int kOldNewKeyWidth = 12;
constexpr int kOmniChannel = 16;

// Messages address parameters by these numbers. SetParameter ignores an id that is not listed, and
// GetParameter answers 0 for it.
enum Id : int {
    kSampleRate = 0,
    kToneAmp = 1,
    kToneDamping = 3,
    kTineAmp = 11,
    kTineDamping = 13,
    kTineDampFreq = 14,
    kTineBalance = 17,
    kNoisePitch = 20,
    kNoiseAmp = 21,
    kNoiseDamping = 23,
    kNoiseDampFreq = 24,
    kReleaseTime = 37,
    kOldNew = 40,
};

// The tine's base frequency (rad/s) after an old_new message or a state
// without old_new, and after a state with old_new 0 or not 0.
constexpr float kTineRetuned = 11671.02f;
constexpr float kTineStateNew = 12081.971f;
constexpr float kTineStateOld = 10257.347f;

using S = ForkResonator;

struct ForkState {
    ForkResonator kernel;
    int channel = kOmniChannel;
    t_midi_input* midi = nullptr;  // kept for the channel; the sound does not use it
    Parameter_T<LinearDriver, ParameterIntValue> old_new;
    Parameter_T<LinearDriver, ParameterFloatValue> tine_balance;
    Parameter_T<LinearDriver, ParameterFloatValue> noise_pitch;
};

ForkState& StateOf(t_module* m) { return RecordState<ForkState>(m); }

// Old-school integer values arrive as floats: whole, and within int range.
int32_t Whole(float v) { return record_truncate(v, -1000000, 1000000); }

void Tick(t_module*) {}

// The kernel takes amplitude and balance together, so a new balance goes in with the amplitude it
// already has.
void TakeTine(ForkState& s) { s.kernel.SetTineGains(s.kernel.tine_amplitude(), s.tine_balance.GetInternalValue()); }

int32_t SetParameter(t_module* m, param_message* msg) {
    ForkState& s = StateOf(m);
    ForkResonator& k = s.kernel;
    const float v = record_message_value(msg);
    if (!std::isfinite(v)) return 0;
    switch (msg->param_id) {
        case kSampleRate: k.SetSampleRate(v); break;
        // Exponential scale: 0 gives about 0.079 and 100 gives 2 to the power -0.021, about 0.986.
        case kToneAmp: k.SetToneAmplitude(std::exp2(0.036333587f * v - 3.654121f)); break;
        // A higher value means less damping: 0 gives about 10.6 and 100 about 0.30. The offsets
        // 64, 32 and 0 of tone, tine and noise return doubled, as 128, 64 and 0, in GetParameter.
        case kToneDamping: k.SetDamping(S::kTone, 1024.0f * std::exp((-0.5f * v - 64.0f) / 14.0f)); break;
        case kTineAmp: k.SetTineGains(std::exp2(0.072667174f * v - 8.30482f), s.tine_balance.GetInternalValue()); break;
        case kTineDamping: k.SetDamping(S::kTine1, 1024.0f * std::exp((-0.5f * v - 32.0f) / 14.0f)); break;
        case kTineDampFreq: k.SetTineDampFreq(v / 32.0f - 1.0f); break;
        case kTineBalance:
            s.tine_balance.SetOldSchoolIntValue(Whole(v));
            TakeTine(s);
            break;
        case kNoisePitch:
            s.noise_pitch.SetOldSchoolIntValue(Whole(v));
            k.SetNoisePitch(s.noise_pitch.GetInternalValue());
            break;
        case kNoiseAmp: k.SetNoiseAmplitude(std::exp2(0.072667174f * v - 8.30482f)); break;
        case kNoiseDamping: k.SetDamping(S::kNoise, 1024.0f * std::exp((-0.5f * v) / 14.0f)); break;
        case kNoiseDampFreq: k.SetNoiseDampFreq(v / 32.0f - 1.0f); break;
        // Runs from 0.2 at 0 to about 6.2 at 127.
        case kReleaseTime: k.SetReleaseTime(2.0f * std::exp2(0.038928844f * v - 3.321928f)); break;
        case kOldNew:
            s.old_new.SetOldSchoolIntValue(Whole(v));
            k.SetTineOmega(kTineRetuned);
            break;
        default: break;
    }
    return 0;
}

// The amplitude maps back: 45.714287 steps per decade.
double AmplitudeToScale(float a) { return log_or_floor(a) / std::log(10.0) * 45.714287 + 114.78572; }
// Undoes the damping curve, with 0.5 added so that a slightly low logarithm still truncates to the
// right step. A tone damping of about 0.298, set from 100, gives 114.5, which becomes 114 * 2 -
// 128 = 100.
double DampingToScale(float d) { return -14.0 * log_or_floor(d / 1024.0) + 0.5; }
// Truncation first, then the offset: as the answers have always been formed.
double Doubled(double x, int offset) { return 2.0 * record_truncate(x, -1000000, 1000000) + offset; }

int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    ForkState& s = StateOf(m);
    const ForkResonator& k = s.kernel;
    double v = 0.0;
    switch (id) {
        case kToneAmp: v = Doubled(AmplitudeToScale(k.tone_amplitude()), -128); break;
        case kToneDamping: v = Doubled(DampingToScale(k.damping(S::kTone)), -128); break;
        case kTineAmp: v = AmplitudeToScale(k.tine_amplitude()); break;
        case kTineDamping: v = Doubled(DampingToScale(k.damping(S::kTine1)), -64); break;
        case kTineDampFreq: v = damp_freq_to_scale(k.tine_damp_freq()); break;
        case kTineBalance: v = s.tine_balance.GetOldSchoolIntValue(); break;
        case kNoisePitch: v = s.noise_pitch.GetOldSchoolIntValue(); break;
        case kNoiseAmp: v = AmplitudeToScale(k.noise_amplitude()); break;
        case kNoiseDamping: v = Doubled(DampingToScale(k.damping(S::kNoise)), 0); break;
        case kNoiseDampFreq: v = damp_freq_to_scale(k.noise_damp_freq()); break;
        case kReleaseTime:
            v = log_or_floor(k.release_time() * 0.5) / std::log(10.0) * 85.333336 + 85.833336;
            break;
        case kOldNew: v = s.old_new.GetOldSchoolIntValue(); break;
        default: break;  // including the sample rate: 0
    }
    // Values loaded from a state may lie outside the control scale, so the answer is held to 0 ..
    // 127.
    return record_answer(m, id, record_truncate(v, 0, 127), out);
}

// Writes the physical values, not the 0 .. 127 steps, so a reload is not rounded to the control
// scale. LoadState matches the keys by name, so a key changed here has to change there too. The
// sample rate and the tine frequency are not written.
int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    ForkState& s = StateOf(m);
    const ForkResonator& k = s.kernel;
    record_write_float(out, indent, "release_time", kKeyWidth, k.release_time());
    record_write_float(out, indent, "damping_tone", kKeyWidth, k.damping(S::kTone));
    record_write_float(out, indent, "amplitude_tone", kKeyWidth, k.tone_amplitude());
    record_write_float(out, indent, "damping_tine", kKeyWidth, k.damping(S::kTine1));
    record_write_float(out, indent, "damp_freq_tine", kKeyWidth, k.tine_damp_freq());
    record_write_float(out, indent, "amplitude_tine", kKeyWidth, k.tine_amplitude());
    record_write_float(out, indent, "tine_balance", kKeyWidth, s.tine_balance.GetInternalValue());
    record_write_float(out, indent, "noise_pitch", kKeyWidth, s.noise_pitch.GetInternalValue());
    record_write_float(out, indent, "damping_noise", kKeyWidth, k.damping(S::kNoise));
    record_write_float(out, indent, "damp_freq_noise", kKeyWidth, k.noise_damp_freq());
    record_write_float(out, indent, "amplitude_noise", kKeyWidth, k.noise_amplitude());
    record_write_float(out, indent, "old_new", kOldNewKeyWidth, s.old_new.GetInternalValue());
    return 0;
}

int32_t LoadState(t_module* m, std::istream& in) {
    ForkState& s = StateOf(m);
    ForkResonator& k = s.kernel;
    // A state without old_new counts as 0 with the retuned tine, whatever was set before. For
    // other keys that are absent the present values stay.
    s.old_new.SetInternalValue(0.0f);
    k.SetTineOmega(kTineRetuned);
    // Held back until all pairs are read, since keys may come in any order and SetTineGains needs
    // both values. SaveState writes the amplitude before the balance, so applying it at once would
    // pair it with the old balance.
    float tine_amp = k.tine_amplitude();
    record_read_pairs(in, [&](const std::string& key, const std::string& word) {
        const float value = record_parse_float(word);
        if (key == "old_new") {
            s.old_new.SetInternalValue(value);
            k.SetTineOmega(s.old_new.GetInternalValue() != 0.0f ? kTineStateOld : kTineStateNew);
        } else if (key == "release_time") {
            k.SetReleaseTime(value);
        } else if (key == "damping_tone") {
            k.SetDamping(S::kTone, value);
        } else if (key == "amplitude_tone") {
            k.SetToneAmplitude(value);
        } else if (key == "damping_tine") {
            k.SetDamping(S::kTine1, value);
        } else if (key == "damp_freq_tine") {
            k.SetTineDampFreq(value);
        } else if (key == "amplitude_tine") {
            tine_amp = value;
        } else if (key == "damping_noise") {
            k.SetDamping(S::kNoise, value);
        } else if (key == "damp_freq_noise") {
            k.SetNoiseDampFreq(value);
        } else if (key == "amplitude_noise") {
            k.SetNoiseAmplitude(value);
        } else if (key == "tine_balance") {
            s.tine_balance.SetInternalValue(value);
        } else if (key == "noise_pitch") {
            s.noise_pitch.SetInternalValue(value);
        }
    });
    k.SetNoisePitch(s.noise_pitch.GetInternalValue());
    k.SetTineGains(tine_amp, s.tine_balance.GetInternalValue());
    // Posted after the last kernel call, so that a value read back in response is the loaded one.
    for (int32_t id : {kReleaseTime, kToneDamping, kToneAmp, kTineDamping, kTineDampFreq, kTineAmp, kTineBalance,
                       kNoisePitch, kNoiseDamping, kNoiseDampFreq, kNoiseAmp, kOldNew})
        record_post(m, id);
    return 0;
}

void Reset(t_module* m) { StateOf(m).kernel.Reset(); }

// The added 1 keeps channel 0 apart from the 0 that means not accepted; omni, the starting state,
// gives 17.
int32_t Accepts(t_module* m, int32_t kind) { return kind == ATTACH_MIDI_INPUT ? StateOf(m).channel + 1 : 0; }

int32_t Attach(t_module* m, int32_t kind, ...) {
    // The type of the variable argument is known only for a MIDI input, so any other kind leaves
    // before va_arg.
    if (kind != ATTACH_MIDI_INPUT) return 0;
    ForkState& s = StateOf(m);
    va_list args;
    va_start(args, kind);
    s.midi = va_arg(args, t_midi_input*);
    va_end(args);
    // The channel is read once, at attachment. A null input leaves the former channel in place.
    if (s.midi) s.channel = midi_input_get_omni(s.midi) ? kOmniChannel : midi_input_get_channel(s.midi);
    return 1;
}

// A one-mode string of this length, projected: its frequency (rad/s) and
// damping (per second). False when the system cannot be built.
bool StringMode(float length, float rate, int point, float& omega, float& damping) {
    // The string exists only for this measurement and is freed before the result is checked, so a
    // failed projection does not leak it.
    t_modal_system* system = modal_string_new(1, length, 100.0f, 0.01f, 10.0f, 0.0f);
    if (!system) return false;
    ProjectedModes modes;
    const bool ok = project_modal_system(kFactory, *system, rate, point, point, 1, modes) && modes.size() == 1;
    modal_system_free(system);
    if (!ok) return false;
    // The projection gives radians per sample; multiplying by the rate gives radians per second.
    omega = modes.omega[0] * rate;
    damping = modes.damping[0];
    return true;
}

}  // namespace

ForkResonator& fork_kernel(t_module* m) noexcept { return StateOf(m).kernel; }

}  // namespace qvn::modal

using namespace qvn::modal;

// Returns null, before any record is made, when the text cannot be read or one of the strings
// cannot be measured.
t_module* create_fork(const char* construction) {
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 0, true, text)) return nullptr;
    const float rate = text.sample_rate;
    // Tone 261.62 Hz, tine 1856.90 Hz, noise 367.31 Hz, each sampled at its
    // excitation point (the middle of a one-point object).
    const int point = modal_position_index(1.0f, 0.5f, 1);
    ForkResonator::Tuning tuning{};
    // Frequency times length is 50 for each string: 50 / 0.1911169 is about 261.62 Hz and 50 /
    // 0.0269266 about 1856.9 Hz. The chain stops at the first string that fails.
    if (!StringMode(0.1911169f, rate, point, tuning.tone_omega, tuning.tone_damping) ||
        !StringMode(0.0269266f, rate, point, tuning.tine_omega, tuning.tine_damping) ||
        !StringMode(0.13612479f, rate, point, tuning.noise_omega, tuning.noise_damping))
        return nullptr;
    // Holds tuning by reference, so it must have run before create_fork returns.
    const auto init = [rate, &tuning](ForkState& s) {
        s.kernel.Init(rate, tuning);
        s.old_new.Init(kOldNew, 0.0f, 1.0f, 0.0f, "old_new", 0);
        s.tine_balance.Init(kTineBalance, 0.0f, 1.0f, 0.5f, "tine_balance", 0);
        s.noise_pitch.Init(kNoisePitch, -4.5f, 5.5f, 0.0f, "noise_pitch", 0);
    };
    return new_engine_record<ForkType, ForkState>(kFactory, text.name, init,
                                                  {.tick = Tick,
                                                   .set_parameter = SetParameter,
                                                   .save_state = SaveState,
                                                   .load_state = LoadState,
                                                   .get_parameter = GetParameter,
                                                   .attach = Attach,
                                                   .accepts = Accepts,
                                                   .reset = Reset});
}
