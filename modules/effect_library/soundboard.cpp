/*
 * Runs a mono-in, stereo-out resonance network as a module and translates between messages, saved
 * text and the network's settings. SetParameter stores a value in a parameter object of State,
 * then passes the stored value on, as a small update or as a full Rebuild. Process runs the
 * network over a block and brings diffusion along. LoadState fills the same parameters from text
 * and rebuilds once at the end. The creator gives the parameters their ranges and start values
 * before it registers them.
 */
#include "modules/effect_library/soundboard.h"

#include <cmath>
#include <initializer_list>
#include <istream>
#include <ostream>
#include <string>

#include "modular/record_protocol.h"
#include "modules/effect_library/dsp/reverberator.h"
#include "modules/effect_library/dsp/soundboard.h"
#include "modules/effect_library/library_record.h"
#include "modules/effect_library/reverberator.h"
#include "parameters/parameter_t.h"

namespace qvn::effect_library {
namespace {

enum : int32_t { kSize = 1, kDecay = 2, kLowCut = 3, kCutoff = 4, kDiffusion = 5, kMix = 6, kOnSwitch = 7,
                 kPreset = 8, kStereo = 9 };
constexpr int kKeyWidth = 16;  // plus the separating blank: 17 columns

using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;

// The parameter objects hold the settings, while net holds what was derived from them. A changed
// parameter is therefore not heard until it has been passed on to net.
struct State {
    Soundboard net;
    Linear size, diffusion, mix;
    Exponential decay, low_cut, cutoff;
    Parameter_T<LinearDriver, ParameterIntValue> preset;
    Parameter_T<SquareDriver, ParameterFloatValue> stereo;
    // Comes from the ratio table in SetParameter or from the saved text. Rebuild reads this value
    // and not size, so the two have to be kept in step.
    float ratio = 1.0f;

    // Needed after a change of ratio or preset, because the smaller updates used here carry
    // neither of them.
    void Rebuild() {
        net.Rebuild(ratio, preset.OldSchoolIntValue(), decay.InternalValue(), cutoff.InternalValue(),
                    low_cut.InternalValue());
    }
    void Gains() { net.UpdateGains(decay.InternalValue(), cutoff.InternalValue()); }
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

// A value on an edge belongs to the upper zone: 0.25 gives 1, as does the start value 0.33, and
// 1.0 gives 4.
int32_t Zone(float size) noexcept {
    return size < 0.25f ? 0 : size < 0.5f ? 1 : size < 0.75f ? 2 : size < 1.0f ? 3 : 4;
}

void Process(t_module* m, int32_t frames) {
    const float* in = module_input_buffer(m, 1);
    float* out_l = module_output_buffer(m, 1);
    float* out_r = module_output_buffer(m, 2);
    if (!in || !out_l || !out_r || frames <= 0) return;
    State& s = S(m);
    // A diffusion message changes only the parameter, and Rebuild does not take it, so this line
    // carries the new value to the network at the next block.
    s.net.SetDiffusion(s.diffusion.InternalValue());
    s.net.Process(in, out_l, out_r, frames);
}

// The limits keep a huge float inside the range of int32_t before it becomes an integer.
int32_t Old(float v) noexcept { return record_truncate(v, -1000000, 1000000); }

// The result is 0 on each path, for a null message, a NaN and an unknown id too, so it does not
// tell the caller whether a value was taken.
int32_t SetParameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    State& s = S(m);
    const int32_t id = msg->param_id;
    const bool internal = msg->kind == PARAM_INTERNAL;
    const float v = internal ? msg->value.as_float : record_message_value(msg);
    if (v != v) return 0;  // NaN changes nothing
    switch (id) {
        case kSize: {
            constexpr float kRatios[5] = {0.3f, 0.7f, 1.0f, 1.3f, 2.0f};
            const float before = s.size.InternalValue();
            // Spreads the positions 0..3 to 16, 48, 80 and 112, the middles of the four quarters
            // of 0..128 and so well away from the zone edges; position 4 gives 144, past the top.
            s.size.SetOldSchoolIntValue(record_truncate(static_cast<double>(v) * 32.0 + 16.0, -1000000, 1000000));
            // The old size has to be read before the parameter changes, since the choice of zone
            // takes both. A negative result keeps the ratio and skips the Rebuild.
            const int32_t zone = Reverberator::NewSizeZone(before, s.size.InternalValue(), 5);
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
            // Decay, low cut, diffusion and mix have different parameter types, so the casts to
            // the base are needed for the conditional operator to yield one reference.
            SetRoomKnob(id == kDecay ? static_cast<Parameter&>(s.decay)
                        : id == kLowCut ? static_cast<Parameter&>(s.low_cut)
                        : id == kDiffusion ? static_cast<Parameter&>(s.diffusion)
                                           : static_cast<Parameter&>(s.mix),
                        internal, v, false);
            // Decay, low cut and mix each have a narrow update of their own, which avoids
            // rebuilding the network for a knob movement.
            if (id == kDecay) s.Gains();
            if (id == kLowCut) s.net.SetLowCut(s.low_cut.InternalValue());
            if (id == kMix) s.net.SetMixTargets(s.mix.InternalValue());
            break;
        }
        case kCutoff:
            // This knob runs backwards, which GetParameter matches by answering 127 minus the
            // stored value.
            SetRoomKnob(s.cutoff, internal, v, true);
            s.Gains();
            break;
        case kOnSwitch:
            // Bypassed() must be asked before SetBypassed changes the answer. Only a switch from
            // bypassed to on rebuilds; a repeated "on" message leaves the running network as it
            // is.
            if (s.net.Bypassed() && v != 0.0f) s.Rebuild();
            s.net.SetBypassed(v == 0.0f);
            s.net.SetOnTarget(v != 0.0f);
            break;
        case kPreset:
            s.preset.SetOldSchoolIntValue(Old(v));
            s.Rebuild();
            break;
        case kStereo: s.stereo.SetOldSchoolIntValue(Old(v)); break;
        default: break;
    }
    // Reached after unknown ids too. For a stereo message this is the step that hands the new
    // value to the network, as its case above only stores it.
    s.net.SetStereo(s.stereo.InternalValue(), false);
    return 0;
}

// An unknown id gives 1. A known id with no place for the answer gives 0, so a caller can use a
// null out to test whether an id exists.
int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    State& s = S(m);
    int32_t v = 0;
    switch (id) {
        // Answers the zone 0..4, the same scale a size message uses, and not the 0..127 position
        // of the parameter.
        case kSize: v = Zone(s.size.InternalValue()); break;
        case kDecay: v = s.decay.OldSchoolIntValue(); break;
        case kLowCut: v = s.low_cut.OldSchoolIntValue(); break;
        case kCutoff: v = 127 - s.cutoff.OldSchoolIntValue(); break;
        case kDiffusion: v = s.diffusion.OldSchoolIntValue(); break;
        case kMix: v = s.mix.OldSchoolIntValue(); break;
        case kOnSwitch: v = s.net.Bypassed() ? 0 : 1; break;
        // Reading the preset leaves the resonance alone: a display asking for
        // the value must not be heard.
        case kPreset: v = s.preset.OldSchoolIntValue(); break;
        case kStereo: v = s.stereo.OldSchoolIntValue(); break;
        default: return 1;
    }
    if (!out) return 0;
    return record_answer(m, id, v < 0 ? 0 : (v > 127 ? 127 : v), out);
}

int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    State& s = S(m);
    record_write_float(out, indent, "decay", kKeyWidth, s.decay.InternalValue());
    record_write_float(out, indent, "cutoff", kKeyWidth, s.cutoff.InternalValue());
    record_write_float(out, indent, "diffusion", kKeyWidth, s.diffusion.InternalValue());
    record_write_float(out, indent, "size", kKeyWidth, s.size.InternalValue());
    // Saved beside size because LoadState takes the ratio from its own key and does not work it
    // out from size again.
    record_write_float(out, indent, "size_ratio", kKeyWidth, s.ratio);
    record_write_float(out, indent, "low_freq_cutoff", kKeyWidth, s.low_cut.InternalValue());
    record_write_float(out, indent, "mix", kKeyWidth, s.mix.InternalValue());
    record_write_int(out, indent, "type", kKeyWidth, s.preset.OldSchoolIntValue());
    record_write_float(out, indent, "stereo", kKeyWidth + 1, s.stereo.InternalValue());
    record_write_int(out, indent, "bypass", kKeyWidth, s.net.Bypassed() ? 1 : 0);
    return 0;
}

// The keys may come in any order, since the lines mostly just store values and the network is
// rebuilt after the last one. Unknown keys are skipped, and text with no known key leaves the
// network untouched.
int32_t LoadState(t_module* m, std::istream& in) {
    State& s = S(m);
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
            // Uses the value read back from the parameter, so the network gets what the parameter
            // really holds.
            s.net.JumpMix(s.mix.InternalValue());
        } else if (key == "bypass") {
            const bool bypassed = record_parse_int(value) > 0;
            s.net.SetBypassed(bypassed);
            s.net.SetOnTarget(!bypassed);
            bypass_seen = true;
        } else if (key == "type") {
            s.preset.SetInternalValue(static_cast<float>(record_parse_int(value)));
        } else if (key == "stereo") {
            s.stereo.SetInternalValue(v);
        } else {
            known = false;
        }
        any = any || known;
    });
    if (any) {
        // Text without a bypass line means switched on, whatever the state was before loading.
        if (!bypass_seen) {
            s.net.SetBypassed(false);
            s.net.SetOnTarget(true);
        }
        s.net.SetStereo(s.stereo.InternalValue(), false);
        s.Rebuild();
    }
    // Posted even when nothing was recognised, so that the display shows the values now in force.
    for (int32_t id : {kDecay, kCutoff, kDiffusion, kSize, kLowCut, kMix, kOnSwitch, kPreset, kStereo})
        record_post(m, id);
    return 0;
}

void SetSampleRate(t_module* m, int32_t rate) {
    if (rate > 0) S(m).net.SetSampleRate(static_cast<float>(rate));
}

// The parameters keep their values; Rebuild sets the network up from them again.
void Reset(t_module* m) {
    State& s = S(m);
    s.net.SnapOn();
    s.Rebuild();
    s.net.ResetControl();
}

void Tick(t_module*) {}

}  // namespace

Soundboard& SoundboardOf(t_module* m) noexcept { return S(m).net; }
float SoundboardRatio(t_module* m) noexcept { return S(m).ratio; }
float SoundboardSize(t_module* m) noexcept { return S(m).size.InternalValue(); }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

// The network is initialised with the sample rate while the record is being made; the parameters
// follow, once the record is known to exist.
t_module* create_soundboard(const char* construction) {
    t_module* m = NewLibraryRecord<SoundboardType, State>("create_soundboard", construction,
                                                          {.process = Process,
                                                           .tick = Tick,
                                                           .set_parameter = SetParameter,
                                                           .save_state = SaveState,
                                                           .load_state = LoadState,
                                                           .get_parameter = GetParameter,
                                                           .set_sample_rate = SetSampleRate,
                                                           .reset = Reset},
                                                          [](State& s, float rate) { s.net.Init(rate); });
    if (!m) return nullptr;
    State& s = S(m);

    s.size.Init(kSize, 0.0f, 1.0f, 0.33f, "size", 0);
    s.decay.Init(kDecay, 0.04f, 0.6f, 0.2f, "decay", 0);
    s.low_cut.Init(kLowCut, 20.0f, 700.0f, 50.0f, "low_freq_cutoff", 0);
    s.cutoff.Init(kCutoff, 0.05f, 0.7f, 0.25f, "cutoff", 0);
    // The range runs from -0.01 down to -0.95, so the upper end of the knob is the more negative
    // value.
    s.diffusion.Init(kDiffusion, -0.01f, -0.95f, -0.4f, "diffusion", 0);
    // An angle from 0 to a quarter turn (π/2) that starts in the middle, at π/4.
    s.mix.Init(kMix, 0.0f, 1.5707964f, 0.7853982f, "mix", 0);
    s.preset.Init(kPreset, 0.0f, 3.0f, 0.0f, "soundboard_preset", 0);
    s.stereo.Init(kStereo, 0.0f, 1.0f, 0.0f, "stereo", 0);
    s.ratio = 1.0f;
    SelectFirstRoomZones(m);
    // The on switch is missing here because its state lives in the network and it has no parameter
    // object to register.
    for (Parameter* p : {static_cast<Parameter*>(&s.decay), static_cast<Parameter*>(&s.cutoff),
                         static_cast<Parameter*>(&s.low_cut), static_cast<Parameter*>(&s.diffusion),
                         static_cast<Parameter*>(&s.size), static_cast<Parameter*>(&s.mix),
                         static_cast<Parameter*>(&s.preset), static_cast<Parameter*>(&s.stereo)})
        module_register_parameter(m, p, 0);
    s.net.SetStereo(s.stereo.InternalValue(), true);
    return m;
}
