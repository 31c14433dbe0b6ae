/*
 * Turns two input channels into a struck-object sound by running a fixed chain of blocks once per
 * sub-block. Setup gives the blocks their first values and wires their audio pointers. Process
 * then moves control values by hand from block to block and runs each block after those it reads.
 * Per side, the signal passes router, gain, two filters, gate, knee, resonator, matcher, crossfade
 * and gain; the sides meet only in the limiter. Setup must come before the first Process, and
 * Reset clears the blocks without touching the wiring.
 */
#include "modules/metering/nano_dsp/nano_object.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/mean_square.h"

namespace qvn::metering {

namespace {

constexpr float kLargest = std::numeric_limits<float>::max();

// Index of a core parameter behind a node's forwarded one.
enum : int { kFilterCutoff = 0 };
// These numbers are positions in the core's Parameter(), so they must follow the core's order. The
// gaps (3 and 6 here) are resonator parameters this graph leaves at their own settings.
enum : int { kResPitch = 0, kResDecay = 1, kResGamma = 2, kResExciX = 4, kResQuality = 5, kResType = 7 };
enum : int { kMatchReference = 0, kMatchIntegration = 2, kMatchMaxGain = 4, kMatchRelease = 5 };

// A setting made before the first run: current and target alike.
void First(NanoParameter& p, float value) noexcept { p.current = p.target = p.Clamp(value); }

// A node's own parameter and the core's one it forwards to.
template <class Node>
void FirstForwarded(Node& node, int index, float value) noexcept {
    // The shell hands the core only a target, never a current value. The core's own parameter is
    // therefore set as well, so that it starts at the value.
    First(node.Forwarded(index), value);
    First(node.Parameter(index), value);
}

// A core sleeps once its output has stayed below 0.000015 for more than one second and its input
// block stays below 0.000061. Without this call both thresholds remain 0, a level any finite
// sample reaches, so the quiet time would never grow and the core would never be skipped.
template <class Node>
void SetupTimeSaver(Node& node) noexcept {
    First(node.kCPUTimeSaverInputThreshold, 0.000061f);
    First(node.kCPUTimeSaverOutputThreshold, 0.000015f);
    First(node.kCPUTimeSaverOutputTime, 1.0f);
}

}  // namespace

// ---- control nodes --------------------------------------------------------------------

NanoValueSelector::NanoValueSelector() noexcept {
    kSelector.Setup("kSelector", 0.0f, 2.0f, 0.0f, NanoParameter::kFloor);
    kIn1.Setup("kIn1", -kLargest, kLargest, 0.0f);
    kIn2.Setup("kIn2", -kLargest, kLargest, 0.0f);
    kIn3.Setup("kIn3", -kLargest, kLargest, 0.0f);
}

void NanoValueSelector::Process() noexcept {
    const float s = kSelector.Update();
    // Comparing instead of casting keeps the index within 0..2 for any float: 1.9 gives 1, and NaN
    // fails both tests and gives 0.
    const int i = s >= 2.0f ? 2 : (s >= 1.0f ? 1 : 0);
    // Only the chosen input is updated; the other two stay where they are until selected.
    NanoParameter& in = i == 0 ? kIn1 : (i == 1 ? kIn2 : kIn3);
    kOutValue.value = in.Update();
}

// All three inputs snap, not just the selected one, so a later switch does not start from a value
// left over from before the reset.
void NanoValueSelector::Reset() noexcept {
    kSelector.Snap();
    kIn1.Snap();
    kIn2.Snap();
    kIn3.Snap();
}

NanoMultiplier::NanoMultiplier(int inputs) noexcept : inputs_(inputs) {
    // The default 1 is the neutral factor, so an input that is never set leaves the product
    // unchanged.
    kIn1.Setup("kIn1", -kLargest, kLargest, 1.0f);
    kIn2.Setup("kIn2", -kLargest, kLargest, 1.0f);
    kIn3.Setup("kIn3", -kLargest, kLargest, 1.0f);
}

void NanoMultiplier::Process() noexcept {
    const float a = kIn1.Update();
    const float b = kIn2.Update();
    const float c = inputs_ > 2 ? kIn3.Update() : 1.0f;
    kOutValue.value = (a * b) * c;
}

void NanoMultiplier::Reset() noexcept {
    kIn1.Snap();
    kIn2.Snap();
    if (inputs_ > 2) kIn3.Snap();
}

// Needs a positive argument. In this graph the pitch's lower bound of 20 gives 20 x 0.003822 =
// 0.076, which keeps the logarithm finite.
float nano_log2(float x) noexcept { return std::log2(x); }
float nano_exp2(float x) noexcept { return fast_exp2(x); }

NanoRmsMeter::NanoRmsMeter(float sample_rate) noexcept : sample_rate_(sample_rate) {
    kIntegrationTime.Setup("kIntegrationTime", 0.000001f, kLargest, 0.001f);
}

void NanoRmsMeter::Process(uint32_t frames) noexcept {
    if (frames == 0) return;
    if (frames > kNanoBlockFrames) frames = kNanoBlockFrames;
    const float l = MeanSquareCoefficient(kIntegrationTime.Update(), sample_rate_);
    const float keep = l - 1.0f;
    float y = square;
    float largest = 0.0f;
    float sum = 0.0f;
    for (uint32_t i = 0; i < frames; ++i) {
        const float x = input[i];
        // One-pole smoothing: since keep is l - 1, this equals l * x² + (1 - l) * y. With l =
        // 0.25, x = 0.4 and y = 0.04 it gives 0.04 + 0.03 = 0.07. The tiny constant stops y from
        // decaying into denormal numbers during silence.
        y = x * x * l - y * keep + 1e-22f;
        if (y > largest) largest = y;
        sum += y;
    }
    // A non-finite input must not leave the meter stuck.
    if (!std::isfinite(y)) y = largest = sum = 0.0f;
    // A NaN or infinity stays in y through the recurrence, so testing the final y covers the whole
    // run. The next run then starts again from zero.
    square = y;
    kLastRMSOut.value = std::sqrt(y);
    kMaxRMSOut.value = std::sqrt(largest);
    kAverageRMSOut.value = std::sqrt(sum / static_cast<float>(frames));
}

void NanoRmsMeter::Reset() noexcept {
    kIntegrationTime.Snap();
    square = 0.0f;
    kAverageRMSOut.value = kMaxRMSOut.value = kLastRMSOut.value = 0.0f;
}

void NanoAdder::Process(uint32_t frames) noexcept {
    if (frames > kNanoBlockFrames) frames = kNanoBlockFrames;
    for (uint32_t i = 0; i < frames; ++i) output[i] = input_a[i] + input_b[i];
}

// ---- the graph ------------------------------------------------------------------------

NanoObject::NanoObject(float sample_rate) noexcept
    : side{Side{sample_rate}, Side{sample_rate}}, limiter(sample_rate) {}

// The pointers set below lead into this object's own members, so the object must stay at its
// address afterwards.
void NanoObject::Setup() noexcept {
    NanoParameter* p = parameter;
    p[kVaskelType].Setup("kVaskelType", 0.0f, 2.0f, 1.0f, NanoParameter::kFloor);
    p[kVaskelPitch].Setup("kVaskelPitch", 20.0f, 4000.0f, 261.62558f);
    p[kVaskelMaterial].Setup("kVaskelMaterial", -3.0f, 0.5f, -1.0f);
    p[kVaskelPosition].Setup("kVaskelPosition", 0.05f, 0.5f, 0.25f);
    p[kVaskelTone].Setup("kVaskelTone", -1.0f, 1.0f, 0.0f);
    p[kVaskelDecay].Setup("kVaskelDecay", 0.005f, 5.0f, 0.005f);
    p[kVaskelMix].Setup("kVaskelMix", -1.0f, 1.0f, 0.0f);
    p[kVaskelBypass].Setup("kVaskelBypass", 0.0f, 1.0f, 0.0f, NanoParameter::kFloor);
    // The last four parameters must keep this order: the wrapper finds tempo, playing, position
    // and reset by counting back from the end.
    p[kSyncTempo].Setup("kSyncTempo", 0.0f, 100000.0f, 120.0f);
    p[kSyncPlaying].Setup("kSyncPlaying", 0.0f, 1.0f, 0.0f, NanoParameter::kFloor);
    p[kSyncPlayingPosition].Setup("kSyncPlayingPosition", -8388608.0f, 8388608.0f, 1.0f);
    p[kSyncReset].Setup("kSyncReset", 0.0f, 1.0f, 0.0f, NanoParameter::kFloor);

    // Maps the exported type 0, 1, 2 to resonator types 1, 3, 5; the default 1 therefore selects
    // 3.
    First(type_selector.kIn1, 1.0f);
    First(type_selector.kIn2, 3.0f);
    First(type_selector.kIn3, 5.0f);
    // About 1 / 261.6, so the log2 node yields octaves relative to the default pitch: 261.63 gives
    // roughly 0, and 523.25 roughly 1.
    First(pitch_scaler.kIn2, 0.003822f);
    // Tone becomes octaves of cutoff shift, and each cutoff is pitch x 2^shift x a fixed ratio. At
    // tone 0 the low-pass sits at 64 times the pitch and the high-pass at half of it. At tone -1
    // they are 1 and 1/32 times the pitch, at tone 1 they are 4096 and 8 times.
    First(low_pass_tone_scaler.kIn1, 6.0f);
    First(high_pass_tone_scaler.kIn1, 4.0f);
    First(low_pass_cutoff.kIn3, 64.0f);
    First(high_pass_cutoff.kIn3, 0.5f);

    for (Side& s : side) {
        // The meter starts at its first value and takes its integration time
        // on the first run.
        s.meter.kIntegrationTime.SetTarget(0.1f);
        SetupTimeSaver(s.high_pass);
        SetupTimeSaver(s.low_pass);
        SetupTimeSaver(s.resonator);
        SetupTimeSaver(s.matcher);
        First(s.gate.kGateLevel, 0.000063f);
        First(s.gate.kPeakWakeLevel, 0.01f);
        First(s.knee.kKneeLevel, 0.003162f);
        FirstForwarded(s.resonator, kResQuality, 64.0f);
        FirstForwarded(s.resonator, kResType, 0.0f);
        FirstForwarded(s.matcher, kMatchIntegration, 0.1f);
        FirstForwarded(s.matcher, kMatchMaxGain, 1.0f);
        FirstForwarded(s.matcher, kMatchRelease, 0.5f);
        First(s.output_gain.kAmp, 2.0f);

        // Router output 0 feeds the effect chain, output 1 goes straight to the final sum. The
        // meter and the dry side of the crossfade both tap the signal ahead of the filters.
        s.input_gain.input = s.router.output[0];
        s.meter.input = s.input_gain.output;
        s.high_pass.node_input = s.input_gain.output;
        s.low_pass.node_input = s.high_pass.output;
        s.gate.input = s.low_pass.output;
        s.knee.input = s.gate.output;
        s.resonator.node_input = s.knee.output;
        s.matcher.node_input = s.resonator.output;
        s.crossfade.input_a = s.input_gain.output;
        s.crossfade.input_b = s.matcher.output;
        s.output_gain.input = s.crossfade.output;
        s.sum.input_b = s.router.output[1];
    }
    First(limiter.kThreshold, 0.891251f);
    First(limiter.kAttack, 0.0001f);
    First(limiter.kRelease, 0.4f);
    limiter.input_left = side[0].output_gain.output;
    limiter.input_right = side[1].output_gain.output;
    // The bypass signal joins after the limiter, so it is not limited.
    side[0].sum.input_a = limiter.output_left;
    side[1].sum.input_a = limiter.output_right;
    output_value[0].value = output_value[1].value = 0.0f;
}

void NanoObject::Process(uint32_t n) noexcept {
    // Returning before TakeInput leaves pending parameter changes for the next call that has
    // frames.
    if (n == 0) return;
    if (n > kNanoBlockFrames) n = kNanoBlockFrames;

    // The exported parameters; a dirty one (moved, or fresh after a reset)
    // pushes its value to its blocks in this call.
    static constexpr int kOrder[kExportedParameterCount] = {kVaskelBypass, kVaskelTone,     kVaskelPitch,
                                                            kVaskelType,   kVaskelDecay,    kVaskelMaterial,
                                                            kVaskelPosition, kVaskelMix};
    bool dirty[kExportedParameterCount] = {};
    float value[kExportedParameterCount] = {};
    for (int index : kOrder) {
        dirty[index] = parameter[index].TakeInput();
        value[index] = parameter[index].Update();
    }

    // Taken anew on each call, because the caller moves its input pointers on from one sub-block
    // to the next.
    side[0].router.input = input[0];
    side[1].router.input = input[1];

    if (dirty[kVaskelType]) type_selector.kSelector.SetTarget(value[kVaskelType]);
    type_selector.Process();
    if (dirty[kVaskelPitch]) pitch_scaler.kIn1.SetTarget(value[kVaskelPitch]);
    pitch_scaler.Process();
    if (dirty[kVaskelTone]) low_pass_tone_scaler.kIn2.SetTarget(value[kVaskelTone]);
    low_pass_tone_scaler.Process();
    if (dirty[kVaskelTone]) high_pass_tone_scaler.kIn2.SetTarget(value[kVaskelTone]);
    high_pass_tone_scaler.Process();
    // The order of the sides does not affect the result, as neither reads the other's blocks
    // before the limiter. The order of the stages does: each reads buffers the earlier ones filled
    // in this run.
    for (int c = 1; c >= 0; --c) {
        if (dirty[kVaskelBypass]) side[c].router.kSelector.SetTarget(value[kVaskelBypass]);
        side[c].router.Process(n);
    }

    pitch_octave.Process(pitch_scaler.kOutValue.value);
    low_pass_tone_exponent.Process(low_pass_tone_scaler.kOutValue.value);
    high_pass_tone_exponent.Process(high_pass_tone_scaler.kOutValue.value);
    for (int c = 1; c >= 0; --c) side[c].input_gain.Process(n);

    if (dirty[kVaskelPitch]) low_pass_cutoff.kIn1.SetTarget(value[kVaskelPitch]);
    // Set on each run, dirty or not, because this factor is computed by another node and can
    // change without a new tone value arriving.
    low_pass_cutoff.kIn2.SetTarget(low_pass_tone_exponent.kOutValue.value);
    low_pass_cutoff.Process();
    if (dirty[kVaskelPitch]) high_pass_cutoff.kIn1.SetTarget(value[kVaskelPitch]);
    high_pass_cutoff.kIn2.SetTarget(high_pass_tone_exponent.kOutValue.value);
    high_pass_cutoff.Process();

    for (int c = 1; c >= 0; --c) {
        side[c].high_pass.Forwarded(kFilterCutoff).SetTarget(high_pass_cutoff.kOutValue.value);
        side[c].high_pass.Run(n);
    }
    for (int c = 1; c >= 0; --c) side[c].meter.Process(n);
    for (int c = 1; c >= 0; --c) {
        side[c].low_pass.Forwarded(kFilterCutoff).SetTarget(low_pass_cutoff.kOutValue.value);
        side[c].low_pass.Run(n);
    }
    for (int c = 1; c >= 0; --c) {
        // The gate, and the knee below, are steered by the level of the unfiltered input, not by
        // that of the signal they process. The meter must therefore have run already.
        side[c].gate.kRMSInput.SetTarget(side[c].meter.kLastRMSOut.value);
        side[c].gate.Process(n);
    }
    for (int c = 1; c >= 0; --c) {
        side[c].knee.kRMSInput.SetTarget(side[c].meter.kLastRMSOut.value);
        side[c].knee.Process(n);
    }
    for (int c = 1; c >= 0; --c) {
        auto& r = side[c].resonator;
        r.Forwarded(kResPitch).SetTarget(pitch_octave.kOutValue.value);
        r.Forwarded(kResType).SetTarget(type_selector.kOutValue.value);
        if (dirty[kVaskelDecay]) r.Forwarded(kResDecay).SetTarget(value[kVaskelDecay]);
        if (dirty[kVaskelMaterial]) r.Forwarded(kResGamma).SetTarget(value[kVaskelMaterial]);
        if (dirty[kVaskelPosition]) r.Forwarded(kResExciX).SetTarget(value[kVaskelPosition]);
        r.Run(n);
    }
    for (int c = 1; c >= 0; --c) {
        auto& m = side[c].matcher;
        // The exported decay sets both the resonator's decay and the matcher's release, so the 0.5
        // from Setup holds only until the decay is first pushed.
        if (dirty[kVaskelDecay]) m.Forwarded(kMatchRelease).SetTarget(value[kVaskelDecay]);
        m.Forwarded(kMatchReference).SetTarget(side[c].meter.kLastRMSOut.value);
        m.Run(n);
    }
    for (int c = 1; c >= 0; --c) {
        if (dirty[kVaskelMix]) side[c].crossfade.kValue.SetTarget(value[kVaskelMix]);
        side[c].crossfade.Process(n);
    }
    for (int c = 1; c >= 0; --c) side[c].output_gain.Process(n);
    limiter.Process(n);
    // Must follow the limiter, whose output buffers are input_a here; run earlier, it would add
    // the previous run's samples.
    for (int c = 1; c >= 0; --c) side[c].sum.Process(n);
    output_value[0].value = limiter.limiter_active;
    output_value[1].value = limiter.clip;
    std::memcpy(output[0], side[0].sum.output, n * sizeof(float));
    std::memcpy(output[1], side[1].sum.output, n * sizeof(float));
}

// Does not snap the exported parameters. The wrapper does that just before calling this, so the
// next Process finds them fresh and pushes them to the blocks again. The adders hold no state
// between runs and need no reset.
void NanoObject::Reset() noexcept {
    type_selector.Reset();
    pitch_scaler.Reset();
    low_pass_tone_scaler.Reset();
    high_pass_tone_scaler.Reset();
    for (int c = 1; c >= 0; --c) side[c].router.Reset();
    pitch_octave.Reset();
    low_pass_tone_exponent.Reset();
    high_pass_tone_exponent.Reset();
    for (int c = 1; c >= 0; --c) side[c].input_gain.Reset();
    low_pass_cutoff.Reset();
    high_pass_cutoff.Reset();
    for (int c = 1; c >= 0; --c) side[c].high_pass.Reset();
    for (int c = 1; c >= 0; --c) side[c].meter.Reset();
    for (int c = 1; c >= 0; --c) side[c].low_pass.Reset();
    for (int c = 1; c >= 0; --c) side[c].gate.Reset();
    for (int c = 1; c >= 0; --c) side[c].knee.Reset();
    for (int c = 1; c >= 0; --c) side[c].resonator.Reset();
    for (int c = 1; c >= 0; --c) side[c].matcher.Reset();
    for (int c = 1; c >= 0; --c) side[c].crossfade.Reset();
    for (int c = 1; c >= 0; --c) side[c].output_gain.Reset();
    limiter.Reset();
}

}  // namespace qvn::metering
