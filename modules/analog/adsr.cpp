/*
 * Runs a four-stage gate envelope in a plain and a modulated variant, along with its settings,
 * state text and construction. Both callbacks lead to Frames, which calls AdsrFrame for each
 * sample, copies the ramp's value to the output and posts the stage at the end. AdsrFrame asks for
 * the times of a note through a callback, which is where the modulation inputs are read. Messages
 * and loaded state write to settings, while note keeps the scaled copy. The curve is known only by
 * which callbacks are installed, so InstallCurve must run before the module is used and IsLinear
 * derives the answer from process.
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

// "adsr" and "vadsr": attack, decay, sustain and release from a gate on
// input 1. Settings arrive on the old-school scale: times as (v / 32)^2
// seconds (32 is one second), the sustain as v / 127. "vadsr" scales its four
// settings at each attack start by modulation inputs 2 to 5 (0.5 neutral, in
// octaves times the modulation gains). The curve is the installed pair of
// tick and process callbacks, linear or exponential; each keeps its own ramp.
// The stage (11 attack .. 14 release) is posted to the interface when it
// changed at the end of a tick or a block.
namespace qvn::analog {
namespace {

// Maps the message range 0 to 127 onto a sustain of 0 to about 1.
constexpr float kOneOver127 = 0.007874016f;

// One module's state: the settings as given, the times of the current note, the stage and a ramp
// per curve.
struct AdsrRecord {
    float sample_rate;
    AdsrTimes settings;  // peak unused
    // Gains in octaves per unit of input. The largest message value, 127, gives the times 127 / 16
    // = 7.9, so an input 0.5 away from neutral shifts them by about 4 octaves; the sustain gets
    // half of that.
    float attack_mod, decay_mod, sustain_mod, release_mod;
    AdsrTimes note;  // the settings as scaled at the last attack start ("vadsr")
    bool modulated;
    int32_t stage;
    // What the interface was last told. It has to follow stage whenever the stage is set without
    // posting.
    int32_t reported_stage;
    // Only the ramp of the installed curve advances; the other keeps its value until its curve is
    // chosen again.
    LinearSegmentRamp linear;
    ExponentialSegmentRamp exponential;
};

AdsrRecord& StateOf(t_module* m) { return *module_state_as<AdsrRecord>(m); }

float OldSchoolTime(float v) { return (v / 32.0f) * (v / 32.0f); }
// The inverse of OldSchoolTime, rounded: 0.25 seconds give 0.5 * 32 + 0.5 = 16.5, reported as 16.
int32_t ReportedTime(float seconds) { return record_truncate(std::sqrt(seconds) * 32.0f + 0.5f, 0, 127); }
// Scale must be the inverse of the factor used in AdsrSetParameter, or a setting would read back
// as another value.
int32_t Reported(float value, float scale) { return record_truncate(value * scale + 0.5f, 0, 127); }

// Takes the reported stage by reference and updates it even if no interface is there to receive
// the events. A move from stage 1 to 2 posts 11 with 0 and then 12 with 1.
void PostStage(t_module* m, int32_t& reported, int32_t stage) {
    if (stage == reported) return;
    if (m->saved && m->gui_writer) {
        m->gui_writer->PostInt(m, reported + 10, 0);
        m->gui_writer->PostInt(m, stage + 10, 1);
    }
    reported = stage;
}

template <class Ramp>
Ramp& RampOf(AdsrRecord& r) {
    if constexpr (std::is_same_v<Ramp, LinearSegmentRamp>) {
        return r.linear;
    } else {
        return r.exponential;
    }
}

// Handles the frames from first on. Gate and modulation are read from the same index that the
// output is written to.
template <class Ramp>
void Frames(t_module* m, int32_t first, int32_t frames) {
    AdsrRecord& r = StateOf(m);
    Ramp& ramp = RampOf<Ramp>(r);
    // Outputs come after the inputs in the buffer table: index 1 in the plain variant, 5 in the
    // modulated one.
    const int32_t out = m->n_inputs;
    for (int32_t j = first; j < first + frames; ++j) {
        // Yields the times for a note that starts at sample j. The plain variant passes its
        // settings on with a peak of 1.
        auto attack_start = [&]() {
            if (!r.modulated) return AdsrTimes{r.settings.attack, r.settings.decay, r.settings.sustain,
                                               r.settings.release, 1.0f};
            // One factor scales both the sustain and the peak, so the proportion between them is
            // kept. With a gain of 2 and an input of 1.0 the level is about 2: a sustain of 0.5
            // becomes 1.0 under a peak of 2.0.
            const float level = fast_exp2(r.sustain_mod * (m->buffer_table[3].buffer[j] - 0.5f));
            // Times are divided by the factor, so a higher input makes a stage shorter, whereas
            // the sustain above is multiplied and grows with its input.
            return AdsrTimes{r.settings.attack / fast_exp2(r.attack_mod * (m->buffer_table[1].buffer[j] - 0.5f)),
                             r.settings.decay / fast_exp2(r.decay_mod * (m->buffer_table[2].buffer[j] - 0.5f)),
                             r.settings.sustain * level,
                             r.settings.release / fast_exp2(r.release_mod * (m->buffer_table[4].buffer[j] - 0.5f)),
                             level};
        };
        // Gets both the note's times and the plain settings, with modulated to tell the two
        // variants apart.
        AdsrFrame(r.stage, ramp, r.sample_rate, m->buffer_table[0].buffer[j], r.note, r.settings, r.modulated,
                  attack_start);
        m->buffer_table[out].buffer[j] = ramp.value;
    }
    PostStage(m, r.reported_stage, r.stage);
}

template <class Ramp>
void Process(t_module* m, int32_t frames) {
    Frames<Ramp>(m, 0, frames);
}

// One frame at index 0, with the same stage reporting as a block.
template <class Ramp>
void Tick(t_module* m) {
    Frames<Ramp>(m, 0, 1);
}

// Replaces both callbacks at once, so that single frames and blocks follow the same curve and the
// same ramp.
void InstallCurve(t_module* m, bool linear) {
    m->tick = linear ? Tick<LinearSegmentRamp> : Tick<ExponentialSegmentRamp>;
    m->process = linear ? Process<LinearSegmentRamp> : Process<ExponentialSegmentRamp>;
}

bool IsLinear(const t_module* m) { return m->process == Process<LinearSegmentRamp>; }

int32_t AdsrSetParameter(t_module* m, param_message* msg) {
    const float v = record_message_value(msg);
    AdsrRecord& r = StateOf(m);
    // The ids run without gaps: 1 to 5 in both variants, 6 to 9 only with modulation. Those past
    // the end are ignored here, those below 1 by the default case.
    const int32_t last = r.modulated ? 9 : 5;
    if (msg->param_id > last) return 0;
    switch (msg->param_id) {
        case 1: r.settings.attack = OldSchoolTime(v); break;
        case 2: r.settings.decay = OldSchoolTime(v); break;
        case 3: r.settings.sustain = v * kOneOver127; break;
        case 4: r.settings.release = OldSchoolTime(v); break;
        case 5: InstallCurve(m, v != 0.0f); break;
        case 6: r.attack_mod = v / 16.0f; break;
        case 7: r.decay_mod = v / 16.0f; break;
        // Divided by 32 rather than 16, so the same message value moves the level by half as many
        // octaves as it moves a time.
        case 8: r.sustain_mod = v / 32.0f; break;
        case 9: r.release_mod = v / 16.0f; break;
        default: break;
    }
    return 0;
}

int32_t AdsrGetParameter(t_module* m, int32_t id, param_message* out) {
    AdsrRecord& r = StateOf(m);
    int32_t value = 0;
    // An id above 5 becomes 0 in the plain variant and ends in the default case, which answers 0
    // and returns 1.
    switch (r.modulated || id <= 5 ? id : 0) {
        case 1: value = ReportedTime(r.settings.attack); break;
        case 2: value = ReportedTime(r.settings.decay); break;
        case 3: value = Reported(r.settings.sustain, 127.0f); break;
        case 4: value = ReportedTime(r.settings.release); break;
        case 5: value = IsLinear(m) ? 1 : 0; break;
        case 6: value = Reported(r.attack_mod, 16.0f); break;
        case 7: value = Reported(r.decay_mod, 16.0f); break;
        case 8: value = Reported(r.sustain_mod, 32.0f); break;
        case 9: value = Reported(r.release_mod, 16.0f); break;
        default:
            record_answer(m, id, 0, out);
            return 1;
    }
    return record_answer(m, id, value, out);
}

// Ties a key of the state text to its float. Exactly one of the two member pointers is set,
// because the gains lie in the record itself and the four basic settings in its AdsrTimes.
struct Key {
    const char* name;
    float AdsrRecord::*field;
    float AdsrTimes::*setting;
};
// The order matters: the plain variant uses the first four entries and the modulated one all
// eight, so the gains must stay behind the basic settings.
constexpr Key kKeys[] = {
    {"attack", nullptr, &AdsrTimes::attack},     {"decay", nullptr, &AdsrTimes::decay},
    {"sustain", nullptr, &AdsrTimes::sustain},   {"release", nullptr, &AdsrTimes::release},
    {"attack_mod", &AdsrRecord::attack_mod, nullptr}, {"decay_mod", &AdsrRecord::decay_mod, nullptr},
    {"sustain_mod", &AdsrRecord::sustain_mod, nullptr}, {"release_mod", &AdsrRecord::release_mod, nullptr},
};

// Returns a reference, which lets saving and loading share the table.
float& Field(AdsrRecord& r, const Key& k) { return k.field ? r.*k.field : r.settings.*k.setting; }

int32_t AdsrSaveState(t_module* m, std::ostream& out, const char* indent) {
    AdsrRecord& r = StateOf(m);
    const int width = r.modulated ? 12 : 10;  // a blank and the key in 13 or 11
    const int keys = r.modulated ? 8 : 4;
    for (int k = 0; k < keys; ++k) record_write_float(out, indent, kKeys[k].name, width, Field(r, kKeys[k]));
    record_write_int(out, indent, "linear", width, IsLinear(m) ? 1 : 0);
    return 0;
}

// Accepts the pairs in any order. Keys that are unknown or belong to the other variant are
// skipped, and settings without a key keep their value.
int32_t AdsrLoadState(t_module* m, std::istream& in) {
    AdsrRecord& r = StateOf(m);
    const int keys = r.modulated ? 8 : 4;
    record_read_pairs(in, [&](const std::string& key, const std::string& value) {
        if (key == "linear") {
            InstallCurve(m, record_parse_int(value) != 0);
            return;
        }
        for (int k = 0; k < keys; ++k)
            if (key == kKeys[k].name) Field(r, kKeys[k]) = record_parse_float(value);
    });
    // Posted once everything is read, so the interface does not depend on the order of the pairs.
    for (int32_t id = 1; id <= (r.modulated ? 9 : 5); ++id) record_post(m, id);
    return 0;
}

void AdsrSetSampleRate(t_module* m, int32_t rate) { StateOf(m).sample_rate = static_cast<float>(rate); }

// Puts both ramps and the stage back without posting a lamp event, since stage and reported stage
// are set alike. Settings and curve survive.
void AdsrReset(t_module* m) {
    AdsrRecord& r = StateOf(m);
    r.linear.Clear();
    r.exponential.Clear();
    r.stage = r.reported_stage = kStageRelease;
}

// Makes either variant, or returns null if the text cannot be read or no record is obtained. The
// four numbers are used directly, times in seconds and sustain as a level, not on the message
// scale.
t_module* CreateAdsr(const char* factory, const char* type_key, bool modulated, const char* construction) {
    ConstructionText text;
    if (!read_construction_text(factory, construction, 4, false, text)) return nullptr;
    t_module* m = qvn::NewRecord<AdsrRecord>({.factory = factory,
                                              .type_key = type_key,
                                              .inputs = modulated ? 5 : 1,
                                              .outputs = 1,
                                              .name = text.name,
                                              .callbacks = {.set_parameter = AdsrSetParameter,
                                                            .save_state = AdsrSaveState,
                                                            .load_state = AdsrLoadState,
                                                            .get_parameter = AdsrGetParameter,
                                                            .set_sample_rate = AdsrSetSampleRate,
                                                            .reset = AdsrReset}});
    if (!m) return nullptr;
    AdsrRecord* r = &qvn::RecordState<AdsrRecord>(m);
    r->sample_rate = text.sample_rate;
    r->settings = AdsrTimes{text.arguments[0], text.arguments[1], text.arguments[2], text.arguments[3], 1.0f};
    r->note = AdsrTimes{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    r->modulated = modulated;
    r->stage = r->reported_stage = kStageRelease;
    // The callbacks listed above lack tick and process; they are set here, to the exponential
    // curve.
    InstallCurve(m, false);
    return m;
}

}  // namespace
}  // namespace qvn::analog

t_module* create_adsr(const char* construction) {
    return qvn::analog::CreateAdsr("create_adsr", "adsr", false, construction);
}
t_module* create_vadsr(const char* construction) {
    return qvn::analog::CreateAdsr("create_vadsr", "vadsr", true, construction);
}
