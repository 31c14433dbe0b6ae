/*
 * Renders one voice of two resonators sample by sample. Setters leave requests and ramp targets,
 * which ControlStep turns into current values and change flags. Process then handles gate edges
 * and the decay envelope, and refreshes what is marked in a fixed order: table, position gains,
 * coefficients. Each stage marks work for the later ones, so that order must stay. Last, the
 * filtered excitation runs through the arrangement in force; there a resonator's free response is
 * read before its state is advanced.
 */
#include "modules/modal/dsp/dual_resonator.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/limit.h"
#include "modules/modal/dsp/bessel.h"

namespace qvn::modal {

namespace {

// With a control step every 6 samples a glide lasts 2400 samples, about 54 ms at 44100 Hz.
constexpr int kSmoothingSteps = 400;                // control steps of a smoothed value's glide
constexpr int kControlInterval = 6;                 // samples between control steps
constexpr int kDecayInterval = 10;                  // countdown after a decay step: one step per 11 samples
constexpr double kMiddleCOmega = 1643.8419536233432;  // 2 pi * 261.6255653 Hz
// One cent in octaves, 1/1200.
constexpr double kOneCent = 0.0008333333333333334;
constexpr double kInitialFundamental = 2.855993400920521;
constexpr double kOutputGain = 3000.0;
constexpr double kCoupledOutputGain = 6000000.0;
constexpr float kLoudest = 1000.0f;
double Exp2(double x) noexcept { return static_cast<double>(fast_exp2(static_cast<float>(x))); }

inline double Sample(const float* buffer, uint32_t i) noexcept { return buffer ? static_cast<double>(buffer[i]) : 0.0; }

}  // namespace

// ---- set-up and values -----------------------------------------------------------------------

void DualResonator::InitSide(int r) {
    Side& s = side_[r];
    // Listed in the order of the Smoothed enum; a new entry there needs its default at the same
    // place here.
    const double defaults[kSmoothedCount] = {0.0, 1.0, 0.0, 1.0, 0.0, 0.0, 1.0, -1.0, -1.0, 1.0, 1.0, 1.0, 1.0};
    for (int i = 0; i < kSmoothedCount; ++i) {
        const float v = static_cast<float>(defaults[i]);
        s.ramp[i] = t_smooth_var{v, v, 0.0f, 0, kSmoothingSteps};
        s.value[i] = 0.0;
        s.changed[i] = false;
    }
    // Differ from the first control step's values, so that it computes the
    // coefficients of both resonators.
    s.value[sFrequency] = -6.0;
    s.value[sFrequencyMod] = 1.0;

    s.settings = ModeSettings{};
    s.table.Clear();
    s.tube.Clear();
    // B starts switched on and A off, so the first control step selects kBAlone.
    s.on_request = s.on = r == 1;
    s.type_request = kString;
    s.quality_request = 0;
    for (int e = 0; e < kExcitationCount; ++e) s.excitation[e] = s.previous_excitation[e] = 0.0;
    // Differs from the initial 0 in excitation, so the first note start finds a moved value and
    // computes the position gains.
    s.previous_excitation[eX] = -1.0;
    s.decay_ramp = t_smooth_var{0.0f, 0.0f, 0.0f, 0, 0};
    s.w_b = 1.0;
    s.last_pitch_product = 0.0;
    s.last_fundamental = kInitialFundamental;
    s.table_changed = s.fundamental_changed = s.recompute = s.gains_marked = false;
}

void DualResonator::Init(double sample_rate) {
    sample_rate_f_ = static_cast<float>(sample_rate);
    // The circular membrane's zeros: found here rather than on the audio
    // thread when the membrane is first selected.
    bessel_zero_table_prepare();

    InitSide(0);
    InitSide(1);
    for (int i = 0; i < 2; ++i) {
        balance_ramp_[i] = t_smooth_var{0.0f, 0.0f, 0.0f, 0, kSmoothingSteps};
        balance_value_[i] = 0.0;
        balance_changed_[i] = false;
    }

    snap_ = true;
    coupled_request_ = coupled_on_ = false;
    // Zero makes the first processed sample a control step.
    control_countdown_ = 0;
    decay_countdown_ = 0;
    gate_state_ = 3;
    arrangement_ = kSilent;
    arrangement_changed_ = false;
    // Counted in decay steps: 44100 Hz gives 4410 * 0.02 = 88, and at 11 samples a step that is
    // 968 samples, about 22 ms.
    k_ = static_cast<int>(static_cast<float>(0.1 * sample_rate) * 0.02f);

    high_pass_.Design(sample_rate_f_);

    Reset();
}

void DualResonator::Reset() noexcept {
    for (Side& s : side_) {
        // Clears just the filter memories; tables, gains and coefficients stay, so the resonator
        // can be struck again without a rebuild. The gate state stays too, so a held gate does not
        // count as a new note.
        for (ModeFilter& m : s.table.mode) m.s1 = m.s2 = 0.0;
        s.tube.ClearState();
        s.decay_ramp.Jump(static_cast<float>(s.value[sDecay0Damped]));
    }
    high_pass_.Clear();
    snap_ = true;
}

void DualResonator::SetType(int r, int type) noexcept {
    side_[r & 1].type_request = std::clamp(type, 0, kObjectTypeCount - 1);
}

void DualResonator::SetQuality(int r, int quality) noexcept {
    side_[r & 1].quality_request = std::clamp(quality, 0, 1024);
}

void DualResonator::SetRamp(t_smooth_var& ramp, double target) noexcept {
    const float t = static_cast<float>(target);
    // snap_ holds until the next Process call, so values set before that call jump together.
    if (snap_) {
        ramp.length = kSmoothingSteps;
        ramp.Jump(t);
    } else {
        ramp.SetTarget(t);
    }
}

void DualResonator::ControlStep() noexcept {
    const auto step = [](t_smooth_var& ramp, double& value, bool& changed) {
        ramp.Advance();
        const double now = ramp.current;
        // The flag describes this control step alone: it falls back to false once the value stands
        // still.
        changed = now != value;
        value = now;
    };
    for (int i = 0; i < 2; ++i) step(balance_ramp_[i], balance_value_[i], balance_changed_[i]);
    for (Side& s : side_) {
        for (int i = 0; i < kSmoothedCount; ++i) step(s.ramp[i], s.value[i], s.changed[i]);
        s.on = s.on_request;
        if (s.type_request != s.settings.type || s.quality_request != s.settings.quality) {
            s.settings.type = s.type_request;
            s.settings.quality = s.quality_request;
            // The rebuild itself is left to Process, which does it in the same sample.
            s.table_changed = true;
        }
    }
    coupled_on_ = coupled_request_;
    const bool a = side_[0].on;
    const bool b = side_[1].on;
    // Coupling counts only while both sides are on; with one of them off, the other runs alone
    // even if coupling is requested.
    const int arrangement = a && b ? (coupled_on_ ? kCoupledPair : kParallel) : a ? kAAlone : b ? kBAlone : kSilent;
    if (arrangement != arrangement_) {
        arrangement_ = arrangement;
        arrangement_changed_ = true;
    }
}

// ---- tables, gains and coefficients ---------------------------------------------------------

void DualResonator::ClearResonatorState(Side& s) noexcept {
    // The mode count is limited to kMaxModes, the most this loop may touch.
    const int n = std::min(ModeCount(s.settings.type, s.settings.quality), kMaxModes);
    for (int i = 0; i < n; ++i) s.table.mode[i].s1 = s.table.mode[i].s2 = 0.0;
    if (IsTube(s.settings.type)) s.tube.ClearState();
}

void DualResonator::RebuildTable(Side& s) noexcept {
    if (IsTube(s.settings.type)) s.tube.ClearState();
    // Takes the manual ratios where their glides stand now, so the table agrees with the values
    // that later control steps compare.
    for (int k = 0; k < kManualPartials; ++k) s.settings.manual[k] = s.value[sManual1 + k];
    build_mode_table(s.settings, s.table);
    const int n = std::min(ModeCount(s.settings.type, s.settings.quality), kMaxModes);
    // The old states belong to the previous object's modes and would ring on at the new
    // frequencies.
    for (int i = 0; i < n; ++i) s.table.mode[i].s1 = s.table.mode[i].s2 = 0.0;
    // Both resonators share this filter, so rebuilding one restarts the input of the other as
    // well.
    high_pass_.Clear();
    // Process looks at these two marks after the rebuild, so gains and coefficients follow before
    // the sample is computed.
    s.gains_marked = true;
    s.fundamental_changed = true;
    s.table_changed = false;
}

void DualResonator::UpdatePositionGains(int r, double pitch, double velocity) noexcept {
    Side& s = side_[r];
    const double x = StrikePosition(s.excitation[eX], s.excitation[eModV], s.excitation[eModK], s.excitation[eError],
                                    velocity, pitch, random_);
    // The low-cut values enter the settings here, so a change to them waits for the next refresh
    // of the gains.
    s.settings.low_cut_mode = s.excitation[eLowCutMode];
    s.settings.low_cut_slope = s.excitation[eLowCutSlope];
    Restrike(s.settings, s.table, x, r == 1 && arrangement_ != kCoupledPair);
}

void DualResonator::UpdateCoefficients(int r, double pitch, double velocity) noexcept {
    Side& s = side_[r];
    const double product = pitch * s.value[sFrequencyMod];
    // k is the ratio from the pitch input alone, f the full ratio to middle C. With pitch 1,
    // modulation 1 and frequency -1, k is 2 and f is 1.
    const double k = Exp2(product);
    const double f = Exp2(s.value[sFrequency] + product);
    // The velocity term maps -0.984375..0.984375 to 0..1: 0.50794 * 1.96875 = 1, so at the top the
    // decay is scaled by 2^sDecay0VelocityMod. The limits are in seconds.
    const double decay_time = Limit(static_cast<double>(s.decay_ramp.current) * Exp2(s.value[sDecay0Mod] * pitch) *
                                        Exp2(s.value[sDecay0VelocityMod] * 0.5079365079365079 * (velocity + 0.984375)),
                                    0.01, 250.0);
    if (r == 1) {
        const double balance = balance_value_[0];
        const double key = balance_value_[1];
        // Uncoupled, a balance of 0 without key tracking gives weight 1, and a balance of 1 gives
        // 2^-12. Coupled, a balance of 0 gives 2^-15, and the key term has the opposite sign.
        s.w_b = arrangement_ == kCoupledPair ? Exp2(-9.0 * balance - 15.0 + pitch * key)
                                             : Exp2(-12.0 * balance - pitch * key);
    }
    if (IsTube(s.settings.type)) {
        UpdateTubeCoefficients(s, r == 1, f, decay_time);
    } else {
        UpdateModalCoefficients(r, k, f, decay_time);
    }
    // Stored after the coefficients, because UpdateModalCoefficients reads the previous value as
    // previous_omega.
    s.last_fundamental = kMiddleCOmega * f / sample_rate_f_;
    // The next note start compares its pitch with this to decide whether the fundamental moved.
    s.last_pitch_product = product;
}

void DualResonator::UpdateModalCoefficients(int r, double k, double f, double decay_time) noexcept {
    Side& s = side_[r];
    const double fs = sample_rate_f_;
    ModeDrive d;
    d.omega = kMiddleCOmega * f / fs;
    d.previous_omega = s.last_fundamental;
    d.restart = s.fundamental_changed || s.changed[sFrequency];
    d.decay_samples = decay_time * fs;
    d.tone = s.value[sTone];
    // A positive tone takes a base 20 times smaller; both bases follow the pitch input through k.
    d.tone_base = d.tone > 0.0 ? 0.05 * k : k;
    d.imp_freq = s.value[sImpFreq];
    d.rate = fs;
    d.modulated = r == 0;
    // For A this is the constant 1 from InitSide, since UpdateCoefficients computes w_b for B
    // alone.
    d.output_weight = s.w_b;
    ComputeModeCoefficients(s.table, s.settings.type, ModeCount(s.settings.type, s.settings.quality), d);
}

void DualResonator::UpdateTubeCoefficients(Side& s, bool is_b, double f, double decay_time) noexcept {
    const double fs = sample_rate_f_;
    // The cut-off lies 2 * radius + 2 octaves above the fundamental: at the default radius of -1
    // it equals the fundamental, at 0 it is four times that.
    const double loss = kMiddleCOmega * f * Exp2(2.0 * s.value[sRadius] + 2.0) / fs;
    // The divisors are 4 and 2 times middle C, so the closed tube's delay is a quarter of a period
    // and the open tube's is half. At f = 1 and 44100 Hz that is 42.14 and 84.28 samples.
    const double period = s.settings.type == kClosedTube ? fs / (f * 1046.5022612023945) : fs / (f * 523.2511306011972);
    // The factor per delay length is set so that the product over decay_time is 10^-6. For 42.14
    // samples and 1 s at 44100 Hz the exponent is -0.00573 and g is 0.987.
    const double exponent = -6.0 * period / (decay_time * fs);
    double g = is_b ? std::pow(10.0, exponent) : static_cast<double>(std::pow(10.0f, static_cast<float>(exponent)));
    if (s.settings.type == kOpenTube) g = -g;
    SetTubeDelay(s.tube, s.table, period, loss, g, is_b ? s.w_b : 1.0);
}

// ---- audio ----------------------------------------------------------------------------------

double DualResonator::FreeResponse(const Side& s, bool is_a, double m4) const noexcept {
    // The output due to stored state alone, before this sample's input is added.
    if (IsTube(s.settings.type)) return TubeFreeResponse(s.tube, s.table);
    return ModesFreeResponse(s.table, is_a, m4);
}

double DualResonator::UpdateA(double e, double coupling, double m4, double free_a) noexcept {
    Side& s = side_[0];
    if (IsTube(s.settings.type)) {
        // The load that B puts on A is subtracted from the excitation.
        const double u = e - coupling;
        TubeStep(s.tube, u);
        // free_a comes in as an argument because TubeStep has already moved the state it was read
        // from.
        return kTubeWeight * u + free_a;
    }
    return DriveModesA(s.table, e, coupling, m4, arrangement_ != kCoupledPair);
}

void DualResonator::UpdateB(double x) noexcept {
    Side& s = side_[1];
    if (IsTube(s.settings.type)) {
        TubeStep(s.tube, x);
        return;
    }
    DriveModesB(s.table, x);
}

bool DualResonator::Process(const float* gate, const float* excitation, const float* pitch_a_in,
                            const float* modulation_in, const float* velocity_in, const float* pitch_b_in, float* out,
                            uint32_t frames) noexcept {
    // The values set since the last block were taken as they came.
    snap_ = false;

    Side& a = side_[0];
    Side& b = side_[1];
    for (uint32_t i = 0; i < frames; ++i) {
        const double pitch[2] = {Sample(pitch_a_in, i), Sample(pitch_b_in, i)};
        const double m4 = Sample(modulation_in, i);
        const double velocity = Sample(velocity_in, i);

        const bool control = control_countdown_ <= 0;
        if (control) {
            ControlStep();
            control_countdown_ = kControlInterval;
        }

        bool note_start = false;
        bool note_end = false;
        // gate_state_ is 0 on a note's first sample, 1 while held, 2 on the first sample after
        // release and 3 later. It lasts across blocks, so a note held over a block boundary does
        // not start again.
        if (Sample(gate, i) > 0.1) {
            if (gate_state_ >= 2) {
                gate_state_ = 0;
                note_start = true;
            } else if (gate_state_ == 0) {
                gate_state_ = 1;
            }
        } else if (gate_state_ <= 1) {
            gate_state_ = 2;
            note_end = true;
        } else if (gate_state_ == 2) {
            gate_state_ = 3;
        }

        if (note_start) {
            for (int r = 0; r < 2; ++r) {
                Side& s = side_[r];
                // Position error or modulation can move the strike from note to note although no
                // value was changed, so these force new gains.
                bool moved = s.excitation[eError] > 0.02 || s.excitation[eModV] != 0.0 || s.excitation[eModK] != 0.0;
                for (int e = 0; e < kExcitationCount; ++e) {
                    moved = moved || s.excitation[e] != s.previous_excitation[e];
                    s.previous_excitation[e] = s.excitation[e];
                }
                if (moved) s.gains_marked = true;
                // A pitch change up to one cent still gets new coefficients through recompute, but
                // without the restart that fundamental_changed requests.
                if (std::fabs(pitch[r] * s.value[sFrequencyMod] - s.last_pitch_product) > kOneCent)
                    s.fundamental_changed = true;
                // Lifts the decay back from the damped level the previous release may have left.
                s.decay_ramp.Jump(static_cast<float>(s.value[sDecay]));
                s.recompute = true;
            }
        }
        if (note_end) {
            for (Side& s : side_) StartDampedDecay(s.decay_ramp, s.value[sDecay], s.value[sDecay0Damped], k_);
        }
        // A step sets the countdown to 10, ten samples count it down and the eleventh steps again.
        // A note end steps at once instead of waiting.
        if (decay_countdown_ <= 0 || note_end) {
            for (Side& s : side_) {
                // A finished ramp asks for no recompute, so a steady decay costs nothing here.
                if (s.decay_ramp.remaining <= 0) continue;
                s.decay_ramp.Advance();
                s.recompute = true;
            }
            decay_countdown_ = kDecayInterval;
        } else {
            --decay_countdown_;
        }

        if (arrangement_changed_) {
            ClearResonatorState(a);
            ClearResonatorState(b);
            arrangement_changed_ = false;
        }
        for (int r = 0; r < 2; ++r) {
            Side& s = side_[r];
            if (s.table_changed) RebuildTable(s);
            // Passes the first of the manual values and flags; the others follow it in the enum,
            // which must keep them adjacent.
            if (control && FollowManualRatios(s.settings, s.table, &s.value[sManual1], &s.changed[sManual1]))
                s.fundamental_changed = true;
            if (control && (s.changed[sDecay] || s.changed[sDecay0Damped] || s.changed[sDecay0Mod] ||
                            s.changed[sDecay0VelocityMod])) {
                // After release the target includes the damping factor, so changing the decay then
                // does not bring back the undamped time.
                const double factor = gate_state_ >= 2 ? s.value[sDecay0Damped] : 1.0;
                s.decay_ramp.Jump(static_cast<float>(s.value[sDecay] * factor));
                s.recompute = true;
            }
        }
        for (int r = 0; r < 2; ++r) {
            Side& s = side_[r];
            if (s.gains_marked) {
                UpdatePositionGains(r, pitch[r], velocity);
                s.gains_marked = false;
            }
        }
        for (int r = 0; r < 2; ++r) {
            Side& s = side_[r];
            bool recompute = s.recompute || s.fundamental_changed;
            if (control) {
                recompute = recompute || s.changed[sFrequency] || s.changed[sFrequencyMod] || s.changed[sTone] ||
                            s.changed[sRadius] || s.changed[sImpFreq];
                // The balance values act through w_b, which belongs to B.
                if (r == 1) recompute = recompute || balance_changed_[0] || balance_changed_[1];
            }
            if (recompute) UpdateCoefficients(r, pitch[r], velocity);
            s.recompute = false;
            s.fundamental_changed = false;
            // Cleared after use because UpdateModalCoefficients reads changed[sFrequency] on
            // samples without a control step too; a flag left set would restart the modes at the
            // next decay step.
            if (control)
                for (bool& c : s.changed) c = false;
        }
        if (control) balance_changed_[0] = balance_changed_[1] = false;

        const double e = high_pass_.Step(Sample(excitation, i));
        double y = 0.0;
        switch (arrangement_) {
            case kAAlone: {
                // The modal path of UpdateA does not use free_a, so it is computed for tubes only.
                const double free_a = IsTube(a.settings.type) ? FreeResponse(a, true, m4) : 0.0;
                y = kOutputGain * UpdateA(e, 0.0, m4, free_a);
                break;
            }
            case kBAlone: {
                // Must precede UpdateB, which advances the state read here; the second term is B's
                // immediate response to e.
                const double y_b = FreeResponse(b, false, m4) + e * b.table.sum_b;
                UpdateB(e);
                y = kOutputGain * b.w_b * y_b;
                break;
            }
            case kParallel: {
                const double y_b = FreeResponse(b, false, m4) + e * b.table.sum_b;
                const double free_a = IsTube(a.settings.type) ? FreeResponse(a, true, m4) : 0.0;
                const double y_a = UpdateA(e, 0.0, m4, free_a);
                UpdateB(e);
                // The mix is scaled by w_b / (1 + w_b), which is 0.5 at weight 1.
                y = kOutputGain * b.w_b * (y_a + y_b) / (1.0 + b.w_b);
                break;
            }
            case kCoupledPair: {
                const double free_a = FreeResponse(a, true, m4);
                const double free_b = FreeResponse(b, false, m4);
                // A's output v and B's output w depend on each other within the same sample: v =
                // free_a + e * gain - w * sum_b of A, and w = free_b + v * sum_b of B. This solves
                // both without a delay. With free_a = 1, e = free_b = 0 and sums 1 and 0.5, v is
                // 0.667 and w is 0.333.
                const double v =
                    (free_a + e * a.table.sum_gain_b - free_b * a.table.sum_b) / (1.0 + a.table.sum_b * b.table.sum_b);
                const double w = free_b + v * b.table.sum_b;
                // Called to advance A's state; its output is already known as v, so the result is
                // dropped.
                UpdateA(e, w, m4, free_a);
                UpdateB(v);
                y = kCoupledOutputGain * b.w_b * w;
                break;
            }
            default:
                break;
        }
        out[i] = static_cast<float>(y);
        --control_countdown_;
    }

    // A resonator driven unstable (or by a non-finite input) must not reach
    // the mix: silence the block and start again from rest.
    for (uint32_t i = 0; i < frames; ++i) {
        // NaN fails this comparison as well and so falls through to the reset.
        if (std::fabs(out[i]) <= kLoudest) continue;
        Reset();
        // The whole block is zeroed, including samples before the bad one.
        for (uint32_t j = 0; j < frames; ++j) out[j] = 0.0f;
        return true;
    }
    return false;
}

}  // namespace qvn::modal
