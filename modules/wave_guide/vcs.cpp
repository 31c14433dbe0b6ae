/*
 * Plays a sine by stepping a phase through one shared table, with control messages and two input
 * buffers setting the speed. Messages and restored state text change the coarse, fine and
 * multiplier fields of VcsState, and Retune folds these three into log2_base, the one VcsProcess
 * reads. Code that writes any of the three must therefore call Retune afterwards. The two
 * modulation amounts need no such step, as VcsProcess reads them directly. create_vcs ties the
 * callbacks to a new record.
 */
#include "modules/wave_guide/vcs.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modules/wave_guide/tone_wheel.h"
#include "modules/wave_guide/vco.h"

namespace qvn::wave_guide {

namespace {

constexpr char kFactory[] = "create_vcs";
constexpr int kKeyWidth = 12;
constexpr float kMaxLog2Base = 14.0f;  // 16384 Hz
constexpr int32_t kIncrementPeriod = 200;
constexpr float kTableSize = static_cast<float>(kVcsTableSize);

struct SineTable {
    float t[kVcsTableSize];
    SineTable() noexcept {
        // The factor is 2 pi / 4096: entry 1024 holds the peak, and an entry 4096 would equal
        // entry 0, so the phase can wrap without a jump.
        for (int32_t i = 0; i < kVcsTableSize; ++i) t[i] = std::sin(static_cast<float>(i) * 0.0015339808f);
    }
};

VcsState& StateOf(t_module* m) { return *module_state_as<VcsState>(m); }

void Retune(VcsState& s) noexcept {
    // A multiplier of 0 or below (only a damaged state text holds one) counts as the lowest, 0.5.
    if (!(s.range > 0.0f)) s.range = 0.5f;
    // 1.442695 is 1 / ln 2 and turns the natural logarithm into octaves: a multiplier of 2 adds 1,
    // 0.5 takes 1 away. The cap holds the base alone; VcsProcess adds input 1 afterwards and can
    // go above it.
    s.log2_base = std::min(s.coarse + s.fine + std::log(s.range) * 1.442695f, kMaxLog2Base);
}

void VcsProcess(t_module* m, int32_t frames) {
    VcsState& s = StateOf(m);
    const float* table = vcs_sine_table();
    const float* pitch = m->buffer_table[0].buffer;
    const float* fm = m->buffer_table[1].buffer;
    float* out = m->buffer_table[2].buffer;
    // Table entries per sample for 1 Hz: at a rate of 44100 about 0.0929, so 440 Hz steps about
    // 40.9 entries.
    const float k = kTableSize / s.sample_rate;
    const float f = 0.001f * k * s.fm;
    float phase = s.phase;
    float increment = 0.0f;
    // Starts at 0 in each call, so every block evaluates the pitch at its first sample, and a
    // block of up to 201 frames does so just once.
    int32_t countdown = 0;
    for (int32_t i = 0; i < frames; ++i) {
        if (countdown == 0) {
            increment = fast_exp2(pitch[i] * s.pitch_mod + s.log2_base) * k;
            countdown = kIncrementPeriod;
        } else {
            --countdown;
        }
        phase += increment + fm[i] * f;
        if (!(phase >= 0.0f && phase < kTableSize)) {
            // floor copes with negative phases and with several cycles at once: -10 gives floor -1
            // and ends at 4086. A tiny negative phase can round to exactly 4096, one past the last
            // entry.
            phase -= kTableSize * std::floor(phase / kTableSize);
            if (!(phase >= 0.0f && phase < kTableSize)) phase = 0.0f;  // not a number, or rounding at the edge
        }
        // The cast drops the fraction without interpolating; the wrap above keeps the index in
        // 0..4095.
        out[i] = table[static_cast<int32_t>(phase)];
    }
    s.phase = phase;
}

int32_t VcsSetParameter(t_module* m, param_message* msg) {
    VcsState& s = StateOf(m);
    const float v = record_message_value(msg);
    if (!std::isfinite(v)) return 0;
    switch (msg->param_id) {
        case VCS_COARSE:
            s.coarse = vco_coarse_from_old_school(v);
            Retune(s);
            record_post(m, VCS_FREQUENCY);
            break;
        case VCS_FINE:
            s.fine = tone_wheel_fine_from_old_school(v);
            Retune(s);
            record_post(m, VCS_FREQUENCY);
            break;
        case VCS_RANGE: {
            // Five message steps share a multiplier: 0 to 4 give 0 and so select 0.5, 5 to 9 give
            // 1, and 127 gives 25.
            const float r = std::floor(0.2f * v);
            s.range = r >= 1.0f ? r : 0.5f;
            Retune(s);
            record_post(m, VCS_MULTIPLIER);
            break;
        }
        case VCS_PITCH_MOD:
            s.pitch_mod = v / 64.0f;
            break;
        case VCS_FM:
            // Squaring makes low settings finer: 127 comes to about 1000000, or 1000 Hz per unit
            // of input 2, and 64 to about 254 Hz.
            s.fm = 62.000122f * v * v;
            break;
        default:
            break;
    }
    return 0;
}

int32_t VcsGetParameter(t_module* m, int32_t id, param_message* out) {
    const VcsState& s = StateOf(m);
    int32_t value;
    switch (id) {
        case VCS_COARSE:
            value = vco_coarse_to_old_school(s.coarse);
            break;
        case VCS_FINE:
            value = tone_wheel_fine_to_old_school(s.fine);
            break;
        case VCS_RANGE:
            // Answers the middle of the five steps that select the multiplier: 1 gives 7, which
            // VcsSetParameter maps back to 1.
            value = s.range == 0.5f ? 2 : record_truncate(5.0 * s.range + 2.0, 0, 127);
            break;
        case VCS_PITCH_MOD:
            value = record_truncate(64.0 * s.pitch_mod, 0, 127);
            break;
        case VCS_FM:
            value = record_truncate(127.0f * std::sqrt(1e-6f * s.fm), 0, 127);
            break;
        case VCS_FREQUENCY:
            value = record_truncate(std::exp2(static_cast<double>(s.coarse) + s.fine), 0, INT32_MAX);
            break;
        case VCS_MULTIPLIER:
            value = record_truncate(s.range, 0, INT32_MAX);
            break;
        default:
            return 1;
    }
    return record_answer(m, id, value, out);
}

// Writes the mapped values instead of the 0..127 messages, so loading bypasses the mappings.
// log2_base is left out because Retune derives it, and the phase is not kept.
int32_t VcsSaveState(t_module* m, std::ostream& out, const char* indent) {
    const VcsState& s = StateOf(m);
    record_write_float(out, indent, "coarse_tune", kKeyWidth, s.coarse);
    record_write_float(out, indent, "fine_tune", kKeyWidth, s.fine);
    record_write_float(out, indent, "range", kKeyWidth, s.range);
    record_write_float(out, indent, "pitch_mod1", kKeyWidth, s.pitch_mod);
    record_write_float(out, indent, "pitch_mod2", kKeyWidth, s.fm);
    return 0;
}

int32_t VcsLoadState(t_module* m, std::istream& in) {
    VcsState& s = StateOf(m);
    record_read_pairs(in, [&s](const std::string& key, const std::string& value) {
        if (key == "coarse_tune")
            s.coarse = record_parse_float(value);
        else if (key == "fine_tune")
            s.fine = record_parse_float(value);
        else if (key == "range")
            s.range = record_parse_float(value);
        else if (key == "pitch_mod1")
            s.pitch_mod = record_parse_float(value);
        else if (key == "pitch_mod2")
            s.fm = record_parse_float(value);
    });
    // Runs once after the last pair, since the keys may come in any order and log2_base depends on
    // three of them. A key absent from the text leaves its field as it was.
    Retune(s);
    for (int32_t id : {VCS_COARSE, VCS_FINE, VCS_RANGE, VCS_PITCH_MOD, VCS_FM, VCS_FREQUENCY, VCS_MULTIPLIER})
        record_post(m, id);
    return 0;
}

void VcsSetSampleRate(t_module* m, int32_t rate) {
    // VcsProcess divides by the rate, so zero or a negative one leaves the old rate in place.
    if (rate > 0) StateOf(m).sample_rate = static_cast<float>(rate);
}

}  // namespace

const float* vcs_sine_table() noexcept {
    static const SineTable table;
    return table.t;
}

VcsState& vcs_state(t_module* vcs) noexcept { return StateOf(vcs); }

}  // namespace qvn::wave_guide

t_module* create_vcs(const char* construction) {
    using namespace qvn::wave_guide;
    vcs_sine_table();  // built here, on the control side
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 0, true, text)) return nullptr;
    // The trailing values follow the field order of VcsState. With multiplier 1 and the rest 0,
    // log2_base is already what Retune would compute, and the new record plays 1 Hz.
    return qvn::NewRecord<VcsState>({.factory = kFactory,
                                     .type_key = "vcs",
                                     .inputs = 2,
                                     .outputs = 1,
                                     .name = text.name,
                                     .callbacks = {.process = VcsProcess,
                                                   .set_parameter = VcsSetParameter,
                                                   .save_state = VcsSaveState,
                                                   .load_state = VcsLoadState,
                                                   .get_parameter = VcsGetParameter,
                                                   .set_sample_rate = VcsSetSampleRate}},
                                    text.sample_rate, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
}
