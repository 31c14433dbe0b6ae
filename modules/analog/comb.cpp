/*
 * Runs a feedback delay line whose loop lasts one period of the tuned frequency, so the input
 * rings at that pitch. Parameter messages and loaded state set the pitch parts, which Tune turns
 * into a delay in samples. CombProcess bends that delay per frame with two modulation inputs,
 * reads the ring between samples and writes back input plus fed-back output. The ring, the taps
 * and both positions carry over from one call to the next.
 */
#include <array>
#include <climits>
#include <cmath>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modules/analog/analog_factories.h"

// `comb`: a feedback comb tuned to one period of a base frequency, read with
// quadratic interpolation; two inputs move the delay exponentially (in
// octaves). Tuning changes keep the ring, so the sound runs on through them.
namespace {

constexpr char kFactory[] = "create_comb";
// Must stay a power of two, since positions are wrapped with kMask. Masking also wraps negative
// indices: -1 & 8191 is 8191, the last element.
constexpr int32_t kRing = 8192;
constexpr int32_t kMask = kRing - 1;
// The interpolation reads two taps behind the integer delay: longer delays
// (low notes at high rates, strong negative modulation) would lap the write
// position, so they are held here.
constexpr float kMaxDelay = static_cast<float>(kRing - 3);
constexpr int kKeyWidth = 12;

// Quadratic weights of the three newest taps for a read point x + 0.5
// samples behind the newest one, x = a/64.
struct Weights {
    // For each a the three weights add up to 1, so a constant signal passes unchanged. At a = 32
    // they are 0, 1 and 0: the read point sits exactly on the second tap.
    std::array<float, 64> c0, c1, c2;
};

const Weights& InterpolationTable() {
    static const Weights table = [] {
        Weights w{};
        for (int a = 0; a < 64; ++a) {
            const float x = static_cast<float>(a) / 64.0f;
            w.c0[a] = 0.5f * (x - 0.5f) * (x - 1.5f);
            w.c1[a] = -(x + 0.5f) * (x - 1.5f);
            w.c2[a] = 0.5f * (x - 0.5f) * (x + 0.5f);
        }
        return w;
    }();
    return table;
}

struct CombState {
    float sample_rate;
    float line[kRing];
    float coarse, fine;
    int32_t range;
    float exponent, fdelay;
    int32_t last_delay, last_fraction, write_position, read_position;
    float feedback, modulation1, modulation2;
    float c0, c1, c2, tap1, tap2;
    const Weights* table;

    void LoadWeights(int32_t a) {
        c0 = table->c0[a];
        c1 = table->c1[a];
        c2 = table->c2[a];
    }
    // Must run after a change to coarse, fine or range. At 44100 Hz and an exponent of 8 (256 Hz)
    // the period is 172.265625 samples; less the half sample that the interpolation adds, fdelay
    // becomes 171.765625.
    void Tune() {
        exponent = coarse + fine + static_cast<float>(range);
        fdelay = static_cast<float>(sample_rate / std::exp2(static_cast<double>(exponent)) - 0.5);
    }
};

CombState& StateOf(t_module* m) { return *module_state_as<CombState>(m); }

void CombProcess(t_module* m, int32_t frames) {
    if (frames <= 0) return;
    CombState& s = StateOf(m);
    const float* x1 = m->buffer_table[0].buffer;
    const float* x2 = m->buffer_table[1].buffer;
    const float* x3 = m->buffer_table[2].buffer;
    float* out = m->buffer_table[3].buffer;
    for (int32_t n = 0; n < frames; ++n) {
        const int32_t w = (s.write_position + n) & kMask;
        // The input goes in before the read, so that a delay of 0 finds the current sample instead
        // of one from a full ring ago.
        s.line[w] = x1[n];
        // Negated so that a positive input shortens the delay and raises the pitch: with
        // modulation1 at 1, an input of 1 about halves the delay.
        float mod = -s.modulation1 * x2[n] - s.modulation2 * x3[n];
        if (!std::isfinite(mod)) mod = 0.0f;
        float delay = fast_exp2(mod) * s.fdelay;
        if (!(delay >= 0.0f)) delay = 0.0f;  // also a NaN tuning
        if (delay > kMaxDelay) delay = kMaxDelay;
        const int32_t d = static_cast<int32_t>(delay);
        // The fraction is cut to 64 steps: a delay of 171.765625 gives d = 171 and a = 49.
        const int32_t a = static_cast<int32_t>((delay - static_cast<float>(d)) * 64.0f) & 63;
        float y;
        // A changed integer delay breaks the run of consecutive taps, so all three are fetched
        // from the ring again.
        if (d != s.last_delay) {
            s.LoadWeights(a);
            const int32_t r = w - d;
            s.tap1 = s.line[r & kMask];
            s.tap2 = s.line[(r - 1) & kMask];
            y = s.c0 * s.tap1 + s.c1 * s.tap2 + s.c2 * s.line[(r - 2) & kMask];
            // Where the newest tap lies one frame later if d stays the same, since the write index
            // moves on by one too.
            s.read_position = r + 1;
        } else {
            if (a != s.last_fraction) s.LoadWeights(a);
            // With the same d the taps slide by one: a single new sample is read, and the two kept
            // ones become the second and third tap.
            const float t = s.line[s.read_position & kMask];
            y = s.c0 * t + s.c1 * s.tap1 + s.c2 * s.tap2;
            s.tap2 = s.tap1;
            s.tap1 = t;
            ++s.read_position;
        }
        // Zeroed before it is fed back, so a bad sample in the ring is not passed on and is gone
        // once the ring overwrites it.
        if (!std::isfinite(y)) y = 0.0f;
        out[n] = y;
        s.line[w] += s.feedback * y;
        s.last_delay = d;
        s.last_fraction = a;
    }
    s.write_position = (s.write_position + frames) & kMask;
    s.read_position &= kMask;
}

int32_t CombSetParameter(t_module* m, param_message* msg) {
    const float d = record_message_value(msg);
    CombState& s = StateOf(m);
    switch (msg->param_id) {
        case 1: s.coarse = (0.00011326262f * d + 0.030055411f) * d + 5.64386f; break;
        case 2: {
            // pow needs a non-negative base for the exponent 1.3, so the distance from 64 is
            // raised and the sign put back afterwards. A value of 127 gives about 0.245 octaves.
            const float f = static_cast<float>(std::pow(std::fabs(d - 64.0f) * 0.036375, 1.3) / 12.0);
            s.fine = d < 64.0f ? -f : f;
            break;
        }
        // Limited while still a float, so the conversion to int cannot overflow; a value of 2
        // means no octave shift.
        case 3: s.range = static_cast<int32_t>(std::trunc(std::fmin(std::fmax(d - 2.0f, -64.0f), 64.0f))); break;
        case 5: s.modulation1 = d / 64.0f; break;
        case 6: s.modulation2 = d / 64.0f; break;
        case 7: s.feedback = std::pow(std::fmax(d, 0.0f) / 127.0f, 0.125f); break;
        default: return 0;
    }
    if (msg->param_id <= 3) {
        s.Tune();
        record_post(m, 9);
    }
    return 0;
}

// Read-backs are truncated, not limited; only an undefined value reads 0.
int32_t Truncated(double v) { return std::isfinite(v) ? record_truncate(v, INT_MIN + 1, INT_MAX) : 0; }

int32_t CombGetParameter(t_module* m, int32_t id, param_message* out) {
    const CombState& s = StateOf(m);
    double v;
    switch (id) {
        case 1:
            // Inverse of the quadratic in CombSetParameter; the added 0.5 makes the later
            // truncation round. A coarse below about 3.65 makes the root NaN, which Truncated
            // answers as 0.
            v = static_cast<double>(std::sqrt(s.coarse * 0.000453050481f - 0.00165362563f) * 4414.51904f - 132.680191f) +
                0.5;
            break;
        case 2:
            v = s.fine >= 0.0f ? 27.4914074f * std::pow(12.0f * s.fine, 0.7692f) + 64.4f
                               : 64.4f - 27.4914074f * std::pow(-12.0f * s.fine, 0.7692f);
            break;
        case 3: v = s.range + 2; break;
        case 5: v = s.modulation1 * 64.0f + 0.5f; break;
        case 6: v = s.modulation2 * 64.0f + 0.5f; break;
        case 7: v = std::pow(s.feedback, 8.0f) * 127.0f + 0.5f; break;
        case 9: v = fast_exp2(s.exponent); break;
        default: return record_answer(m, id, 0, out) + 1;
    }
    return record_answer(m, id, Truncated(v), out);
}

int32_t CombSaveState(t_module* m, std::ostream& out, const char* indent) {
    const CombState& s = StateOf(m);
    record_write_float(out, indent, "coarse", kKeyWidth, s.coarse);
    record_write_float(out, indent, "fine", kKeyWidth, s.fine);
    record_write_int(out, indent, "range", kKeyWidth, s.range);
    record_write_float(out, indent, "feedback", kKeyWidth, s.feedback);
    record_write_float(out, indent, "modulation1", kKeyWidth, s.modulation1);
    record_write_float(out, indent, "modulation2", kKeyWidth, s.modulation2);
    return 0;
}

int32_t CombLoadState(t_module* m, std::istream& in) {
    CombState& s = StateOf(m);
    record_read_pairs(in, [&](const std::string& key, const std::string& word) {
        const float v = record_parse_float(word);
        if (key == "srate") {
            if (v > 0.0f) s.sample_rate = v;  // a rate of 0 would make the delay infinite
        } else if (key == "coarse") {
            s.coarse = v;
        } else if (key == "fine") {
            s.fine = v;
        } else if (key == "range") {
            s.range = record_parse_int(word);
        } else if (key == "feedback") {
            s.feedback = v;
        } else if (key == "modulation1") {
            s.modulation1 = v;
        } else if (key == "modulation2") {
            s.modulation2 = v;
        }
    });
    // Done after the loop, because the delay depends on several keys.
    s.Tune();
    for (int32_t id : {1, 2, 3, 7, 5, 6, 9}) record_post(m, id);
    return 0;
}

void CombSetSampleRate(t_module* m, int32_t rate) {
    if (rate > 0) StateOf(m).sample_rate = static_cast<float>(rate);
}

}  // namespace

t_module* create_comb(const char* construction) {
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 0, true, text)) return nullptr;
    t_module* m = qvn::NewRecord<CombState>({.factory = kFactory,
                                             .type_key = "comb",
                                             .inputs = 3,
                                             .outputs = 1,
                                             .name = text.name,
                                             .callbacks = {.process = CombProcess,
                                                           .set_parameter = CombSetParameter,
                                                           .save_state = CombSaveState,
                                                           .load_state = CombLoadState,
                                                           .get_parameter = CombGetParameter,
                                                           .set_sample_rate = CombSetSampleRate}});
    if (!m) return nullptr;
    CombState* s = &qvn::RecordState<CombState>(m);
    s->table = &InterpolationTable();
    s->sample_rate = text.sample_rate;
    s->coarse = 8.0f;
    s->Tune();
    // Applies the limits of CombProcess to the starting delay, so that last_fraction and the
    // weights loaded for it agree; the render loop reloads weights just when the fraction or the
    // integer delay changes.
    const float start = s->fdelay >= 0.0f ? std::fmin(s->fdelay, kMaxDelay) : 0.0f;
    s->last_fraction = static_cast<int32_t>((start - std::trunc(start)) * 64.0f) & 63;
    s->write_position = static_cast<int32_t>(start) & kMask;
    s->LoadWeights(s->last_fraction);
    return m;
}
