/*
 * Plays a keyed tone by stepping a phase through a shared wave table and shaping its start and end
 * with shared contact envelopes. The factory makes sure the tables exist, seeds the record's
 * random source and tunes it; the block callback then moves between silent, switching and sounding
 * as the gate changes. Messages and loaded state write raw settings, after which the derived pitch
 * and the table indices read by the block callback must be refreshed, mostly through Retune and
 * ApplyTables.
 */
#include "modules/wave_guide/tone_wheel.h"

#include <cmath>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/name_seed.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/synth_queues.h"

namespace qvn::wave_guide {

namespace {

constexpr char kFactory[] = "create_tone_wheel";
constexpr int kKeyWidth = 15;
constexpr float kMiddleC = 8.03133f;  // log2 of 261.62 Hz
// The advance that reloads the countdown does not count down itself, so the pitch input is read on
// one advance in 201. It is also read on the first advance of a block, because the countdown is
// local to the block.
constexpr int32_t kIncrementPeriod = 200;
constexpr float kTableSize = static_cast<float>(kToneWheelTableSize);

// "16'", "5' 1/3", "8'", "4'", "2' 2/3", "2'", "1' 2/3", "1' 1/3", "1'".
constexpr float kFootageRatios[9] = {0.5f, 1.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 8.0f};

// Harmonic amplitudes of each colour (root-sum-square 0.25).
constexpr float kHarmonics[kToneWheelColours][5] = {
    {0.24998751f, 0.0024998751f, 0.0f, 0.0f, 0.0f},
    {0.24723409f, 0.037085116f, 0.0f, 0.0f, 0.0f},
    {0.22174217f, 0.08869687f, 0.059131246f, 0.044348434f, 0.0f},
    {0.20664607f, 0.10332303f, 0.06888202f, 0.051661517f, 0.041329216f},
};
// 2 pi k / 4096 for k = 1 to 5: each harmonic completes whole cycles over the table, so the wrap
// from the last entry to the first makes no jump.
constexpr float kHarmonicSteps[5] = {0.0015339808f, 0.0030679617f, 0.0046019424f, 0.0061359233f, 0.0076699043f};

// `count` is the number of bouncing samples, `a` scales the random length of the noise runs and
// `b` that of the contact runs. With b = 153 a contact run lasts 2 to 154 samples, unless `count`
// ends it sooner.
struct EnvelopeArguments {
    float cutoff;
    int32_t count, a, b;
};
// Per switch quality: the make and the break envelope.
constexpr EnvelopeArguments kMakeArguments[kToneWheelQualities] = {
    {60.0f, 60, 83, 153}, {500.0f, 314, 113, 113}, {1000.0f, 511, 133, 93}, {1700.0f, 511, 153, 73}};
constexpr EnvelopeArguments kBreakArguments[kToneWheelQualities] = {
    {60.0f, 48, 83, 153}, {200.0f, 164, 113, 113}, {300.0f, 300, 133, 93}, {400.0f, 350, 153, 73}};

struct BuiltTables : ToneWheelTables {
    BuiltTables() noexcept {
        // One sequence for all envelopes: every record shares the same contacts.
        qvn::Random random(1);
        // Each envelope uses up draws from the one sequence, so reordering these calls or changing
        // a count alters the tables built after it.
        for (int32_t q = 0; q < kToneWheelQualities; ++q) {
            const EnvelopeArguments& mk = kMakeArguments[q];
            tone_wheel_build_envelope(mk.cutoff, mk.count, mk.a, mk.b, true, random, make[q]);
            const EnvelopeArguments& br = kBreakArguments[q];
            tone_wheel_build_envelope(br.cutoff, br.count, br.a, br.b, false, random, brk[q]);
        }
        for (int32_t c = 0; c < kToneWheelColours; ++c)
            for (int32_t i = 0; i < kToneWheelTableSize; ++i) {
                float sum = 0.0f;
                for (int k = 0; k < 5; ++k)
                    if (kHarmonics[c][k] != 0.0f)
                        sum += kHarmonics[c][k] * std::sin(static_cast<float>(i) * kHarmonicSteps[k]);
                waves[c][i] = sum;
            }
    }
};

ToneWheelState& StateOf(t_module* m) { return *module_state_as<ToneWheelState>(m); }

// Footage ids outside the table select the nearest footage.
float FootageRatio(int32_t id) noexcept {
    // Both id ranges fold onto one index: 3 and 12 each give 2, the ratio 1.0, while 0 gives -1
    // and is raised to 0.
    int32_t index = id < 10 ? id - 1 : id - 10;
    index = index < 0 ? 0 : (index > 8 ? 8 : index);
    return kFootageRatios[index];
}

void Retune(ToneWheelState& s) noexcept {
    // 1.442695 is 1 / ln 2 and turns the natural logarithm into octaves: a ratio of 1.5 gives
    // about 0.585. The result has its own field so that a change of fine tuning can rebuild
    // log2_base without another logarithm.
    s.log2_ratio = std::log(FootageRatio(s.footage_id)) * 1.442695f;
    s.log2_base = s.fine + kMiddleC + s.log2_ratio;
}

void ApplyTables(ToneWheelState& s) noexcept {
    // An out-of-range setting leaves the index in use as it was, which keeps the table lookups in
    // bounds. A setting of 7 is still stored and reported while the former quality goes on
    // playing.
    if (s.quality_setting >= 0 && s.quality_setting < kToneWheelQualities) s.quality = s.quality_setting;
    if (s.colour_setting >= 0 && s.colour_setting < kToneWheelColours) s.colour = s.colour_setting;
}

// Runs the contact state machine sample by sample. The phase stands still while the key rests
// silent, so a new note takes up the wave where the last one stopped. Position and counters live
// in the state, which lets a bounce span several blocks.
void ToneWheelProcess(t_module* m, int32_t frames) {
    ToneWheelState& s = StateOf(m);
    const ToneWheelTables& tables = tone_wheel_tables();
    const float* gate = m->buffer_table[0].buffer;
    const float* pitch = m->buffer_table[1].buffer;
    float* out = m->buffer_table[2].buffer;
    const float* wave = tables.waves[s.colour];
    const float* make = tables.make[s.quality];
    const float* brk = tables.brk[s.quality];
    // Table entries to move per sample for 1 Hz; at 44100 Hz a tone of 261.62 Hz moves about 24.3
    // entries.
    const float scale = kTableSize / s.sample_rate;
    int32_t countdown = 0;
    float increment = 0.0f;
    // The phase moves on, and the wave value of the new phase.
    auto advance = [&](int32_t i) noexcept {
        if (countdown == 0) {
            increment = fast_exp2(pitch[i] * s.pitch_mod + s.log2_base) * scale;
            countdown = kIncrementPeriod;
        } else {
            --countdown;
        }
        s.phase += increment;
        if (s.phase >= kTableSize) {
            // fmod removes whole turns even when one increment spans several tables. An infinite
            // phase becomes NaN here, fails the range test below and restarts at 0 instead of
            // indexing outside the table.
            s.phase = std::fmod(s.phase, kTableSize);
            if (!(s.phase >= 0.0f && s.phase < kTableSize)) s.phase = 0.0f;  // a pitch beyond any use
        }
        return wave[static_cast<int32_t>(s.phase)];
    };
    for (int32_t i = 0; i < frames; ++i) {
        // Compared as double: the float nearest to 0.1 lies slightly above the double 0.1, so a
        // gate of 0.1f counts as down.
        const bool down = static_cast<double>(gate[i]) > 0.1;
        float y = 0.0f;
        switch (s.switching) {
            case TONE_WHEEL_SOUNDING:
                if (!down) {
                    // Dividing the draw by 32 turns 16000 into a hold of 500 samples. The contact
                    // opens later than the key, so the current sample still sounds at full level.
                    s.hold_count = static_cast<int32_t>(static_cast<float>(s.random.Next()) * 0.03125f);
                    s.envelope_position = 0;
                    s.switching = TONE_WHEEL_SWITCHING;
                }
                y = advance(i);
                break;
            case TONE_WHEEL_SILENT:
                if (down) {
                    // The wave value is dropped and this sample stays silent; the call is made to
                    // set the phase moving again.
                    advance(i);
                    s.contact_delay = static_cast<int32_t>(static_cast<float>(s.random.Next()) * 0.03125f);
                    s.envelope_position = 0;
                    s.switching = TONE_WHEEL_SWITCHING;
                }
                break;
            default:  // switching
                if (down) {
                    const float v = advance(i);
                    // The phase keeps turning during the delay, so the random delay also varies
                    // the point of the wave at which the contact closes.
                    if (s.contact_delay > 0) {
                        --s.contact_delay;
                    } else if (s.envelope_position < kToneWheelEnvelopeSize) {
                        // One position serves both envelopes. A key released at make position 100
                        // with no hold left goes on at brk[100], and a key pressed again during
                        // the break continues in the make table from the position reached, so a
                        // quick reversal does not start the bounce over.
                        y = v * make[s.envelope_position++];
                    } else {
                        y = v;
                        s.switching = TONE_WHEEL_SOUNDING;
                    }
                } else if (s.hold_count > 0) {
                    y = advance(i);
                    --s.hold_count;
                } else if (s.envelope_position >= kToneWheelEnvelopeSize || s.contact_delay > 0) {
                    // Reached when the break has run out, or when the key came up before contact
                    // was made; in the second case no tone had started, so there is no break to
                    // play. A leftover contact delay does no harm, as the next press draws a new
                    // one.
                    s.hold_count = 0;
                    s.switching = TONE_WHEEL_SILENT;
                } else {
                    y = advance(i) * brk[s.envelope_position++];
                    s.hold_count = 0;
                }
                break;
        }
        out[i] = y;
    }
}

// Non-finite values are dropped before they can reach the pitch or the table choice. A new footage
// needs Retune, a new quality or colour needs ApplyTables.
int32_t ToneWheelSetParameter(t_module* m, param_message* msg) {
    ToneWheelState& s = StateOf(m);
    const float v = record_message_value(msg);
    if (!std::isfinite(v)) return 0;
    const int32_t id = msg->param_id;
    switch (id) {
        case TONE_WHEEL_FINE:
            s.fine = tone_wheel_fine_from_old_school(v);
            // The footage has not changed, so log2_ratio still holds and a plain sum is enough.
            s.log2_base = s.fine + kMiddleC + s.log2_ratio;
            break;
        case TONE_WHEEL_FOOTAGE:
            s.footage_id = record_truncate(v, INT32_MIN, INT32_MAX);
            Retune(s);
            break;
        case TONE_WHEEL_SWITCH:
            s.quality_setting = record_truncate(v, INT32_MIN, INT32_MAX);
            ApplyTables(s);
            break;
        case TONE_WHEEL_COLOUR:
            s.colour_setting = record_truncate(v, INT32_MIN, INT32_MAX);
            ApplyTables(s);
            break;
        case TONE_WHEEL_PITCH_MOD:
            s.pitch_mod = v;
            break;
        case TONE_WHEEL_NOISE:
            s.noise = v;
            break;
        default:
            if (id < TONE_WHEEL_FOOTAGE_FIRST || id > TONE_WHEEL_FOOTAGE_LAST) break;
            // The buttons light as radio buttons: the old one goes dark, a
            // second press on the lit one keeps it lit.
            if (m->saved && m->gui_writer) {
                if (s.footage_id == id)
                    m->gui_writer->PostInt(m, id, 1);
                else
                    m->gui_writer->PostInt(m, s.footage_id, 0);
            }
            s.footage_id = id;
            Retune(s);
            break;
    }
    return 0;
}

int32_t ToneWheelGetParameter(t_module* m, int32_t id, param_message* out) {
    const ToneWheelState& s = StateOf(m);
    int32_t value;
    switch (id) {
        case TONE_WHEEL_FINE:
            value = tone_wheel_fine_to_old_school(s.fine);
            break;
        case TONE_WHEEL_FOOTAGE:
            value = s.footage_id;
            break;
        case TONE_WHEEL_SWITCH:
            value = s.quality_setting;
            break;
        case TONE_WHEEL_COLOUR:
            value = s.colour_setting;
            break;
        case TONE_WHEEL_PITCH_MOD:
        case TONE_WHEEL_NOISE:
            value = 1;
            break;
        default:
            if (id < TONE_WHEEL_FOOTAGE_FIRST || id > TONE_WHEEL_FOOTAGE_LAST) return 1;
            // A button is lit when its own id is the stored one; a footage of 1 to 9 set through
            // message 2 therefore shows no button as lit.
            value = s.footage_id == id ? 1 : 0;
            break;
    }
    return record_answer(m, id, value, out);
}

// Writes the settings as sent, not the indices in use, so an out-of-range choice survives a save
// and load. The keys must match those in ToneWheelLoadState: "range_id" carries the footage,
// "switch" the contact quality and "sin_quality" the tone colour.
int32_t ToneWheelSaveState(t_module* m, std::ostream& out, const char* indent) {
    const ToneWheelState& s = StateOf(m);
    record_write_float(out, indent, "fine_tune", kKeyWidth, s.fine);
    record_write_int(out, indent, "range_id", kKeyWidth, s.footage_id);
    record_write_int(out, indent, "switch", kKeyWidth, s.quality_setting);
    record_write_int(out, indent, "sin_quality", kKeyWidth, s.colour_setting);
    record_write_float(out, indent, "noise", kKeyWidth, s.noise);
    record_write_float(out, indent, "pitch_mod", kKeyWidth, s.pitch_mod);
    return 0;
}

int32_t ToneWheelLoadState(t_module* m, std::istream& in) {
    ToneWheelState& s = StateOf(m);
    record_read_pairs(in, [&s](const std::string& key, const std::string& value) {
        if (key == "fine_tune")
            s.fine = record_parse_float(value);
        else if (key == "range_id")
            s.footage_id = record_parse_int(value);
        else if (key == "switch")
            s.quality_setting = record_parse_int(value);
        else if (key == "sin_quality")
            s.colour_setting = record_parse_int(value);
        else if (key == "noise")
            s.noise = record_parse_float(value);
        else if (key == "pitch_mod")
            s.pitch_mod = record_parse_float(value);
    });
    // The derived pitch and indices are not saved. They are worked out after the last pair, so the
    // keys may come in any order, and a key that is absent leaves its field as it was.
    Retune(s);
    ApplyTables(s);
    for (int32_t id : {1, 2, 10, 11, 12, 13, 14, 15, 16, 17, 18, 3, 4, 6, 5}) record_post(m, id);
    return 0;
}

void ToneWheelSetSampleRate(t_module* m, int32_t rate) {
    // The block callback divides by the rate, so zero and negative rates are ignored. A new rate
    // is picked up by the next block.
    if (rate > 0) StateOf(m).sample_rate = static_cast<float>(rate);
}

}  // namespace

float tone_wheel_fine_from_old_school(float v) noexcept {
    // For v = 0 this is (64 x 0.036375)^1.3 / 12, about 3.0 / 12 = 0.25. The power is taken of the
    // distance from 64, and the sign is put back afterwards.
    const double d = std::pow(std::fabs(static_cast<double>(v) - 64.0) * 0.036375, 1.3) / 12.0;
    return static_cast<float>(v < 64.0f ? -d : d);
}

int32_t tone_wheel_fine_to_old_school(float fine) noexcept {
    // Undoes the mapping above: 0.7692 is 1 / 1.3, and 64 x 0.42955 is 1 / 0.036375. The extra 0.4
    // absorbs rounding before the truncation: -0.25 comes to about 0.4 and gives 0, while 0 comes
    // to 64.4 and gives 64.
    const float p = std::pow(12.0f * std::fabs(fine), 0.7692f);
    const double signed_p = fine < 0.0f ? -static_cast<double>(p) : static_cast<double>(p);
    return record_truncate(64.0 * signed_p * 0.429553264604811 + 64.4, 0, 127);
}

const ToneWheelTables& tone_wheel_tables() noexcept {
    // A function-local static is built once, by whichever call comes first; a concurrent first
    // call waits until it is finished.
    static const BuiltTables tables;
    return tables;
}

void tone_wheel_build_envelope(float cutoff, int32_t count, int32_t a, int32_t b, bool make, qvn::Random& random,
                               float* table) noexcept {
    count = count < 0 ? 0 : (count > kToneWheelEnvelopeSize ? kToneWheelEnvelopeSize : count);
    // Drawn even when count is 0, so the caller's sequence moves on in that case too.
    const int32_t first = random.Next();
    bool high = false;
    int32_t run = 0;
    if (count > 0) {
        high = true;
        run = static_cast<int32_t>(1.0f + static_cast<float>(first) * static_cast<float>(b) / 32768.0f);
    }
    const float step = count > 0 ? 1.0f / static_cast<float>(count) : 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        if (high) {
            // In contact, up to 0.005 is taken off at random, so the level is close to 1 but not
            // quite steady.
            table[i] = 1.0f - 1.5258789e-7f * static_cast<float>(random.Next());
            if (run == 0) {
                run = static_cast<int32_t>(1.0f + static_cast<float>(random.Next()) * static_cast<float>(a) / 32768.0f);
                high = false;
            } else {
                --run;
            }
        } else {
            const float g = static_cast<float>(i) * step;
            const float r = static_cast<float>(random.Next()) / 32768.0f;
            // Noise between a moving floor and 1: the floor rises with g for a make and falls for
            // a break. Halfway through, at g = 0.5, both spread from 0.5 to 1.
            table[i] = make ? g + (1.0f - g) * r : (1.0f - g) + g * r;
            if (run == 0) {
                run = static_cast<int32_t>(1.0f + static_cast<float>(random.Next()) * static_cast<float>(b) / 32768.0f);
                high = true;
            } else {
                --run;
            }
        }
    }
    for (int32_t i = count; i < kToneWheelEnvelopeSize; ++i) table[i] = make ? 1.0f : 0.0f;
    // The smoothing runs at 44100 Hz whatever the rate: the envelopes are samples long, not seconds.
    const float k = cutoff * 0.00014247574f;
    // The filter starts at the state before the switch, open for a make and closed for a break, so
    // the envelope leaves that level without a jump. A cutoff of 1000 gives k of about 0.142, the
    // share of the remaining gap covered per sample.
    float y = make ? 0.0f : 1.0f;
    for (int32_t i = 0; i < kToneWheelEnvelopeSize; ++i) {
        y += (table[i] - y) * k;
        table[i] = y;
    }
}

ToneWheelState& tone_wheel_state(t_module* tone_wheel) noexcept { return StateOf(tone_wheel); }

}  // namespace qvn::wave_guide

t_module* create_tone_wheel(const char* construction) {
    using namespace qvn::wave_guide;
    tone_wheel_tables();  // built here, on the control side, not in the first block
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 0, true, text)) return nullptr;
    t_module* m = qvn::NewRecord<ToneWheelState>({.factory = kFactory,
                                                  .type_key = "tone_wheel",
                                                  .inputs = 2,
                                                  .outputs = 1,
                                                  .name = text.name,
                                                  .callbacks = {.process = ToneWheelProcess,
                                                                .set_parameter = ToneWheelSetParameter,
                                                                .save_state = ToneWheelSaveState,
                                                                .load_state = ToneWheelLoadState,
                                                                .get_parameter = ToneWheelGetParameter,
                                                                .set_sample_rate = ToneWheelSetSampleRate}});
    if (!m) return nullptr;
    ToneWheelState* s = &qvn::RecordState<ToneWheelState>(m);
    s->sample_rate = text.sample_rate;
    s->switching = TONE_WHEEL_SILENT;
    s->footage_id = 12;  // 8'
    s->pitch_mod = 1.0f;
    // Seeding from the name gives a module of the same name the same contact timing again.
    s->random = qvn::Random(seed_from_name(text.name));
    // Must follow the footage assignment, since log2_base is derived from it.
    Retune(*s);
    return m;
}
