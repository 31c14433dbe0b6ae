/*
 * Synthesises a struck or driven object as a bank of up to kNanoModes two-pole resonators fed by
 * one input. A run first updates the parameters, then redesigns the gains and coefficients of the
 * modes from a shared ratio table, and finally sums all modes while sliding from the previous
 * run's values to the new ones. Those start values have to be saved before the redesign overwrites
 * them. A reset or a first run skips the slide and starts with cleared states.
 */
#include "modules/metering/nano_dsp/nano_modal_resonator.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "modular/dsp/fast_exp2.h"
#include "modules/modal/dsp/resonator_mode_table.h"

namespace qvn::metering {

namespace {

constexpr int kTypes = 6;
constexpr int kSeventyOneModes = 3;  // the mode table's quality of 71 modes

// One table per object type, built on first use and read-only afterwards.
const qvn::modal::ModeTable* SharedTables() {
    // call_once lets several instances on different threads ask for the tables at the same time;
    // after that they are only read, so no further lock is needed.
    static std::unique_ptr<qvn::modal::ModeTable[]> tables;
    static std::once_flag once;
    std::call_once(once, [] {
        tables.reset(new qvn::modal::ModeTable[kTypes]);
        for (int t = 0; t < kTypes; ++t) {
            qvn::modal::ModeSettings settings;
            settings.type = t;
            settings.quality = kSeventyOneModes;
            tables[t].Clear();
            qvn::modal::build_mode_table(settings, tables[t]);
        }
    });
    return tables.get();
}

// Types outside 1 to 5 map to 0, which keeps the index within the kTypes tables.
int TypeIndex(int type) noexcept { return type >= 1 && type <= 5 ? type : 0; }

}  // namespace

const double* nano_mode_ratios(int type) noexcept { return SharedTables()[TypeIndex(type)].ratio; }

// Approximates a to the power b: the whole part of b by repeated multiplication, the fraction by a
// straight line. For 2 to the 2.5 it gives 4 * 1.5 = 6 where the exact value is about 5.66; whole
// exponents are exact up to rounding. Negative exponents go through the reciprocal, and a
// non-finite argument is handed back as it is.
float nano_fast_pow(float a, float b) noexcept {
    if (!std::isfinite(a)) return a;
    if (!std::isfinite(b)) return b;
    if (b < 0.0f) return 1.0f / nano_fast_pow(a, -b);
    const int n = static_cast<int>(b);
    float p = 1.0f;
    for (int i = 0; i < n; ++i) p *= a;
    return p * (1.0f + (b - static_cast<float>(n)) * (a - 1.0f));
}

NanoModalResonator::NanoModalResonator(float sample_rate) noexcept : sample_rate_(sample_rate) {
    // Fetching the tables here makes construction pay for their building, so that it does not fall
    // into a Process call.
    SharedTables();
    constexpr float kLargest = std::numeric_limits<float>::max();
    kPitch.Setup("kPitch", -kLargest, kLargest, 0.0f);
    kDecay0.Setup("kDecay0", 0.05f, 100.0f, 1.0f);
    kGamma.Setup("kGamma", -3.0f, 1.0f, -1.0f);
    kImpFreq.Setup("kImpFreq", -2.0f, 2.0f, 0.0f);
    kExciX.Setup("kExciX", 0.03f, 0.5f, 0.29f);
    kQuality.Setup("kQuality", 4.0f, 71.0f, 64.0f, NanoParameter::kFloor);
    kLowCutMode.Setup("kLowCutMode", 0.0f, 20.0f, 0.0f);
    kType.Setup("kType", 0.0f, 5.0f, 0.0f, NanoParameter::kFloor);
    kInharmonicity.Setup("kInharmonicity", -1.0f, 3.0f, 0.0f);
    kReset.Setup("kReset", 0.0f, 1.0f, 0.0f, NanoParameter::kFloor);
    for (float& g : gain_) g = 1.0f;
}

NanoParameter& NanoModalResonator::Parameter(int i) noexcept {
    NanoParameter* all[kParameterCount] = {&kPitch,      &kDecay0, &kGamma, &kImpFreq,       &kExciX,
                                           &kQuality,    &kLowCutMode, &kType, &kInharmonicity, &kReset};
    return *all[i];
}

// Refreshes the gains of the first count modes for the position (x, y); entries beyond count keep
// their old values. The low cut of 0 to 20 is scaled to 0 to 1 for the settings.
void NanoModalResonator::ComputeModeGains(float x, float y, float scale, int count, float low_cut) noexcept {
    if (count < 1) return;
    if (count > kNanoModes) count = kNanoModes;
    // The modal family's position gains: half the interpolated shape, the
    // low cut as a square law below ratio low_cut + 1, a floor of 1e-5.
    const qvn::modal::ModeTable& shared = SharedTables()[type_];
    qvn::modal::ModeSettings settings;
    settings.type = type_;
    settings.quality = kSeventyOneModes;
    settings.low_cut_mode = low_cut / 20.0;
    settings.low_cut_slope = 0.5;
    settings.gain_floor = 1e-5;
    double gains[qvn::modal::kMaxRatios];
    qvn::modal::mode_position_gains(settings, shared, x, y, gains);
    for (int k = 0; k < count; ++k) gain_[k] = static_cast<float>(gains[k]) * scale;
}

void NanoModalResonator::ClearState() noexcept {
    std::memset(s1_, 0, sizeof(s1_));
    std::memset(s2_, 0, sizeof(s2_));
    // Makes the next Process call a first run, which neither glides from the old pitch nor ramps
    // from old coefficients.
    initialised_ = false;
}

void NanoModalResonator::ResetCore() noexcept {
    for (int i = 0; i < kParameterCount; ++i) Parameter(i).Snap();
    ClearState();
}

void NanoModalResonator::Process(uint32_t frames) noexcept {
    if (frames == 0) return;
    if (frames > kNanoBlockFrames) frames = kNanoBlockFrames;
    const float p = kPitch.Update();
    const bool quality_changed = kQuality.TakeInput();
    const int n = static_cast<int>(kQuality.Update());
    const bool type_changed = kType.TakeInput();
    const int t = static_cast<int>(kType.Update());
    const bool low_cut_changed = kLowCutMode.TakeInput();
    const float lc = kLowCutMode.Update();
    const float gamma = kGamma.Update();
    const float decay = kDecay0.Update();
    const bool position_changed = kExciX.TakeInput();
    const float x = kExciX.Update();
    const float imp = kImpFreq.Update();
    const float inh = kInharmonicity.Update();
    const int trig = kReset.UpdateTrigger();

    bool first = false;
    if (!initialised_) {
        // Start and end pitch are then equal, so the glide factor of a first run is 1.
        previous_pitch_ = p;
        initialised_ = true;
        first = true;
    }
    const float p0 = fast_exp2(previous_pitch_);
    const float pf = fast_exp2(p);
    const float fn = static_cast<float>(frames);
    // The factor per sample that leads from p0 to pf in one run: a pitch rise of 1 doubles the
    // frequency, which over 256 frames is about 1.0027 per sample.
    const float glide = std::pow(pf / p0, 1.0f / fn);
    const bool resetting = trig != NanoParameter::kLow || first;

    float start_gain[kNanoModes], start_a1[kNanoModes], start_a2[kNanoModes];
    float start_b1[kNanoModes], start_b2[kNanoModes], start_b0[kNanoModes];
    const auto take_start_values = [&]() noexcept {
        std::memcpy(start_gain, gain_, sizeof(gain_));
        std::memcpy(start_a1, a1_, sizeof(a1_));
        std::memcpy(start_a2, a2_, sizeof(a2_));
        std::memcpy(start_b1, b1_, sizeof(b1_));
        std::memcpy(start_b2, b2_, sizeof(b2_));
        std::memcpy(start_b0, b0_, sizeof(b0_));
    };
    // Has to happen before the gains and coefficients below are replaced; a resetting run takes
    // its start values after the redesign instead.
    if (!resetting) take_start_values();
    const int modes = n < 0 ? 0 : (n > kNanoModes ? kNanoModes : n);
    if (quality_changed || type_changed) {
        type_ = TypeIndex(t);
        // The old states belong to modes of another set or type, so they are dropped instead of
        // ringing on at new frequencies.
        for (int k = 0; k < modes; ++k) s1_[k] = s2_[k] = 0.0f;
    }
    if (quality_changed || type_changed || low_cut_changed || position_changed) {
        ComputeModeGains(x, 0.9f * x, 3000.0f, modes, lc);
    }

    const double* ratio = SharedTables()[type_].ratio;
    // Angular frequency of a mode of ratio 1 in radians per sample; pitch 0 at 48 kHz gives about
    // 0.0342. The lower limit below also replaces NaN.
    float w0 = 1643.807f * pf / sample_rate_;
    if (!(w0 >= 0.002f)) w0 = 0.002f;
    const int designed = modes > 1 ? modes : 1;
    for (int k = 0; k < designed; ++k) {
        const float r = static_cast<float>(ratio[k]);
        float w = r * w0;
        if (inh > 0.0f && k > 0) {
            // Positive values stretch the ratios by 1 + k * inh * inh: mode 2 at 0.5 moves up by
            // 1.5. Mode 0 is left alone by both branches.
            w = (static_cast<float>(k) * inh * inh * r + r) * w0;
        } else if (inh < 0.0f && k > 0) {
            // Negative values squeeze the ratios towards the fundamental: ratio 3 at -0.5 becomes
            // 3 / 1.5 = 2, and at -1 every mode lands on w0.
            w = r * w0 / ((r - 1.0f) * inh * inh + 1.0f);
        }
        if (w > 0.99f) w = 0.99f;
        const float c = std::cos(w);
        // Scales the decay of each mode by its frequency. Gamma 0 gives all modes the same decay;
        // at -1 a mode of twice the frequency dies away twice as fast.
        const float tk = nano_fast_pow(r * pf * (gamma > 0.0f ? 0.05f : 1.0f), gamma);
        const float amp =
            imp == 0.0f ? 1.0f / sample_rate_ : std::pow(r * (imp > 0.0f ? 0.05f : 1.0f), imp) / sample_rate_;
        // The state shrinks by roughly exp(-e) per sample, so a mode falls to about a thousandth
        // after tk * decay seconds.
        const float e = 6.9f / (tk * sample_rate_ * decay);
        const float o = 1.0f / (1.0f + e);
        const float q = o * o * amp;
        a1_[k] = -2.0f * c * o;
        a2_[k] = (1.0f - e) * o;
        // These weights apply to the input and the two old states, with the feedback already
        // folded in. Unfolded, the numerator is 0.5 * amp * o * (1 - z^-2), a band-pass that
        // blocks both DC and half the sample rate.
        b1_[k] = c * q;
        b2_[k] = -q;
        b0_[k] = (1.0f + e) * 0.5f * q;
    }
    if (resetting) {
        for (int k = 0; k < modes; ++k) s1_[k] = s2_[k] = 0.0f;
        // Start and end values are now equal, so all ramps of this run are flat.
        take_start_values();
        modes_at_last_reset_ = modes;
    }

    float excitation[kNanoBlockFrames];
    float factor = p0;
    for (uint32_t i = 0; i < frames; ++i) {
        // The input level follows the gliding pitch, and the small offset keeps the resonators out
        // of denormal numbers.
        excitation[i] = input[i] * factor + 1e-22f;
        factor *= glide;
    }
    float sum[kNanoBlockFrames] = {};
    const float inv = 1.0f / fn;
    for (int k = 0; k < modes; ++k) {
        float g = start_gain[k], a1 = start_a1[k], a2 = start_a2[k];
        float b1 = start_b1[k], b2 = start_b2[k], b0 = start_b0[k];
        const float dg = (gain_[k] - g) * inv, da1 = (a1_[k] - a1) * inv, da2 = (a2_[k] - a2) * inv;
        const float db1 = (b1_[k] - b1) * inv, db2 = (b2_[k] - b2) * inv, db0 = (b0_[k] - b0) * inv;
        float s1 = s1_[k], s2 = s2_[k];
        for (uint32_t i = 0; i < frames; ++i) {
            // Stepping before use makes the last frame run on the newly designed values, where the
            // next run picks up.
            g += dg;
            a1 += da1;
            a2 += da2;
            b1 += db1;
            b2 += db2;
            b0 += db0;
            const float xin = excitation[i] * g;
            const float v = xin - a1 * s1 - a2 * s2;
            sum[i] += b0 * xin + b1 * s1 + b2 * s2;
            s2 = s1;
            s1 = v;
        }
        s1_[k] = s1;
        s2_[k] = s2;
    }
    std::memcpy(output, sum, frames * sizeof(float));
    previous_pitch_ = p;
}

}  // namespace qvn::metering
