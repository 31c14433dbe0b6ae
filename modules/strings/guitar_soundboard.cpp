/*
 * Wraps a SoundboardFilter as two synth module types that share one state struct, one set of
 * callbacks and one creation function. Control runs one way: a message or the state text moves a
 * parameter, the decay parameters are shifted by a common offset into effective decays, and the
 * plate or body filter is designed again from those. Audio bypasses all this, as the process
 * callback only hands the port buffers to the filter. The edition, set before anything else at
 * creation, decides some ranges and defaults and how three of the parameters are reported. A
 * restart of the filter has to come before the two designs.
 */
#include "modules/strings/guitar_soundboard.h"

#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/strings/dsp/soundboard_filter.h"
#include "parameters/direct_parameter.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::strings {
namespace {

using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;

// Message ids, most of them also the ids given to the parameters. kApplyOffset is a command with
// no parameter behind it, and the two kBodyAmp ids are set through PARAM_INTERNAL messages only.
// Senders use these numbers directly, so they can't be renumbered freely.
enum : int32_t {
    kSize = 1,
    kBodyTone = 2,
    kBodyDecay = 3,
    kPlateTone = 4,
    kPlateDecay = 5,
    kDecayOffset = 20,
    kApplyOffset = 30,
    kBodyAmp1 = 8080,
    kBodyAmp2 = 8081,
};

constexpr int kKeyWidth = 26;      // a 28-column field with the blanks around the key
constexpr int kRealKeyWidth = 27;  // the two "_real" lines are one column wider

// Lives inside the module record, one per module. The two effective decays are written only by
// DesignBody and DesignPlate, so a change to a decay or to the offset shows in them only after one
// of these has run.
struct State {
    SoundboardFilter filter;
    Linear decay_offset;
    EnumParameter size;
    Exponential body_decay, body_tone, plate_decay, plate_tone;
    DirectParameter amp1, amp2;
    float body_decay_effective = 0.0f, plate_decay_effective = 0.0f;
    // Standard type: the last values of messages 3, 5 and 4 as sent.
    float body_decay_message = 0.0f, plate_decay_message = 0.0f, plate_tone_message = 0.0f;

    // The edition is kept in the filter alone, so there is no second copy here that could disagree
    // with it.
    bool Standard() const noexcept { return filter.Edition() == SoundboardEdition::kStandard; }

    // The decay at its knob position moved by the offset (clamped to the
    // knob's range); the knob is put back afterwards.
    float Effective(Parameter& p) const noexcept {
        // Works on knob positions (0 to 127), not on decay values, so a given offset moves the
        // knob equally far wherever it stands. A knob at 100 with an offset of 32 gives 132, which
        // is held at 127; a knob at 10 with an offset of -32 gives -22, which becomes 0.
        const float before = p.GetOldSchoolValue();
        float t = before + decay_offset.GetInternalValue();
        if (t > 127.0f) {
            t = 127.0f;
        } else if (!(t >= 0.0f)) {
            // Written as a negated comparison so that a NaN, for which both tests are false, also
            // ends up at 0.
            t = 0.0f;
        }
        // Moves the parameter itself for a moment in order to use its own exponential mapping.
        // Until it is put back, p holds a value nobody asked for, so nothing between these lines
        // may read it for another purpose or return early.
        p.SetOldSchoolValue(t);
        const float value = p.GetInternalValue();
        p.SetOldSchoolValue(before);
        return value;
    }

    // Stores the effective decay before using it, because the state text, the apply command and
    // the read-outs take it from there. The tone has no offset and goes in as it stands.
    void DesignPlate() noexcept {
        plate_decay_effective = Effective(plate_decay);
        filter.DesignPlate(plate_decay_effective, plate_tone.GetInternalValue());
    }
    // The body counterpart of DesignPlate; the two amplitudes enter only here, so a change to
    // either one needs this call and no plate design.
    void DesignBody() noexcept {
        body_decay_effective = Effective(body_decay);
        filter.DesignBody(body_decay_effective, body_tone.GetInternalValue(), amp1.GetInternalValue(),
                          amp2.GetInternalValue());
    }
    // Restarts the plate with empty rings for the current size.
    void DesignAll() noexcept {
        // The size goes in first so that both designs that follow are made for it.
        filter.Restart(size.Index());
        DesignPlate();
        DesignBody();
    }
};

// The cast is unchecked: m has to be a module made by Create, with its State already built.
State& S(t_module* m) noexcept { return *module_state_as<State>(m); }

// Tells the interface that a parameter moved; without a writer attached this does nothing.
void Post(t_module* m, int32_t id) noexcept {
    if (m->gui_writer) m->gui_writer->PostParameter(m, id);
}

// Sets a decay from a reversed message value; false when the knob already
// stands there.
bool SetReversedDecay(Exponential& p, float d) noexcept {
    // Message 0 becomes knob 127 and message 10 becomes knob 117. The bounds of one million keep
    // the subtraction far from integer overflow for wild input.
    const int32_t e = 127 - record_truncate(d, -1000000, 1000000);
    if (e == p.GetOldSchoolIntValue()) return false;
    p.SetOldSchoolIntValue(e);
    return true;
}

// Returns 0 on every path, including a null message and an unknown id, so the caller can't tell
// from the result whether anything changed.
int32_t SetParameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    State& s = S(m);
    const int32_t id = msg->param_id;
    if (msg->kind == PARAM_INTERNAL) {
        // Internal messages reach the two amplitudes and nothing else; any other id of this kind
        // is dropped.
        if (id != kBodyAmp1 && id != kBodyAmp2) return 0;
        DirectParameter& amp = id == kBodyAmp1 ? s.amp1 : s.amp2;
        const float v = msg->value.as_float;
        // The changed flag is raised only for a different value, while the body design below runs
        // either way.
        if (v != amp.GetInternalValue()) {
            amp.SetInternalValue(v);
            amp.changed = true;
        }
        s.DesignBody();
        return 0;
    }
    const float d = record_message_value(msg);
    switch (id) {
        case kSize:
            s.size.SetOldSchoolIntValue(record_truncate(d, -1000000, 1000000));
            // Compared with the size the filter is running at, so repeating the current size
            // neither restarts the plate nor cuts off what is ringing.
            if (s.size.Index() != s.filter.SizeIndex()) s.DesignAll();
            break;
        case kBodyDecay:
            // Kept before the knob is touched and whether or not it moves. A message of 10.5 puts
            // the knob on a whole position, yet the standard type still answers 10.5 when asked.
            if (s.Standard()) s.body_decay_message = d;
            if (SetReversedDecay(s.body_decay, d)) s.DesignBody();
            break;
        case kPlateDecay:
            if (s.Standard()) s.plate_decay_message = d;
            if (SetReversedDecay(s.plate_decay, d)) s.DesignPlate();
            break;
        case kPlateTone:
            if (s.Standard()) s.plate_tone_message = d;
            // Unlike the decays, the tone has no test for an unchanged knob, so each message costs
            // a plate design.
            s.plate_tone.SetOldSchoolIntValue(127 - record_truncate(d, -1000000, 1000000));
            s.DesignPlate();
            break;
        case kDecayOffset:
            s.decay_offset.SetOldSchoolIntValue(127 - record_truncate(d, -1000000, 1000000));
            // The offset is common to both decays, so both filters have to follow it.
            s.DesignBody();
            s.DesignPlate();
            break;
        case kApplyOffset:
            // Folds the offset in; the filters keep their design until the next one.
            s.body_decay.SetInternalValue(s.body_decay_effective);
            // Both decays are copied before the offset is cleared, and no design runs in between.
            // With a knob at 60 and an offset of 10 the effective decay belongs to position 70;
            // afterwards the knob itself stands there with offset 0, and the next design arrives
            // at the same decay.
            s.plate_decay.SetInternalValue(s.plate_decay_effective);
            s.decay_offset.SetInternalValue(0.0f);
            Post(m, kBodyDecay);
            Post(m, kPlateDecay);
            Post(m, kDecayOffset);
            break;
        default: break;
    }
    return 0;
}

// Undoes the reversal of the setters: knob 117 is reported as 10.
int32_t Reversed(const Parameter& p) noexcept { return 127 - p.GetOldSchoolIntValue(); }

// Returns 1 for a null answer and for ids without a readable value, among them the body tone and
// the apply command.
int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    if (!out) return 1;
    State& s = S(m);
    // Answers with the number exactly as held, neither rounded nor limited to 0..127, which the
    // stored messages and the free-ranging amplitudes need.
    auto as_float = [&](float v) {
        out->kind = PARAM_OLD_SCHOOL_FLOAT;
        out->param_id = id;
        out->module_id = m->module_id;
        out->value.as_float = v;
        return 0;
    };
    // Answers with a whole number limited to 0..127, the range of a knob.
    auto as_int = [&](int32_t v) { return record_answer(m, id, record_truncate(v, 0, 127), out); };
    switch (id) {
        case kSize: return as_int(s.size.GetOldSchoolIntValue());
        case kDecayOffset: return as_int(Reversed(s.decay_offset));
        case kBodyDecay: return s.Standard() ? as_float(s.body_decay_message) : as_int(Reversed(s.body_decay));
        case kPlateTone: return s.Standard() ? as_float(s.plate_tone_message) : as_int(Reversed(s.plate_tone));
        case kPlateDecay: return s.Standard() ? as_float(s.plate_decay_message) : as_int(Reversed(s.plate_decay));
        case kBodyAmp1: return as_float(s.amp1.GetInternalValue());
        case kBodyAmp2: return as_float(s.amp2.GetInternalValue());
        default: return 1;
    }
}

// The keys don't match the member names: "decay_plate0" carries the plate decay, whereas
// "decay_plate" carries the plate tone. The body tone and the two amplitudes are not written.
int32_t WriteState(t_module* m, std::ostream& out, const char* indent) {
    State& s = S(m);
    record_write_float(out, indent, "decay_offset", kKeyWidth, s.decay_offset.GetInternalValue());
    record_write_float(out, indent, "decay_body0", kKeyWidth, s.body_decay.GetInternalValue());
    record_write_float(out, indent, "decay_body0_real", kRealKeyWidth, s.body_decay_effective);
    record_write_float(out, indent, "decay_plate0", kKeyWidth, s.plate_decay.GetInternalValue());
    record_write_float(out, indent, "decay_plate0_real", kRealKeyWidth, s.plate_decay_effective);
    record_write_float(out, indent, "decay_plate", kKeyWidth, s.plate_tone.GetInternalValue());
    record_write_float(out, indent, "size", kKeyWidth, static_cast<float>(s.size.Index()));
    return 0;
}

// Collects all values first and designs once at the end, so the order of the keys doesn't matter.
// The "_real" lines have no branch here and are passed over like any unknown key; the design works
// those values out again from decay and offset.
int32_t ReadState(t_module* m, std::istream& in) {
    State& s = S(m);
    record_read_pairs(in, [&](const std::string& key, const std::string& word) {
        const float v = record_parse_float(word);
        if (key == "decay_offset") {
            s.decay_offset.SetInternalValue(v);
        } else if (key == "decay_body0") {
            s.body_decay.SetInternalValue(v);
        } else if (key == "decay_plate0") {
            s.plate_decay.SetInternalValue(v);
        } else if (key == "decay_plate") {
            s.plate_tone.SetInternalValue(v > 0.2f ? 0.2f : v);  // the older, wider range is not restored
        } else if (key == "size") {
            s.size.SetInternalValue(v);
        }
    });
    s.DesignAll();
    for (int32_t id : {kDecayOffset, kBodyDecay, kPlateDecay, kPlateTone, kSize}) record_post(m, id);
    return 0;
}

void SetSampleRate(t_module* m, int32_t rate) { S(m).filter.SetSampleRate(static_cast<float>(rate)); }

// Empties the rings and designs both filters again from the present parameters; no parameter
// returns to its default.
void Reset(t_module* m) { S(m).DesignAll(); }

void Process(t_module* m, int32_t frames) {
    // A block without frames leaves the filter and the output buffer untouched.
    if (frames <= 0) return;
    const float* comp[SoundboardFilter::kCompensationInputs];
    // Ports count from 1 and port 1 is the excitation, so comp[0] is input 2.
    for (int k = 0; k < SoundboardFilter::kCompensationInputs; ++k) comp[k] = module_input_buffer(m, k + 2);
    S(m).filter.Process(module_input_buffer(m, 1), comp, module_output_buffer(m, 1), frames);
}

void Tick(t_module*) {}

t_module* Create(const char* factory, const char* construction, SoundboardEdition edition) {
    ConstructionText text;
    // An unreadable construction text ends creation before any record exists, so there is nothing
    // to release.
    if (!read_construction_text(factory, construction, 0, true, text)) return nullptr;
    const bool mx1 = edition == SoundboardEdition::kMx1;
    t_module* m = qvn::NewRecord<State>(
        {.factory = factory,
         .type_key = GuitarSoundboardType::kTypeKey,
         .inputs = GuitarSoundboardType::kInputs,
         .outputs = GuitarSoundboardType::kOutputs,
         .name = text.name,
         .callbacks = {.process = Process,
                       .tick = Tick,
                       .set_parameter = SetParameter,
                       .save_state = WriteState,
                       .load_state = ReadState,
                       .get_parameter = GetParameter,
                       .set_sample_rate = SetSampleRate,
                       .reset = Reset}},
        qvn::SetUp{[&](State& s) {
            // Edition and sample rate are in place before DesignAll runs below, so the first
            // design is made with them.
            s.filter.SetEdition(edition);
            s.filter.SetSampleRate(text.sample_rate);
            s.decay_offset.Init(kDecayOffset, -32, 32, 0, "decay_offset", 1);
            s.size.Init(kSize, 2, "soundboard_size", "Extra Small", "Small", "Medium", "Large", "Extra Large",
                        static_cast<const char*>(nullptr));
            s.body_decay.Init(kBodyDecay, 2, 800, 50, "body_decay", 1);
            s.body_tone.Init(kBodyTone, 0.02f, 1.05f, 0.04f, "body_tone", 1);
            s.plate_decay.Init(kPlateDecay, 2, 800, 30, "plate_decay", 1);
            // The upper end of the tone range depends on the edition, so the same knob position
            // means a different tone in each: the top is 0.2 for mx1 and 0.8 for the standard
            // type.
            s.plate_tone.Init(kPlateTone, 0.02f, mx1 ? 0.2f : 0.8f, 0.06f, "plate_tone", 1);
            s.amp1.Init(kBodyAmp1, -kUnboundedParameter, kUnboundedParameter, 1.0f, "__body_amp_1");
            s.amp2.Init(kBodyAmp2, -kUnboundedParameter, kUnboundedParameter, mx1 ? 1.0f : 0.7498942f,
                        "__body_amp_2");
            if (!mx1) {
                s.body_decay_message = s.body_decay.GetOldSchoolValue();
                s.plate_decay_message = s.plate_decay.GetOldSchoolValue();
                s.plate_tone_message = s.plate_tone.GetOldSchoolValue();
            }
        }});
    if (!m) return nullptr;
    State& s = S(m);
    // body_tone stays at its default: no message reaches it.
    for (Parameter* p : {static_cast<Parameter*>(&s.decay_offset), static_cast<Parameter*>(&s.size),
                         static_cast<Parameter*>(&s.body_decay), static_cast<Parameter*>(&s.plate_decay),
                         static_cast<Parameter*>(&s.plate_tone), static_cast<Parameter*>(&s.amp1),
                         static_cast<Parameter*>(&s.amp2)})
        module_register_parameter(m, p, 0);
    // Needs the defaults set above. It gives the filter its first design, so a module is ready for
    // Process as soon as it is returned.
    s.DesignAll();
    return m;
}

}  // namespace

// The reference points into the module's own state and is valid only while the module exists.
const SoundboardFilter& SoundboardFilterOf(t_module* m) noexcept { return S(m).filter; }
float SoundboardBodyDecay(t_module* m) noexcept { return S(m).body_decay_effective; }
float SoundboardPlateDecay(t_module* m) noexcept { return S(m).plate_decay_effective; }

}  // namespace qvn::strings

t_module* create_guitar_soundboard(const char* construction) {
    return qvn::strings::Create("create_guitar_soundboard", construction, qvn::strings::SoundboardEdition::kStandard);
}

t_module* create_guitar_soundboard_mx1(const char* construction) {
    return qvn::strings::Create("create_guitar_soundboard_mx1", construction, qvn::strings::SoundboardEdition::kMx1);
}
