/*
 * Runs two-pole filters of several shapes through one set of callbacks, with a constant row per
 * type choosing the shape, the inputs, the frequency units and the state keys. Creation picks the
 * row, copies its shape and flags into the filter and then initializes it. Messages and state text
 * set targets for frequency and damping and write the modulation depths; tick and process hand the
 * buffers to the filter. Read-back inverts the message curves from the targets, not from the
 * gliding values.
 */
#include <cmath>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/dsp/two_pole_filter.h"

// The two-pole filter types: fixed `lowpass2`, `bandpass2` (two band-pass
// sections in cascade) and `sbandpass2` (coefficients set once), and the
// voltage-controlled `vlowpass2`, `vhighpass2`, `vlowpass4` and `vbandpass2`,
// whose two modulation inputs move the frequency exponentially.
namespace {

using qvn::analog::TwoPoleFilter;
using qvn::analog::TwoPoleShape;

constexpr int kKeyWidth = 12;  // " key" padded to a 14-character field

// One row per module type. The modulated flag adds inputs 2 and 3 and parameters 3 to 5; fixed
// makes the module ignore parameter messages and leaves out its state callbacks.
struct Variant {
    const char* key;
    const char* factory;
    TwoPoleShape shape;
    bool modulated;
    bool fixed;
    // Band-pass types keep the frequency only as omega: they read it back and
    // store it relative to the sample rate, and read back without rounding.
    bool bandpass_units;
    // State keys of the two depths, null in the rows without modulation. Test modulated before
    // comparing them, because comparing a std::string with a null pointer is undefined.
    const char* mod1_key;
    const char* mod2_key;
};

constexpr Variant kLowpass2{"lowpass2", "create_lowpass2", TwoPoleShape::kLowpass, false, false, false, nullptr, nullptr};
constexpr Variant kBandpass2{"bandpass2", "create_bandpass2", TwoPoleShape::kBandpassCascade, false, false, true,
                             nullptr, nullptr};
constexpr Variant kSBandpass2{"sbandpass2", "create_sbandpass2", TwoPoleShape::kBandpass, false, true, true, nullptr,
                              nullptr};
constexpr Variant kVLowpass2{"vlowpass2", "create_vlowpass2", TwoPoleShape::kLowpass, true, false, false,
                             "modulation1", "modulation2"};
constexpr Variant kVHighpass2{"vhighpass2", "create_vhighpass2", TwoPoleShape::kHighpass, true, false, false,
                              "modulation1", "modulation2"};
constexpr Variant kVLowpass4{"vlowpass4", "create_vlowpass4", TwoPoleShape::kLowpass4, true, false, false,
                             "modulation1", "modulation2"};
// The keys are shorter than in the other modulated rows, so depths saved by those types are not
// recognized here.
constexpr Variant kVBandpass2{"vbandpass2", "create_vbandpass2", TwoPoleShape::kBandpass, true, false, true, "mod1",
                              "mod2"};

// The row is not owned; it must outlive the module, which the namespace-scope constants do.
struct TwoPoleState {
    const Variant* variant;
    TwoPoleFilter filter;
};

TwoPoleState& StateOf(t_module* m) { return *module_state_as<TwoPoleState>(m); }

// A module has 1 or 3 inputs, so the two modulation pointers are either both present or both null.
// Process passes the nulls on to the filter, while tick replaces them with 0.
const float* InputOrNull(t_module* m, int32_t i) { return i < m->n_inputs ? m->buffer_table[i].buffer : nullptr; }

void TwoPoleTick(t_module* m) {
    const float* m1 = InputOrNull(m, 1);
    const float* m2 = InputOrNull(m, 2);
    // The output follows the inputs, so it is buffer 1 without modulation and buffer 3 with it.
    m->buffer_table[m->n_inputs].buffer[0] =
        StateOf(m).filter.Tick(m->buffer_table[0].buffer[0], m1 ? m1[0] : 0.0f, m2 ? m2[0] : 0.0f);
}

void TwoPoleProcess(t_module* m, int32_t frames) {
    if (frames <= 0) return;
    StateOf(m).filter.Process(m->buffer_table[0].buffer, InputOrNull(m, 1), InputOrNull(m, 2),
                              m->buffer_table[m->n_inputs].buffer, frames);
}

int32_t TwoPoleSetParameter(t_module* m, param_message* msg) {
    // Must come before the return for fixed filters, since the call also releases what the message
    // owns.
    const float v = record_message_value(msg);
    TwoPoleState& s = StateOf(m);
    TwoPoleFilter& f = s.filter;
    if (s.variant->fixed) return 0;
    switch (msg->param_id) {
        case 1: {
            const float p = qvn::analog::two_pole_factor(v);
            // 100.53097 is 2π · 16, so the factor p stands for 16p Hz. A p of 62.5 is 1000 Hz, and
            // at a rate of 48000 the target becomes 0.1309 radians per sample.
            f.omega.SetTarget(p * 100.53097f / f.sample_rate);
            if (!s.variant->bandpass_units) f.cutoff_hz = 16.0f * p;
            break;
        }
        case 2: f.damping.SetTarget(qvn::analog::two_pole_damping(v)); break;
        case 3:
            if (s.variant->modulated) f.mod1_depth = TwoPoleFilter::Depth(v);
            break;
        case 4:
            // The second depth carries the inversion in its sign, so a depth set while inverted
            // stays inverted. Read-back removes the sign with fabs.
            if (s.variant->modulated) f.mod2_depth = f.inv_sign * TwoPoleFilter::Depth(v);
            break;
        case 5:
            if (s.variant->modulated) f.SetInverted(v != 0.0f);
            break;
        default: break;
    }
    return 0;
}

int32_t TwoPoleGetParameter(t_module* m, int32_t id, param_message* out) {
    const TwoPoleState& s = StateOf(m);
    const TwoPoleFilter& f = s.filter;
    const bool band = s.variant->bandpass_units;
    // Applies to damping and depths; the frequency adds its own 0.5 in both units. A damping
    // position of 27.3 gives 100.2 and reads 100, but for band-pass types it gives 99.7 and reads
    // 99.
    const double round = band ? 0.0 : 0.5;
    double value;
    switch (id) {
        case 1:
            // 0.009947184 is 1 / (2π · 16), which undoes the factor used when setting. For 1000 Hz
            // at 48000 both branches take the logarithm of 62.5, giving 75.77 + 0.5, which reads
            // 76.
            value = band ? 18.322227 * std::log(0.009947184 * f.omega.target * f.sample_rate) + 0.5
                         : 18.322226 * std::log(0.0625 * f.cutoff_hz) + 0.5;
            break;
        case 2: value = 127.0 + round - qvn::analog::damping_position(f.damping.target); break;
        case 3:
        case 4: {
            // A parameter that this type lacks is answered like an unknown id: value 0, and a
            // return one above that of record_answer.
            if (!s.variant->modulated) return record_answer(m, id, 0, out) + 1;
            const float depth = std::fabs(id == 3 ? f.mod1_depth : f.mod2_depth);
            // Depth 0 gives the logarithm of 1 and so position 0; depth 1 gives 46.166 · ln 4,
            // about 64.
            value = 46.16624131377149 * std::log(3.0 * depth + 1.0) + round;
            break;
        }
        case 5:
            if (!s.variant->modulated) return record_answer(m, id, 0, out) + 1;
            value = f.inv_sign < 0.0f ? 1.0 : 0.0;
            break;
        default: return record_answer(m, id, 0, out) + 1;
    }
    return record_answer(m, id, record_truncate(value, 0, 127), out);
}

int32_t TwoPoleSaveState(t_module* m, std::ostream& out, const char* indent) {
    const TwoPoleState& s = StateOf(m);
    const TwoPoleFilter& f = s.filter;
    // Band-pass types save cycles per sample, the others Hz, under the same key. 1000 Hz at 48000
    // is saved as 0.02083 by the former; loaded at 96000, that text means 2000 Hz.
    record_write_float(out, indent, "cutoff", kKeyWidth,
                       s.variant->bandpass_units ? 0.15915494f * f.omega.target : f.cutoff_hz);
    record_write_float(out, indent, "resonance", kKeyWidth, f.damping.target);
    if (s.variant->modulated) {
        record_write_float(out, indent, s.variant->mod1_key, kKeyWidth, f.mod1_depth);
        record_write_float(out, indent, s.variant->mod2_key, kKeyWidth, f.mod2_depth);
        // Saved as the sign itself, not as the 0 or 1 of parameter 5, which is why loading tests
        // for a value below 0.
        record_write_float(out, indent, "inv", kKeyWidth, f.inv_sign);
    }
    return 0;
}

// Loaded values glide like parameter changes.
int32_t TwoPoleLoadState(t_module* m, std::istream& in) {
    TwoPoleState& s = StateOf(m);
    TwoPoleFilter& f = s.filter;
    const Variant& v = *s.variant;
    record_read_pairs(in, [&](const std::string& key, const std::string& word) {
        const float value = record_parse_float(word);
        if (key == "cutoff") {
            if (v.bandpass_units) {
                f.omega.SetTarget(value * qvn::analog::kTwoPi);
            } else {
                f.cutoff_hz = value;
                f.omega.SetTarget(value * qvn::analog::kTwoPi / f.sample_rate);
            }
        } else if (key == "resonance") {
            // The text holds the damping itself, so it bypasses the curve that parameter 2 goes
            // through.
            f.damping.SetTarget(value);
        } else if (v.modulated && key == v.mod1_key) {
            f.mod1_depth = value;
        } else if (v.modulated && key == v.mod2_key) {
            f.mod2_depth = value;
        } else if (v.modulated && key == "inv") {
            f.SetInverted(value < 0.0f);
        }
    });
    // Runs after the whole text has been read, so the new values are in place, and covers each
    // parameter of the type whether or not its key appeared.
    for (int32_t id = 1; id <= (v.modulated ? 5 : 2); ++id) record_post(m, id);
    return 0;
}

// The frequency in Hz moves with the rate: omega stays in radians per sample.
void TwoPoleSetSampleRate(t_module* m, int32_t rate) {
    // Targets are not recomputed. A band-pass type set to 1000 Hz at 48000 reads back 88 instead
    // of 76 after a change to 96000, because its position is derived from omega and the rate.
    if (rate > 0) StateOf(m).filter.sample_rate = static_cast<float>(rate);
}

t_module* CreateTwoPole(const Variant& v, const char* construction) {
    ConstructionText text;
    if (!read_construction_text(v.factory, construction, 2, true, text)) return nullptr;
    const int32_t inputs = v.modulated ? 3 : 1;
    // A fixed filter keeps no state text.
    t_module* m = qvn::NewRecord<TwoPoleState>({.factory = v.factory,
                                                .type_key = v.key,
                                                .inputs = inputs,
                                                .outputs = 1,
                                                .name = text.name,
                                                .callbacks = {.process = TwoPoleProcess,
                                                              .tick = TwoPoleTick,
                                                              .set_parameter = TwoPoleSetParameter,
                                                              .save_state = v.fixed ? nullptr : TwoPoleSaveState,
                                                              .load_state = v.fixed ? nullptr : TwoPoleLoadState,
                                                              .get_parameter = TwoPoleGetParameter,
                                                              .set_sample_rate = TwoPoleSetSampleRate}},
                                               TwoPoleState{&v, {}});
    if (!m) return nullptr;
    TwoPoleState* s = &qvn::RecordState<TwoPoleState>(m);
    // Shape and flags are set before Init, so that it runs on a filter that already has its final
    // kind.
    s->filter.shape = v.shape;
    s->filter.modulated = v.modulated;
    s->filter.fixed = v.fixed;
    const float hz = text.arguments[0];
    // A fixed filter takes the second argument as the damping itself; the other types convert it
    // from a resonance word.
    const float zeta = v.fixed ? text.arguments[1] : qvn::analog::resonance_word_damping(text.arguments[1]);
    s->filter.Init(text.sample_rate, hz, zeta);
    if (v.bandpass_units && !v.fixed) s->filter.cutoff_hz = 0.0f;  // kept only as omega
    return m;
}

}  // namespace

// Each factory passes a namespace-scope row whose address the module keeps, so a new type needs a
// lasting row too, never a temporary.
t_module* create_lowpass2(const char* construction) { return CreateTwoPole(kLowpass2, construction); }
t_module* create_bandpass2(const char* construction) { return CreateTwoPole(kBandpass2, construction); }
t_module* create_sbandpass2(const char* construction) { return CreateTwoPole(kSBandpass2, construction); }
t_module* create_vlowpass2(const char* construction) { return CreateTwoPole(kVLowpass2, construction); }
t_module* create_vhighpass2(const char* construction) { return CreateTwoPole(kVHighpass2, construction); }
t_module* create_vlowpass4(const char* construction) { return CreateTwoPole(kVLowpass4, construction); }
t_module* create_vbandpass2(const char* construction) { return CreateTwoPole(kVBandpass2, construction); }
