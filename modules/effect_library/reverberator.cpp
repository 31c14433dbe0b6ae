/*
 * Runs the stereo reverb network and translates between its physical settings and the knob values
 * of messages. SetParameter stores a value and at once pushes what depends on it into the network:
 * a full rebuild for a new room ratio, otherwise only gains, low cut or mix. Modulator movement
 * arrives through ParameterChanged and takes the same pushes, while diffusion is read at each
 * block. Saved text holds unmodulated values, and loading it ends in one rebuild.
 */
#include "modules/effect_library/reverberator.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <istream>
#include <ostream>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/record_install.h"
#include "modular/zeroed_buffer.h"
#include "modular/record_protocol.h"
#include "modules/effect_library/dsp/reverberator.h"
#include "modules/effect_library/library_record.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::effect_library {
namespace {

using Exponential = ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>;
using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;
using ModLinear = ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>>;

enum : int32_t { kSize = 1, kDecay = 2, kLowCut = 3, kCutoff = 4, kDiffusion = 5, kMix = 6, kOnSwitch = 7,
                 kRatio = 11 };
constexpr int32_t kOffset = ModulatableParameterInterface::kAutoModulatorIdOffset;
constexpr float kHalfPi = 1.5707964f;
constexpr int kKeyWidth = 16;  // plus the separating blank: 17 columns

// Joins the stored parameters with the network. The helpers return effective values, that is the
// stored value with its modulator applied and then clamped, so every push to the network should go
// through them.
struct State {
    Reverberator net;
    Exponential decay, cutoff, low_cut;
    Linear diffusion, size;
    ModLinear mix;
    // Kept apart from size, because a ratio message can set it to values that no size zone has.
    float ratio = 1.0f;

    // Modulation counts in octaves: a stored 1.0 with the ramp at 1 gives 2.0, and with the ramp
    // at 3 the 8.0 is held to 4.2.
    float Decay() {
        return std::clamp<float>(decay.InternalValue() * fast_exp2(decay.AutoModulator().ramp.current), 0.4f, 4.2f);
    }
    float LowCut() {
        return std::clamp<float>(low_cut.InternalValue() * fast_exp2(low_cut.AutoModulator().ramp.current), 20.0f,
                                 500.0f);
    }
    // The ramp is negated, in line with the reversed knob: a stored 0.25 with the ramp at 1 falls
    // to 0.125.
    float Cutoff() {
        return std::clamp<float>(cutoff.InternalValue() * fast_exp2(-cutoff.AutoModulator().ramp.current), 0.05f, 0.5f);
    }
    // The mix is an angle from 0 to a quarter turn, so its modulation is added rather than
    // multiplied.
    float Mix() { return std::clamp<float>(mix.InternalValue() + mix.AutoModulator().ramp.current, 0.0f, kHalfPi); }
    void Rebuild() { net.Rebuild(ratio, Decay(), Cutoff(), LowCut()); }
    // Lighter than Rebuild: neither the ratio nor the low cut is passed, so it does not serve for
    // a change of those two.
    void Gains() { net.UpdateGains(Decay(), Cutoff()); }
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

// Cuts the range into quarters whose lower edge belongs to the higher zone, so 0.25 is already
// zone 1.
int32_t Zone(float size) noexcept { return size < 0.25f ? 0 : size < 0.5f ? 1 : size < 0.75f ? 2 : 3; }

void Process(t_module* m, int32_t frames) {
    const StereoPorts p = StereoPortsOf(m, 1, frames);
    if (!p.ok) return;
    State& s = S(m);
    // Diffusion is fetched here in each block, which is why SetParameter only stores it.
    s.net.SetDiffusion(s.diffusion.InternalValue());
    s.net.Process(p.in_l, p.in_r, p.out_l, p.out_r, frames);
}

int32_t SetParameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    State& s = S(m);
    const int32_t id = msg->param_id;
    const bool internal = msg->kind == PARAM_INTERNAL;
    float v = 0.0f;
    // An internal message carries its float as it is, whatever its id. Other kinds are converted
    // for the ids handled here and go to the default handler for the rest.
    if (internal)
        v = msg->value.as_float;
    else if (id == kSize || id == kDecay || id == kLowCut || id == kCutoff || id == kDiffusion || id == kMix ||
             id == kOnSwitch || id == kRatio)
        v = record_message_value(msg);
    else
        return module_default_set_parameter(m, msg);
    if (v != v) return 0;  // NaN changes nothing
    switch (id) {
        case kSize: {
            // Must be read before the new value is stored, since the zone decision compares the
            // two.
            const float before = s.size.InternalValue();
            // Aims at the middle of a quarter of the knob: zone 0 gives 16, zone 1 gives 48, zone
            // 3 gives 112. Zone 1 is then 48/127, about 0.378.
            s.size.SetOldSchoolIntValue(record_truncate(static_cast<double>(v) * 32.0 + 16.0, -1000000, 1000000));
            constexpr float kRatios[4] = {0.65f, 1.0f, 1.5f, 2.0f};
            const int32_t zone = Reverberator::NewSizeZone(before, s.size.InternalValue(), 4);
            // A negative result means no new zone, and the costly rebuild is skipped.
            if (zone >= 0) {
                s.ratio = kRatios[zone];
                s.Rebuild();
            }
            break;
        }
        case kDecay:
        case kLowCut:
        case kDiffusion:
        case kMix: {
            // The casts bring the differing parameter types to the common base that the
            // conditional needs. The pushes below must follow this store, because they read the
            // value back.
            SetRoomKnob(id == kDecay ? static_cast<Parameter&>(s.decay)
                        : id == kLowCut ? static_cast<Parameter&>(s.low_cut)
                        : id == kDiffusion ? static_cast<Parameter&>(s.diffusion)
                                           : static_cast<Parameter&>(s.mix),
                        internal, v, false);
            if (id == kDecay) s.Gains();
            if (id == kLowCut) s.net.SetLowCut(s.LowCut());
            if (id == kMix) s.net.SetMixTargets(s.Mix());
            break;
        }
        case kCutoff:
            SetRoomKnob(s.cutoff, internal, v, true);
            s.Gains();
            break;
        case kOnSwitch:
            if (v != 0.0f)
                s.net.SwitchOn(s.Mix(), s.ratio, s.Decay(), s.Cutoff(), s.LowCut());
            else
                s.net.SwitchOff();
            break;
        case kRatio:
            // Maps the knob 0..127 onto 0.25..2.0: 127 × 0.013779528 is 1.75, plus 0.25 gives 2.0.
            // The size parameter is left alone.
            s.ratio = internal ? v : v * 0.013779528f + 0.25f;
            s.Rebuild();
            break;
        default:
            break;
    }
    return 0;
}

// Gives back knob values, not internal ones. An unknown id returns 1; a null out with a known id
// returns 0, so a caller can ask whether the id exists.
int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    State& s = S(m);
    int32_t v = 0;
    switch (id) {
        case kSize: v = Zone(s.size.InternalValue()); break;
        case kDecay: v = s.decay.OldSchoolIntValue(); break;
        case kLowCut: v = s.low_cut.OldSchoolIntValue(); break;
        case kDiffusion: v = s.diffusion.OldSchoolIntValue(); break;
        case kMix: v = s.mix.OldSchoolIntValue(); break;
        // Undoes the reversal made on setting: knob 100 is stored as 27 and read back as 100.
        case kCutoff: v = 127 - s.cutoff.OldSchoolIntValue(); break;
        case kOnSwitch: v = s.net.Bypassed() ? 0 : 1; break;
        // Inverts the ratio mapping and cuts off the fraction: ratio 1.0 gives 54.4 and so 54.
        case kRatio: v = record_truncate(static_cast<double>(s.ratio) * 72.571434 - 18.142859, 0, 127); break;
        default: return 1;
    }
    if (!out) return 0;
    return record_answer(m, id, v < 0 ? 0 : (v > 127 ? 127 : v), out);
}

// Only the offset ids, those of the auto modulators, lead to work here; the plain ids fall through
// because SetParameter has already pushed their values.
void ParameterChanged(t_module* m, int32_t id, int32_t /*cause*/) {
    State& s = S(m);
    switch (id) {
        case kDecay + kOffset: s.Gains(); break;
        case kLowCut + kOffset: s.net.SetLowCut(s.LowCut()); break;
        case kCutoff + kOffset: s.Gains(); break;
        case kMix + kOffset: s.net.SetMixTargets(s.Mix()); break;
        default: break;
    }
}

int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    State& s = S(m);
    record_write_float(out, indent, "decay", kKeyWidth, s.decay.InternalValue());
    record_write_float(out, indent, "cutoff", kKeyWidth, s.cutoff.InternalValue());
    record_write_float(out, indent, "diffusion", kKeyWidth, s.diffusion.InternalValue());
    record_write_float(out, indent, "size", kKeyWidth, s.size.InternalValue());
    // Saved beside size because it cannot be derived from it once a ratio message has arrived.
    record_write_float(out, indent, "size_ratio", kKeyWidth, s.ratio);
    record_write_float(out, indent, "low_freq_cutoff", kKeyWidth, s.low_cut.InternalValue());
    record_write_float(out, indent, "mix", kKeyWidth, s.mix.InternalValue());
    record_write_int(out, indent, "bypass", kKeyWidth, s.net.Bypassed() ? 1 : 0);
    return 0;
}

int32_t LoadState(t_module* m, std::istream& in) {
    State& s = S(m);
    // These record whether the text held any known key at all, and whether it named the bypass.
    bool any = false, bypass_seen = false;
    record_read_pairs(in, [&](const std::string& key, const std::string& value) {
        const float v = record_parse_float(value);
        bool known = true;
        if (key == "decay") s.decay.SetInternalValue(v);
        else if (key == "cutoff") s.cutoff.SetInternalValue(v);
        else if (key == "low_freq_cutoff") s.low_cut.SetInternalValue(v);
        else if (key == "diffusion") s.diffusion.SetInternalValue(v);
        else if (key == "size") s.size.SetInternalValue(v);
        else if (key == "size_ratio") s.ratio = v;
        else if (key == "mix") {
            s.mix.SetInternalValue(v);
            // The mix jumps to the loaded value instead of gliding there.
            s.net.JumpMix(s.Mix());
        } else if (key == "bypass") {
            s.net.SetBypassed(record_parse_int(value) > 0);
            bypass_seen = true;
        } else
            known = false;
        any = any || known;
    });
    // Text without a known key leaves the network as it was. Otherwise a missing bypass key means
    // switched on, and the single rebuild after the last pair makes the order of the keys
    // irrelevant. It uses the loaded ratio and does not derive one from size.
    if (any) {
        if (!bypass_seen) s.net.SetBypassed(false);
        s.Rebuild();
    }
    // Sent even when nothing was recognised, so the interface shows the values now in force.
    for (int32_t id : {kDecay, kCutoff, kDiffusion, kSize, kLowCut, kMix, kOnSwitch}) record_post(m, id);
    return 0;
}

void SetSampleRate(t_module* m, int32_t rate) {
    if (rate > 0) S(m).net.SetSampleRate(static_cast<float>(rate));
}

void Reset(t_module* m) {
    State& s = S(m);
    s.Rebuild();
    s.net.SnapMix();
}

void Tick(t_module*) {}

}  // namespace

// A new size of 0.33 already lies in the quarter of zone 1, so a message for zone 1 alone would
// cross no boundary. Going down to 16/127 and up to 48/127 crosses 0.25 twice. Rebuild reads
// decay, cutoff and low cut, so those must be initialised before this call.
void SelectFirstRoomZones(t_module* m) noexcept {
    for (int32_t zone : {0, 1}) {
        param_message msg{};
        msg.kind = PARAM_OLD_SCHOOL_INT;
        msg.param_id = kSize;
        msg.module_id = m->module_id;
        msg.value.as_int = zone;
        m->set_parameter(m, &msg);
    }
}

void SetRoomKnob(Parameter& p, bool internal, float v, bool reversed) noexcept {
    if (internal) {
        p.SetInternalValue(v);
        return;
    }
    // The wide bounds keep the conversion to an integer defined for huge inputs and the
    // subtraction below free of overflow.
    const int32_t knob = record_truncate(v, -1000000, 1000000);
    p.SetOldSchoolIntValue(reversed ? 127 - knob : knob);
}

Reverberator& ReverberatorOf(t_module* m) noexcept { return S(m).net; }
float ReverberatorRatio(t_module* m) noexcept { return S(m).ratio; }
float ReverberatorSize(t_module* m) noexcept { return S(m).size.InternalValue(); }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_reverberator(const char* construction) {
    t_module* m = NewLibraryRecord<ReverberatorType, State>("create_reverberator", construction,
                                                            {.process = Process,
                                                             .tick = Tick,
                                                             .set_parameter = SetParameter,
                                                             .save_state = SaveState,
                                                             .load_state = LoadState,
                                                             .get_parameter = GetParameter,
                                                             .set_sample_rate = SetSampleRate,
                                                             .reset = Reset,
                                                             .parameter_changed = ParameterChanged},
                                                            [](State& s, float rate) {
                                                                s.net.Init(rate);
                                                                // Follows Init, which sets the network up; while a
                                                                // deferral is active the step is left out here.
                                                                if (!qvn::DeferResidency::Active()) s.net.MakeResident();
                                                            });
    if (!m) return nullptr;
    State& s = S(m);

    s.size.Init(kSize, 0.0f, 1.0f, 0.33f, "size", 0);
    s.decay.Init(kDecay, 0.4f, 4.2f, 1.0f, "decay", 0);
    s.low_cut.Init(kLowCut, 20.0f, 500.0f, 50.0f, "low_freq_cutoff", 0);
    s.cutoff.Init(kCutoff, 0.05f, 0.5f, 0.25f, "cutoff", 0);
    // The range runs downwards, so turning the knob up makes the coefficient more negative.
    s.diffusion.Init(kDiffusion, -0.01f, -0.63f, -0.4f, "diffusion", 0);
    s.mix.Init(kMix, 0.0f, kHalfPi, 0.7853982f, "mix", 2);
    s.ratio = 1.0f;
    s.net.JumpMix(s.mix.InternalValue());
    // Has to come after the Init calls and the ratio above, since its messages run through
    // SetParameter and rebuild from those values.
    SelectFirstRoomZones(m);
    // Size is missing from this list, so it is reached only through the record's own message
    // handlers.
    for (Parameter* p : {static_cast<Parameter*>(&s.decay), static_cast<Parameter*>(&s.cutoff),
                         static_cast<Parameter*>(&s.low_cut), static_cast<Parameter*>(&s.diffusion),
                         static_cast<Parameter*>(&s.mix)})
        module_register_parameter(m, p, 0);
    return m;
}
