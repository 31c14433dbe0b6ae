/*
 * Meters one input through two paths that share a LevelRecord: Tick takes one sample per call,
 * Process a whole block. Both smooth the rectified input into an average and keep a peak that
 * jumps up with it and decays slowly. A frame countdown spaces out the LED and clip updates, and
 * Post drops values equal to the last one sent. LevelLeds turns the linear levels into segments
 * and meter steps.
 */
#include "modules/metering/level.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <locale>
#include <new>
#include <sstream>
#include <string>

#include "modular/record_install.h"
#include "modular/state_text.h"
#include "modular/synth_queues.h"
#include "platform/os.h"

namespace qvn::metering {

namespace {

constexpr int kLeds = 15;
constexpr int kRmsMeterId = 20;
constexpr int kClipId = 21;
constexpr int kPeakMeterId = 22;
constexpr int32_t kUpdatePeriod = 1057;  // an update every 1059 frames

// create_level fills this by position, so a change in field order must be made there too. The
// posted_ fields hold what was last sent; pending_leds is scratch space that is all 0 between
// updates.
struct LevelRecord {
    float sample_rate;
    float c;
    float c_minus_one;
    float average;
    float peak;
    int32_t posted_leds[kLeds];
    int32_t pending_leds[kLeds];
    int32_t posted_rms;
    int32_t posted_peak;
    int32_t posted_clip;
    int32_t countdown;
};

LevelRecord& StateOf(t_module* m) { return *module_state_as<LevelRecord>(m); }

// The value is recorded as posted even when there is no gui_writer to send it to.
void Post(t_module* m, int32_t id, int32_t value, int32_t& posted) {
    if (value == posted) return;
    posted = value;
    if (m->gui_writer) m->gui_writer->PostInt(m, id, value);
}

// The LED bar at an update; the peak dot sits one segment above a bar of the
// same level. `dot_from_zero`: per-frame mode lights the dot also at 0.
void UpdateLeds(t_module* m, LevelRecord& s, bool dot_from_zero) {
    // The bar lights indexes 0 to bar - 1, while the dot uses its segment number as an index. An
    // average of 0.25 gives 9 and lights indexes 0..8; a peak of 1.0 puts the dot at index 14, the
    // last LED.
    const int bar = LevelLeds::Segment(s.average);
    for (int i = 0; i < bar; ++i) s.pending_leds[i] = 1;
    if (s.peak > s.average) {
        const int dot = LevelLeds::Segment(s.peak);
        if (dot_from_zero || dot > 0) s.pending_leds[dot] = 1;
    }
    for (int i = 0; i < kLeds; ++i) {
        Post(m, i + 1, s.pending_leds[i], s.posted_leds[i]);
        // Cleared after posting so that the next update starts from a dark bar.
        s.pending_leds[i] = 0;
    }
}

void Tick(t_module* m) {
    if (!m->saved) return;
    LevelRecord& s = StateOf(m);
    const float x = m->buffer_table[0].buffer ? m->buffer_table[0].buffer[0] : 0.0f;
    // c_minus_one is negative, so subtracting adds average * (1 - c): the weights sum to 1 and the
    // average moves towards |x| by the share c.
    s.average = std::fabs(x) * s.c - s.average * s.c_minus_one;
    // The factor equals 1 - c / 3.
    s.peak = s.average < s.peak ? s.peak * (s.c_minus_one * -0.33333334f + 0.6666667f) : s.average;
    // Counting 1057 down to 0 returns early 1058 times; the next call finds -1 and updates.
    if (s.countdown-- >= 0) return;
    s.countdown = kUpdatePeriod;
    UpdateLeds(m, s, true);
    Post(m, kRmsMeterId, LevelLeds::Meter(s.average), s.posted_rms);
    Post(m, kClipId, s.peak > 1.0f ? 1 : 0, s.posted_clip);
    Post(m, kPeakMeterId, LevelLeds::Meter(s.peak), s.posted_peak);
}

void Process(t_module* m, int32_t frames) {
    if (!m->saved) return;
    LevelRecord& s = StateOf(m);
    const float* in = m->buffer_table[0].buffer;
    if (!in) return;
    const float peak_before = s.peak;
    // Equals 1 - c / 7, a slower fall per frame than in Tick. It is constant over the block, so it
    // is computed once.
    const float fall = s.c_minus_one * -0.14285715f + 0.8571429f;
    for (int32_t i = 0; i < frames; ++i) {
        s.average = std::fabs(2.0f * in[i]) * s.c - s.average * s.c_minus_one;
        s.peak = s.average < s.peak ? s.peak * fall : s.average;
        if (s.countdown-- >= 0) continue;
        s.countdown = kUpdatePeriod;
        UpdateLeds(m, s, false);
        Post(m, kClipId, s.peak > 1.0f ? 1 : 0, s.posted_clip);
    }
    // One bad sample must not freeze the meter.
    if (!std::isfinite(s.average)) s.average = 0.0f;
    if (!std::isfinite(s.peak)) s.peak = 0.0f;
    Post(m, kRmsMeterId, LevelLeds::Meter(s.average), s.posted_rms);
    // A peak that did not move needs no new meter value. The clip test in the loop works on the
    // peak before this clamp.
    if (s.peak != peak_before) {
        s.peak = std::min(s.peak, 1.0f);
        Post(m, kPeakMeterId, LevelLeds::Meter(s.peak), s.posted_peak);
    }
}

int32_t SaveNothing(t_module*, std::ostream&, const char*) { return 0; }

// Reads and discards whatever words the state block holds, as SaveNothing writes none.
int32_t LoadAndClear(t_module* m, std::istream& in) {
    std::string word;
    while (!state_block_end(in))
        if (!state_read_word(in, word, 128)) break;
    LevelRecord& s = StateOf(m);
    // The meters start over at 0, and what they last showed is 0 again.
    s.posted_clip = s.posted_rms = s.posted_peak = 0;
    if (m->gui_writer) {
        // Sent directly because Post would find the value equal to the 0 just stored and send
        // nothing.
        m->gui_writer->PostInt(m, kClipId, 0);
        m->gui_writer->PostInt(m, kRmsMeterId, 0);
        m->gui_writer->PostInt(m, kPeakMeterId, 0);
    }
    return 0;
}

int32_t IgnoreMessage(t_module*, param_message*) { return 0; }

}  // namespace

int LevelLeds::Segment(float level) noexcept {
    // 20 / 3 per decade is one step per 3 dB. A level of 0.5 gives 11.99 and so 11. The tiny
    // addend keeps log10 finite at 0, and the negated test below also turns NaN into 0.
    const double k = std::log10(static_cast<double>(level) + 1e-10) * 6.666666666666666 + 14.0;
    if (!(k > 0.0)) return 0;
    return k >= 14.0 ? 14 : static_cast<int>(k);
}

int LevelLeds::Meter(float level) noexcept {
    // A level of 0.5 gives 102.9, cut to 102; the min keeps louder levels at 127.
    const double v = std::log10(static_cast<double>(level) + 1e-10) * 80.0 + 127.0;
    if (!(v > 0.0)) return 0;
    return static_cast<int>(std::min(v, 127.0));
}

}  // namespace qvn::metering

t_module* create_level(const char* construction) {
    using namespace qvn::metering;
    std::istringstream text(construction ? construction : "");
    // The classic locale keeps the decimal point a dot whatever the global locale is.
    text.imbue(std::locale::classic());
    float rate = 0.0f;
    int block = 0;
    std::string name;
    // A null text arrives here as an empty one and fails too. The negated comparison also rejects
    // NaN, and a positive rate is needed for the division below.
    if (!(text >> rate >> block) || !(rate > 0.0f) || !std::isfinite(rate)) {
        qvn::os::SayProblem("ERROR create_level: the construction text needs a sample rate and a buffer size\n");
        return nullptr;
    }
    text >> name;
    if (name.size() > 63) name.resize(63);
    // 2 * pi / rate, the smoothing share per frame: about 0.000131 at 48000 Hz.
    const float c = 6.2831855f / rate;
    return qvn::NewRecord<LevelRecord>({.factory = "create_level",
                                        .type_key = "level",
                                        .inputs = 1,
                                        .outputs = 0,
                                        .name = name.c_str(),
                                        .callbacks = {.process = Process,
                                                      .tick = Tick,
                                                      .set_parameter = IgnoreMessage,
                                                      .save_state = SaveNothing,
                                                      .load_state = LoadAndClear}},
                                       LevelRecord{rate, c, c - 1.0f, 0.0f, 0.0f, {}, {}, 0, 0, 0, kUpdatePeriod});
}
