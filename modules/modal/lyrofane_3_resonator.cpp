/*
 * Publishes the parameters of a two-sided resonator voice and feeds them to the kernel that makes
 * the sound. Declare sets up the shared parameters, then side A, then side B, and starts the
 * kernel at the current sample rate. Changes are not passed on at once: they raise
 * parameters_changed_, and the next Process with an output buffer hands over the whole set before
 * it renders. Reset, idle blocks and a block the kernel reports as silenced raise the same flag.
 */
#include "modules/modal/lyrofane_3_resonator.h"

#include <istream>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/limit.h"

namespace qvn::modal {

namespace {

// A parameter's value with its modulation added, within its range.
template <class P>
double Additive(ModulatableParameter<P>& p) noexcept {
    // The sum is limited, so modulation cannot leave the range: 3.5 plus a modulation of 1.0 under
    // an upper bound of 4 gives 4.
    return Limit<double>(static_cast<double>(p.InternalValue()) + p.AutoModulator().ramp.current, p.LowerBound(),
                 p.UpperBound());
}

// A parameter's value moved by its modulation in octaves, within its range.
template <class P>
double Octaves(ModulatableParameter<P>& p) noexcept {
    // One unit of modulation doubles the value and minus one halves it; 60 with a modulation of 1
    // becomes 120, which an upper bound of 100 cuts to 100.
    return Limit<double>(static_cast<double>(p.InternalValue()) * static_cast<double>(fast_exp2(
                     static_cast<float>(p.AutoModulator().ramp.current))),
                 p.LowerBound(), p.UpperBound());
}

// For parameters declared without the ModulatableParameter wrapper, which have no modulator to
// read.
template <class P>
double Plain(const P& p) noexcept {
    return Limit<double>(p.InternalValue(), p.LowerBound(), p.UpperBound());
}

}  // namespace

// Both sides share this code; side r shifts every id by r * 28 and ends its names in "_a" or "_b".
// Side A uses ids up to 30, so B's first id, 3 + 28 = 31, follows directly, and an id added above
// 30 on A would collide with B.
void Resonator::DeclareSide(int r) {
    Parameters& p = side_[r];
    const int o = r * kResonatorIdStride;
    const std::string suffix = r ? "_b" : "_a";
    // The returned string is a temporary, so a c_str() taken from it is valid only until the end
    // of that Init statement.
    const auto name = [&suffix](const char* stem) { return std::string(stem) + suffix; };
    constexpr int kKind = 1;

    // By default side B is on and side A is off.
    p.on.Init(kOn + o, 0.0f, 1.0f, r ? 1.0f : 0.0f, name("on").c_str());
    p.type.Init(kType + o, 0.0f, 8.0f, 0.0f, name("type").c_str(), kKind);
    p.quality.Init(kQuality + o, 0.0f, 1024.0f, 0.0f, name("quality").c_str(), kKind);
    p.frequency.Init(kFrequency + o, -4.0f, 4.0f, 0.0f, name("frequency").c_str(), kKind);
    p.frequency_mod.Init(kFrequencyMod + o, -2.0f, 2.0f, 1.0f, name("frequency_mod").c_str(), kKind);
    p.imp_freq.Init(kImpFreq + o, -2.0f, 2.0f, 0.0f, name("imp_freq").c_str(), kKind);
    // The decay range differs by side: A reaches from 0.005 to 100, B from 0.0005 to 35.
    p.decay.Init(kDecay + o, r ? 0.0005f : 0.005f, r ? 35.0f : 100.0f, 1.0f, name("decay").c_str(), kKind);
    p.decay0_mod.Init(kDecay0Mod + o, -2.0f, 2.0f, 0.0f, name("decay0_mod").c_str(), kKind);
    p.decay0_velocity_mod.Init(kDecay0VelocityMod + o, -8.0f, 8.0f, 0.0f, name("decay0_velocity_mod").c_str(), kKind);
    p.decay0_damped.Init(kDecay0Damped + o, 0.001f, 1.0f, 1.0f, name("decay0_damped").c_str(), kKind);
    p.tone.Init(kTone + o, -3.0f, 1.0f, -1.0f, name("tone").c_str(), kKind);
    p.radius.Init(kRadius + o, -3.0f, 3.0f, -1.0f, name("radius").c_str(), kKind);
    p.exci_x.Init(kExciX + o, 0.02f, 0.5f, 0.29f, name("exci_x").c_str(), kKind);
    p.exci_error.Init(kExciError + o, 0.01f, 0.99f, 0.01f, name("exci_error").c_str(), kKind);
    p.exci_mod_v.Init(kExciModV + o, -1.0f, 1.0f, 0.0f, name("exci_mod_v").c_str(), kKind);
    p.exci_mod_k.Init(kExciModK + o, -1.0f, 1.0f, 0.0f, name("exci_mod_k").c_str(), kKind);
    p.ratio.Init(kRatio + o, 1.0f, 20.0f, 1.5f, name("ratio").c_str(), kKind);
    for (int k = 0; k < kManualPartials; ++k) {
        const std::string stem = "manual_f" + std::to_string(k + 1);
        // Names count from 1 and ids from 25: k = 3 is "manual_f4" with id 28 on side A, the last
        // one free before kLowCutMode at 29.
        p.manual[k].Init(kManualF1 + k + o, 1.0f, 100.0f, 1.0f, name(stem.c_str()).c_str(), kKind);
    }
    p.low_cut_mode.Init(kLowCutMode + o, 0.0f, 1.0f, 0.0f, name("low_cut_mode").c_str(), kKind);
    p.low_cut_slope.Init(kLowCutSlope + o, 0.0f, 1.0f, 0.0f, name("low_cut_slope").c_str(), kKind);

    // Only parameters in this list get registered, so a new one must be added here as well as
    // initialised above. The manual partials are written out one by one and do not follow
    // kManualPartials.
    Parameter* const order[] = {
        &p.on,         &p.type,         &p.quality,      &p.frequency,           &p.frequency_mod,
        &p.imp_freq,   &p.decay,        &p.decay0_mod,   &p.decay0_velocity_mod, &p.decay0_damped,
        &p.tone,       &p.radius,       &p.exci_x,       &p.exci_error,          &p.exci_mod_v,
        &p.exci_mod_k, &p.ratio,        &p.manual[0],    &p.manual[1],           &p.manual[2],
        &p.manual[3],  &p.low_cut_mode, &p.low_cut_slope};
    for (Parameter* param : order) RegisterParameter(param, 0);
}

void Resonator::Declare(std::istream&) {
    balance_.Init(kBalance, -1.0f, 1.0f, 0.0f, "balance");
    balance_key_.Init(kBalanceKey, -3.0f, 3.0f, 0.0f, "balance_key");
    coupled_.Init(kCoupled, 0.0f, 1.0f, 0.0f, "coupled");
    RegisterParameter(&balance_, 0);
    RegisterParameter(&balance_key_, 0);
    RegisterParameter(&coupled_, 0);
    DeclareSide(0);
    DeclareSide(1);
    kernel_.Init(sample_rate_);
    // Makes the first rendered block hand the declared defaults to the kernel.
    parameters_changed_ = true;
    EnableIdleProcessing(true);
}

// Which parameter changed does not matter, as TakeParameters passes all of them; several changes
// before a block cost one transfer.
void Resonator::ParameterChanged(int, int) { parameters_changed_ = true; }

void Resonator::IdleProcess(uint32_t) {
    // The kernel is told to snap to the next values it gets, and the flag ensures that the next
    // rendered block supplies them.
    parameters_changed_ = true;
    kernel_.SnapNextValues();
}

void Resonator::Reset() {
    kernel_.Reset();
    parameters_changed_ = true;
}

void Resonator::TakeParameters() {
    using R = DualResonator;
    for (int r = 0; r < 2; ++r) {
        Parameters& p = side_[r];
        kernel_.SetOn(r, p.on.value != 0.0f);
        // The cast drops any fraction, since the kernel takes type and quality as whole numbers.
        kernel_.SetType(r, static_cast<int>(p.type.InternalValue()));
        kernel_.SetQuality(r, static_cast<int>(p.quality.InternalValue()));
        kernel_.SetExcitation(r, R::eX, Additive(p.exci_x));
        kernel_.SetExcitation(r, R::eError, Additive(p.exci_error));
        kernel_.SetExcitation(r, R::eModV, Additive(p.exci_mod_v));
        kernel_.SetExcitation(r, R::eModK, Additive(p.exci_mod_k));
        kernel_.SetExcitation(r, R::eLowCutMode, Additive(p.low_cut_mode));
        kernel_.SetExcitation(r, R::eLowCutSlope, Plain(p.low_cut_slope));

        kernel_.SetValue(r, R::sFrequency, Additive(p.frequency));
        kernel_.SetValue(r, R::sFrequencyMod, Additive(p.frequency_mod));
        kernel_.SetValue(r, R::sImpFreq, Additive(p.imp_freq));
        kernel_.SetValue(r, R::sDecay, Octaves(p.decay));
        kernel_.SetValue(r, R::sDecay0Mod, Additive(p.decay0_mod));
        // Modulation multiplies here although the range spans zero: it cannot change the sign, and
        // a setting of 0 stays 0 under any modulation.
        kernel_.SetValue(r, R::sDecay0VelocityMod, Octaves(p.decay0_velocity_mod));
        kernel_.SetValue(r, R::sDecay0Damped, Octaves(p.decay0_damped));
        kernel_.SetValue(r, R::sTone, Additive(p.tone));
        kernel_.SetValue(r, R::sRadius, Additive(p.radius));
        // Relies on the kernel's manual values being numbered consecutively from sManual1.
        for (int k = 0; k < kManualPartials; ++k)
            kernel_.SetValue(r, static_cast<R::Smoothed>(R::sManual1 + k), Plain(p.manual[k]));
    }
    kernel_.SetCoupled(coupled_.value != 0.0f);
    // Balance is modulated by addition and then limited: 0.8 plus 0.5 gives 1.0.
    kernel_.SetBalance(
        Limit<double>(static_cast<double>(balance_.value) + balance_.AutoModulator().ramp.current, balance_.min, balance_.max));
    kernel_.SetBalanceKey(balance_key_.value);
    parameters_changed_ = false;
}

void Resonator::Process(uint32_t frames) {
    float* out = GetOutput(1);
    // Leaving before the flag is looked at keeps a pending change for the next block that has an
    // output.
    if (!out) return;
    // Modulation is read at most once per block here, so its current value holds for the whole
    // block.
    if (parameters_changed_) TakeParameters();
    // A block the kernel silenced restarted it: its values jump back in.
    if (kernel_.Process(GetInput(1), GetInput(2), GetInput(3), GetInput(4), GetInput(5), GetInput(6), out, frames))
        parameters_changed_ = true;
}

}  // namespace qvn::modal

t_module* create_lyrofane_3_resonator(const char* construction) {
    return create_standard_module<qvn::modal::Resonator>(construction);
}
