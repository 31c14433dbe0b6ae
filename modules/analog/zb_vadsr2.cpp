/*
 * Turns a gate and a velocity signal into an envelope, one frame at a time. Declare lays out five
 * segments and registers the parameters; from then on ParameterChanged turns each change into
 * segment times, levels, curves and sensitivities. Process only reads switches and feeds the gate
 * to envelope_, so all timing lives in the segments. The loop mode decides what segments 3 and 4
 * mean, which is why many handlers look at loop_ before they write. The state kept between blocks
 * is envelope_ and gate_memory_.
 */
#include "modules/analog/zb_vadsr2.h"

#include <algorithm>
#include <initializer_list>

#include "modular/dsp/fast_exp2.h"
#include "modular/module.h"
#include "modules/analog/analog_records.h"

namespace qvn::analog {

namespace {

// The first five ids belong to the parameters with a modulation companion. ParameterChanged relies
// on them running from 1 to kRelease without a gap.
enum Id : int {
    kAttack = 1,
    kDecay,
    kSustain,
    kSustainTime,
    kRelease,
    kAmpMod,
    kAttackMod,
    kLinExp,
    kLinExpD,
    kLinExpS,
    kLinExpR,
    kLinExpNotSaved,
    kLegato,
    kFreeRun,
    kLoop,
    kOnOff = 65535,
};

// Indices into the envelope, so the order must match the AddSegment calls in Declare.
enum Segment : int32_t { kAttackSegment, kDecaySegment, kSustainSegment, kReleaseSegment, kSecondRelease };

// The comparison is strict: an input of exactly this value leaves the gate off.
constexpr float kGateThreshold = 0.1f;
constexpr float kLegatoHold = 0.95f;  // a fallen gate stays on for 44 frames

}  // namespace

// Takes the target of the modulation ramp, not its momentary value, so a segment time goes
// straight to where the modulation is heading. A time of 0.1 with a target of 3 becomes 0.8. The
// product is not limited to the parameter's range here.
float ZbVadsr2Module::Scaled(const Exponential& p) noexcept {
    return p.InternalValue() * fast_exp2(p.AutoModulator().ramp.target);
}

float ZbVadsr2Module::SustainTime() const noexcept {
    // Modulation can leave the parameter's own range, so the range is applied again: 1000 with a
    // target of 1 would be 2000 and is held at 1000.
    return std::clamp(Scaled(sustain_time_), 0.1f, 1000.0f);
}

void ZbVadsr2Module::Declare(std::istream&) {
    gate_memory_ = 0.0f;
    SetVersion(2);
    envelope_.sample_rate = static_cast<float>(GetSampleRate());
    envelope_.test_sample_rate = envelope_.sample_rate;
    // The times of 1 are only placeholders until the parameters are registered below.
    envelope_.AddSegment(1.0f, 1.0f, 0, false);  // attack
    envelope_.AddSegment(0.0f, 1.0f, 0, false);  // decay, to the sustain level
    envelope_.AddSegment(0.0f, 1.0f, 0, true);   // the sustain level decaying
    envelope_.AddSegment(0.0f, 1.0f, 0, false);  // release, or the second attack of "Once"
    envelope_.AddSegment(0.0f, 1.0f, 0, false);  // second release
    envelope_.start_level = 0.0f;
    envelope_.retrigger_time = 0.001f;

    attack_.Init(kAttack, 0.0001f, 30.0f, 0.1f, "attack", 14);
    decay_.Init(kDecay, 0.001f, 30.0f, 1.0f, "decay", 14);
    sustain_.Init(kSustain, 0.0f, 1.0f, 1.0f, "sustain", 1);
    sustain_time_.Init(kSustainTime, 0.1f, 1000.0f, 1000.0f, "sustain_time", 14);
    release_.Init(kRelease, 0.001f, 30.0f, 0.1f, "release", 14);
    amp_mod_.Init(kAmpMod, 0.0f, 8.0f, 0.0f, "amp_mod", 0);
    attack_mod_.Init(kAttackMod, 0.0f, 8.0f, 0.0f, "attack_mod", 0);
    lin_exp_.Init(kLinExp, 1, "lin_exp", "Lin", "Exp", nullptr);
    lin_exp_d_.Init(kLinExpD, 1, "lin_expD", "Lin", "Exp", nullptr);
    lin_exp_s_.Init(kLinExpS, 1, "lin_expS", "Lin", "Exp", nullptr);
    lin_exp_r_.Init(kLinExpR, 1, "lin_expR", "Lin", "Exp", nullptr);
    lin_exp_not_saved_.Init(kLinExpNotSaved, 1, "lin_exp_not_saved", "Lin", "Exp", nullptr);
    legato_.Init(kLegato, 0, "legato", "Off", "On", nullptr);
    free_run_.Init(kFreeRun, 0, "free_run", "Off", "On", nullptr);
    // The order of the labels gives the index, which must agree with the Loop enum: "Once" is 3,
    // kLoopOnce.
    loop_.Init(kLoop, 0, "loop", "Off", "AD", "ADR", "Once", nullptr);
    on_off_.Init(kOnOff, 1, "on_off", "Off", "On", nullptr);

    // Registration configures the segments from the defaults; the loop comes
    // after the times and curves so that loading rebuilds its set-up last.
    for (Parameter* p : std::initializer_list<Parameter*>{&attack_, &decay_, &sustain_, &sustain_time_, &release_,
                                                         &amp_mod_, &attack_mod_, &lin_exp_, &lin_exp_d_, &lin_exp_s_,
                                                         &lin_exp_r_, &legato_, &free_run_, &loop_, &on_off_})
        RegisterParameter(p, 0);
    // Its handler overwrites the four saved curve switches. Restoring it from a saved state would
    // level a mix of "Lin" and "Exp".
    RegisterParameter(&lin_exp_not_saved_, PARAM_NO_LOAD | PARAM_NO_SAVE);
}

// In "Once" segment 3 is a climb and keeps the attack's curve, so the release curve goes to
// segment 4 alone. "ADR" uses it for both.
void ZbVadsr2Module::SetReleaseCurves() noexcept {
    const int32_t curve = lin_exp_r_.Index();
    switch (loop_.Index()) {
        case kLoopOnce: envelope_.SetSegmentCurve(kSecondRelease, curve); break;
        case kLoopADR:
            envelope_.SetSegmentCurve(kReleaseSegment, curve);
            envelope_.SetSegmentCurve(kSecondRelease, curve);
            break;
        default: envelope_.SetSegmentCurve(kReleaseSegment, curve); break;
    }
}

// Rewrites all that depends on the loop mode, whatever the mode was before, so both branches set
// the same four properties of segment 3.
void ZbVadsr2Module::ConfigureLoop() noexcept {
    const int loop = loop_.Index();
    const bool once = loop == kLoopOnce;
    // The sustain segment has a length only where the envelope waits for the gate. Process applies
    // the same condition when it enables the segment.
    const bool held_sustain = (loop == kLoopOff || once) && free_run_.Index() != 1;
    switch (loop) {
        case kLoopAD: envelope_.SetLoop(0, 2); break;
        case kLoopADR: envelope_.SetLoop(0, 4); break;
        // "Once" lands here too: its second climb comes from the rewritten release segment, not
        // from a loop.
        default: envelope_.SetLoop(-1, -1); break;
    }
    envelope_.SetSegmentTime(kSustainSegment, held_sustain ? SustainTime() : 0.0f);
    if (once) {
        // The fall of the gate first climbs to the peak again.
        envelope_.SetSegmentLevel(kReleaseSegment, 1.0f);
        // Curve, time and velocity sensitivity are the attack's, so the second climb matches the
        // first.
        envelope_.SetSegmentCurve(kReleaseSegment, lin_exp_.Index());
        envelope_.SetSegmentTime(kReleaseSegment, Scaled(attack_));
        envelope_.SetSegmentTimeSensitivity(kReleaseSegment, attack_mod_.InternalValue());
    } else {
        // Undoes what "Once" left in this segment; without it the fall of the gate would still
        // climb to 1.
        envelope_.SetSegmentLevel(kReleaseSegment, 0.0f);
        envelope_.SetSegmentCurve(kReleaseSegment, lin_exp_r_.Index());
        envelope_.SetSegmentTime(kReleaseSegment, ReleaseTime());
        envelope_.SetSegmentTimeSensitivity(kReleaseSegment, 0.0f);
    }
    if (once || loop == kLoopADR) {
        envelope_.SetSegmentCurve(kSecondRelease, lin_exp_r_.Index());
        envelope_.SetSegmentTime(kSecondRelease, ReleaseTime());
    } else {
        envelope_.SetSegmentTime(kSecondRelease, 0.0f);
    }
}

void ZbVadsr2Module::ParameterChanged(int param_id, int) {
    // A modulation companion configures what its parameter does.
    constexpr int kOffset = ModulatableParameterInterface::kAutoModulatorIdOffset;
    // Example: kOffset + 2 becomes 2, so modulating the decay runs the same case as turning its
    // knob.
    const int id = param_id > kOffset && param_id <= kOffset + kRelease ? param_id - kOffset : param_id;
    const int loop = loop_.Index();
    const bool once = loop == kLoopOnce;
    switch (id) {
        case kAttack:
            envelope_.SetSegmentTime(kAttackSegment, Scaled(attack_));
            if (once) envelope_.SetSegmentTime(kReleaseSegment, Scaled(attack_));
            break;
        case kDecay: envelope_.SetSegmentTime(kDecaySegment, Scaled(decay_)); break;
        case kSustain:
            // The sustain level is the end point of the decay. Modulation is added here, not
            // applied as a power of 2: 0.3 with -0.5 gives 0, not -0.2.
            envelope_.SetSegmentLevel(kDecaySegment,
                                      std::max(0.0f, sustain_.InternalValue() + sustain_.AutoModulator().ramp.target));
            break;
        case kSustainTime:
            // In the other modes the segment must stay at length 0, so the new value waits in the
            // parameter until ConfigureLoop or the free run case reads it.
            if ((loop == kLoopOff || once) && free_run_.Index() != 1)
                envelope_.SetSegmentTime(kSustainSegment, SustainTime());
            break;
        case kRelease: {
            const float r = ReleaseTime();
            if (once) {
                envelope_.SetSegmentTime(kSecondRelease, r);
            } else {
                envelope_.SetSegmentTime(kReleaseSegment, r);
                if (loop == kLoopADR) envelope_.SetSegmentTime(kSecondRelease, r);
            }
            break;
        }
        case kAmpMod:
            for (int32_t s : {kAttackSegment, kDecaySegment, kReleaseSegment})
                envelope_.SetSegmentLevelSensitivity(s, amp_mod_.InternalValue());
            break;
        case kAttackMod:
            envelope_.SetSegmentTimeSensitivity(kAttackSegment, attack_mod_.InternalValue());
            if (once) envelope_.SetSegmentTimeSensitivity(kReleaseSegment, attack_mod_.InternalValue());
            break;
        case kLinExp:
            envelope_.SetSegmentCurve(kAttackSegment, lin_exp_.Index());
            if (once) envelope_.SetSegmentCurve(kReleaseSegment, lin_exp_.Index());
            break;
        case kLinExpD: envelope_.SetSegmentCurve(kDecaySegment, lin_exp_d_.Index()); break;
        case kLinExpS: envelope_.SetSegmentCurve(kSustainSegment, lin_exp_s_.Index()); break;
        case kLinExpR: SetReleaseCurves(); break;
        case kLinExpNotSaved: {
            // One switch for every curve; the four saved switches follow it.
            const int curve = lin_exp_not_saved_.Index();
            // All segments get the same curve, so the loop mode needs no check here.
            for (int32_t s = 0; s < envelope_.segment_count(); ++s) envelope_.SetSegmentCurve(s, curve);
            for (EnvelopeCurveParameter* p : {&lin_exp_, &lin_exp_d_, &lin_exp_s_, &lin_exp_r_}) {
                p->SetInternalValue(static_cast<float>(curve));
                PostParameter(p);
            }
            break;
        }
        case kLegato: envelope_.retrigger = legato_.Index() == 0; break;
        case kFreeRun:
            envelope_.free_run = free_run_.Index() == 1;
            // Turning free run off brings the stored sustain time back; turning it on sets the
            // length to 0.
            envelope_.SetSegmentTime(kSustainSegment,
                                     (loop == kLoopOff || once) && !envelope_.free_run ? SustainTime() : 0.0f);
            break;
        case kLoop: ConfigureLoop(); break;
        default: break;
    }
}

void ZbVadsr2Module::Process(uint32_t frames) {
    const int loop = loop_.Index();
    const bool free_run = free_run_.Index() == 1;
    // In the loop modes and in free run the decay leads straight on.
    envelope_.SetSegmentEnabled(kSustainSegment, (loop == kLoopOff || loop == kLoopOnce) && !free_run);
    const float* gate_in = GetInput(1);
    const float* velocity = GetInput(2);
    float* out[kOutputs] = {GetOutput(1), GetOutput(2), GetOutput(3)};
    // An output without a buffer is skipped.
    auto write = [&out](int k, uint32_t i, float v) {
        if (out[k]) out[k][i] = v;
    };
    // The envelope is not advanced while switched off, so it resumes from where it stood.
    if (on_off_.Index() == 0) {
        for (uint32_t i = 0; i < frames; ++i) {
            write(0, i, 0.0f);
            write(1, i, gate_in && gate_in[i] > kGateThreshold ? 1.0f : 0.0f);
            write(2, i, 1.0f);
        }
        return;
    }
    const bool legato = legato_.Index() != 0;
    for (uint32_t i = 0; i < frames; ++i) {
        const float x = gate_in ? gate_in[i] : 0.0f;
        bool gate;
        if (legato) {
            // A decaying memory bridges short gaps between gates. After a full gate the sum is
            // 0.95, then 0.9025, and on the 44th frame about 0.105, still on. The next value falls
            // below the threshold and is cleared. The cap at 1 keeps a long gate from lengthening
            // the hold. Clearing also stops weak input from adding up: a steady 0.05 never opens
            // the gate.
            const float g = std::min(gate_memory_ + x, 1.0f);
            gate = g > kGateThreshold;
            gate_memory_ = kLegatoHold * g < kGateThreshold ? 0.0f : kLegatoHold * g;
        } else {
            gate = x > kGateThreshold;
            // Kept current so that switching legato on continues from the last input.
            gate_memory_ = x;
        }
        // Velocity 0.5 gives 0, and so does a missing velocity input; 1 gives 0.5 and 0 gives
        // -0.5.
        const float d = (velocity ? velocity[i] : 0.5f) - 0.5f;
        const float value = envelope_.SetGate(gate, d, d, 1);
        for (int k = 0; k < kOutputs; ++k) write(k, i, value);
    }
}

void ZbVadsr2Module::Reset() {
    StandardModule::Reset();
    envelope_.Reset();
    // Otherwise a legato hold from before the reset could open the gate again.
    gate_memory_ = 0.0f;
}

// A negative segment index counts as idle; any other query is answered with 0.
int ZbVadsr2Module::Accepts(int kind) { return kind == kIdleQuery && envelope_.current_index() < 0 ? 1 : 0; }

t_module* create_zb_vadsr2(const char* construction) {
    return create_standard_module<ZbVadsr2Module>(construction);
}

}  // namespace qvn::analog
