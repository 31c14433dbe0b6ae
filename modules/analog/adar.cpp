/*
 * Runs a two-stage gate envelope and the commands around it: changing settings, reporting them,
 * saving and loading. The tick and process callbacks both end in Frames, which advances the
 * installed ramp one sample at a time through AdarFrame, writes its value to the output buffer and
 * then tells the interface about a stage change. One AdarRecord per module holds the settings, the
 * stage and a ramp for each curve. The chosen curve is not a field: InstallCurve stores it as the
 * pair of callbacks and IsLinear reads it back from there. CreateAdar has to install a curve
 * before it hands out the module, since NewRecord is not given these two callbacks.
 */
#include <cmath>
#include <istream>
#include <new>
#include <string>
#include <type_traits>

#include "modular/dsp/fast_exp2.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/synth_queues.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/analog_records.h"
#include "modules/analog/dsp/record_envelope.h"

// "adar" and "vadar": attack to 1, then release to 0, from a gate on input 1.
// Mode AR holds the peak while the gate stays up; mode AD releases as soon as
// the attack ends, and a new attack then needs the gate to fall first.
// Message 20 sets the mode inversely (0 is AR), the state text stores the
// mode itself (1 is AR). "vadar" scales the attack and release times at each
// attack start by inputs 2 and 3 (0.5 neutral, in octaves times the gains).
namespace qvn::analog {
namespace {

// The state of one module. The attack and release settings stay as the user set them; modulation
// writes its results to the note_ fields, so scaling never accumulates from one note to the next.
struct AdarRecord {
    float sample_rate;
    float attack;
    float release;
    // Gains in octaves per unit of modulation input, used only when modulated is true. Both
    // message and state text ignore them in the plain variant.
    float attack_mod;
    float release_mod;
    float note_attack;   // the times as scaled at the last attack start
    float note_release;
    bool modulated;
    int32_t mode;  // 1 holds the peak (AR), 0 does not (AD)
    int32_t stage;
    // The stage last told to the interface. PostStage compares it with stage, so code that forces
    // a stage silently has to set both, as AdarReset does.
    int32_t reported_stage;
    // Both ramps exist all the time, but Frames advances only the one whose curve is installed.
    // The stage is shared, so after a change of curve the envelope goes on in the same stage from
    // the value the other ramp last held.
    LinearSegmentRamp linear;
    ExponentialSegmentRamp exponential;
};

AdarRecord& StateOf(t_module* m) { return *module_state_as<AdarRecord>(m); }

template <class Ramp>
Ramp& RampOf(AdarRecord& r) {
    // Decided at compile time, so the sample loop carries no test for the curve.
    if constexpr (std::is_same_v<Ramp, LinearSegmentRamp>) {
        return r.linear;
    } else {
        return r.exponential;
    }
}

// Stage lamps: most callbacks switch the old lamp off and the new one on;
// the block callbacks of "vadar" and the exponential one of "adar" post one
// event, 11, that says whether the envelope is sounding from a gate (1) or
// re-armed (0).
void PostStage(t_module* m, AdarRecord& r, bool single_lamp) {
    // Called once after the frames are done, so a stage that is entered and left within one block
    // is not posted.
    if (r.stage == r.reported_stage) return;
    if (m->saved && m->gui_writer) {
        if (single_lamp) {
            m->gui_writer->PostInt(m, 11, r.stage == kStageRearmed ? 0 : 1);
        } else {
            m->gui_writer->PostInt(m, r.reported_stage + 10, 0);
            m->gui_writer->PostInt(m, r.stage + 10, 1);
        }
    }
    // Updated even when nothing could be posted: a change that happens without an interface is not
    // sent later.
    r.reported_stage = r.stage;
}

// The loop shared by all four callbacks. It is compiled once per curve, and block only chooses the
// form of the lamp events.
template <class Ramp>
void Frames(t_module* m, int32_t frames, bool block) {
    AdarRecord& r = StateOf(m);
    Ramp& ramp = RampOf<Ramp>(r);
    // The output buffer follows the inputs in the table: index 1 for the plain variant, 3 for the
    // modulated one.
    const int32_t out = m->n_inputs;
    for (int32_t j = 0; j < frames; ++j) {
        // Handed to AdarFrame as a callback so that the modulation inputs are read at the very
        // sample where an attack starts and hold for the whole note. With an attack of 1 second, a
        // gain of 2 and an input of 1.0 the exponent is 2 * 0.5 = 1, so the attack takes about 0.5
        // seconds.
        auto attack_start = [&]() {
            if (!r.modulated) return r.attack;
            r.note_attack = r.attack / fast_exp2(r.attack_mod * (m->buffer_table[1].buffer[j] - 0.5f));
            // The release is fixed here too, at the attack: moving input 3 later in the note does
            // not change it.
            r.note_release = r.release / fast_exp2(r.release_mod * (m->buffer_table[2].buffer[j] - 0.5f));
            return r.note_attack;
        };
        AdarFrame(r.stage, ramp, r.sample_rate, m->buffer_table[0].buffer[j], r.mode != 0,
                  r.modulated ? r.note_release : r.release, attack_start);
        m->buffer_table[out].buffer[j] = ramp.value;
    }
    const bool exponential = std::is_same_v<Ramp, ExponentialSegmentRamp>;
    PostStage(m, r, block && (r.modulated || exponential));
}

template <class Ramp>
void Process(t_module* m, int32_t frames) {
    Frames<Ramp>(m, frames, true);
}

// A single frame at index 0 of the buffers. Its stage changes are posted as a pair of lamps for
// either curve.
template <class Ramp>
void Tick(t_module* m) {
    Frames<Ramp>(m, 1, false);
}

// Sets tick and process together. They must agree, because IsLinear looks at process alone while
// the module may be run through either.
void InstallCurve(t_module* m, bool linear) {
    m->tick = linear ? Tick<LinearSegmentRamp> : Tick<ExponentialSegmentRamp>;
    m->process = linear ? Process<LinearSegmentRamp> : Process<ExponentialSegmentRamp>;
}

bool IsLinear(const t_module* m) { return m->process == Process<LinearSegmentRamp>; }

// Guards both reading and writing of settings, so the modulation gains 6 and 9 exist only in the
// modulated variant.
bool Known(const AdarRecord& r, int32_t id) {
    return id == 1 || id == 4 || id == 5 || id == 20 || (r.modulated && (id == 6 || id == 9));
}

int32_t AdarSetParameter(t_module* m, param_message* msg) {
    const float v = record_message_value(msg);
    AdarRecord& r = StateOf(m);
    if (!Known(r, msg->param_id)) return 0;
    switch (msg->param_id) {
        // A squared scale gives fine steps for short times: 16 is 0.25 seconds, 32 is 1 second, 64
        // is 4 seconds.
        case 1: r.attack = (v / 32.0f) * (v / 32.0f); break;
        case 4: r.release = (v / 32.0f) * (v / 32.0f); break;
        case 5: InstallCurve(m, v != 0.0f); break;
        case 6: r.attack_mod = v / 16.0f; break;
        case 9: r.release_mod = v / 16.0f; break;
        // Inverse to the stored mode, and AdarGetParameter inverts it again, so a value of 0 is
        // reported back as 0.
        case 20: r.mode = v == 0.0f ? 1 : 0; break;
        default: break;
    }
    return 0;
}

// Undoes the scaling of AdarSetParameter. Adding 0.5 before truncation rounds to the nearest step:
// 4 seconds give 2 * 32 + 0.5 = 64.5, reported as 64. An unknown id is answered with 0 and the
// return value 1.
int32_t AdarGetParameter(t_module* m, int32_t id, param_message* out) {
    AdarRecord& r = StateOf(m);
    if (!Known(r, id)) {
        record_answer(m, id, 0, out);
        return 1;
    }
    int32_t value = 0;
    switch (id) {
        case 1: value = record_truncate(std::sqrt(r.attack) * 32.0f + 0.5f, 0, 127); break;
        case 4: value = record_truncate(std::sqrt(r.release) * 32.0f + 0.5f, 0, 127); break;
        case 5: value = IsLinear(m) ? 1 : 0; break;
        case 6: value = record_truncate(r.attack_mod * 16.0f + 0.5f, 0, 127); break;
        case 9: value = record_truncate(r.release_mod * 16.0f + 0.5f, 0, 127); break;
        case 20: value = r.mode == 0 ? 1 : 0; break;
        default: break;
    }
    return record_answer(m, id, value, out);
}

int32_t AdarSaveState(t_module* m, std::ostream& out, const char* indent) {
    AdarRecord& r = StateOf(m);
    const int width = r.modulated ? 12 : 10;  // a blank and the key in 13 or 11
    record_write_float(out, indent, "attack", width, r.attack);
    record_write_float(out, indent, "release", width, r.release);
    if (r.modulated) {
        record_write_float(out, indent, "attack_mod", width, r.attack_mod);
        record_write_float(out, indent, "release_mod", width, r.release_mod);
    }
    record_write_int(out, indent, "mode", width, r.mode);
    record_write_int(out, indent, "linear", width, IsLinear(m) ? 1 : 0);
    return 0;
}

// Pairs may come in any order; an absent key leaves its setting alone and an unknown one is
// skipped. Modulation keys count only in the modulated variant.
int32_t AdarLoadState(t_module* m, std::istream& in) {
    AdarRecord& r = StateOf(m);
    record_read_pairs(in, [&](const std::string& key, const std::string& value) {
        if (key == "attack") {
            r.attack = record_parse_float(value);
        } else if (key == "release") {
            r.release = record_parse_float(value);
        } else if (key == "attack_mod" && r.modulated) {
            r.attack_mod = record_parse_float(value);
        } else if (key == "release_mod" && r.modulated) {
            r.release_mod = record_parse_float(value);
        } else if (key == "mode") {
            r.mode = record_parse_int(value);
        } else if (key == "linear") {
            InstallCurve(m, record_parse_int(value) != 0);
        }
    });
    // Done after all pairs are read, so that the final settings are posted, and only for ids this
    // variant has.
    for (int32_t id : {1, 4, 5, 6, 9, 20})
        if (Known(r, id)) record_post(m, id);
    return 0;
}

// Times are kept in seconds and the rate is passed to AdarFrame with each sample, so no setting
// needs converting.
void AdarSetSampleRate(t_module* m, int32_t rate) { StateOf(m).sample_rate = static_cast<float>(rate); }

// Clears both ramps, as either may be installed later. Settings and curve stay as they are.
void AdarReset(t_module* m) {
    AdarRecord& r = StateOf(m);
    r.linear.Clear();
    r.exponential.Clear();
    r.stage = r.reported_stage = kStageRelease;
}

// Builds either variant. The two numbers of the text are taken directly as attack and release,
// without the squared scale of the messages.
t_module* CreateAdar(const char* factory, const char* type_key, bool modulated, const char* construction) {
    ConstructionText text;
    if (!read_construction_text(factory, construction, 2, false, text)) return nullptr;
    t_module* m = qvn::NewRecord<AdarRecord>({.factory = factory,
                                              .type_key = type_key,
                                              .inputs = modulated ? 3 : 1,
                                              .outputs = 1,
                                              .name = text.name,
                                              .callbacks = {.set_parameter = AdarSetParameter,
                                                            .save_state = AdarSaveState,
                                                            .load_state = AdarLoadState,
                                                            .get_parameter = AdarGetParameter,
                                                            .set_sample_rate = AdarSetSampleRate,
                                                            .reset = AdarReset}});
    if (!m) return nullptr;
    AdarRecord* r = &qvn::RecordState<AdarRecord>(m);
    r->sample_rate = text.sample_rate;
    r->attack = text.arguments[0];
    r->release = text.arguments[1];
    r->modulated = modulated;
    r->stage = r->reported_stage = kStageRelease;
    // A new module starts with the exponential curve until a message or a loaded state selects the
    // linear one.
    InstallCurve(m, false);
    return m;
}

}  // namespace
}  // namespace qvn::analog

t_module* create_adar(const char* construction) {
    return qvn::analog::CreateAdar("create_adar", "adar", false, construction);
}
t_module* create_vadar(const char* construction) {
    return qvn::analog::CreateAdar("create_vadar", "vadar", true, construction);
}
