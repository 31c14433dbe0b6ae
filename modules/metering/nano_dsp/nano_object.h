#pragma once
// NanoObject: the fixed block graph behind the "object" module. The input,
// band-limited around a pitch and shaped by a gate and a knee, strikes a
// modal resonator (bar, membrane or plate) whose output is matched to the
// input's loudness, blended with the dry signal, raised and limited. A bypass
// routes the input around all of it.
//
// The graph is flat: every block is a member, every audio connection a
// pointer fixed by Setup, every control connection a statement of Process.
// It allocates nothing after construction; Process runs one sub-block of at
// most kNanoBlockFrames frames.
#include <cstdint>
#include <limits>

#include "modules/metering/nano_dsp/nano_biquad.h"
#include "modules/metering/nano_dsp/nano_block.h"
#include "modules/metering/nano_dsp/nano_dynamics.h"
#include "modules/metering/nano_dsp/nano_mixing.h"
#include "modules/metering/nano_dsp/nano_modal_resonator.h"
#include "modules/metering/nano_dsp/nano_time_saver_node.h"
#include "parameters/nano_parameter.h"

namespace qvn::metering {

// A named output value of a block that others read.
struct NanoValue {
    const char* key;
    float value;
};

// Passes on the input that the selector names (0, 1 or 2, cut toward zero).
class NanoValueSelector {
public:
    NanoValueSelector() noexcept;
    NanoParameter kSelector, kIn1, kIn2, kIn3;
    NanoValue kOutValue{"kOutValue", 0.0f};
    void Process() noexcept;
    void Reset() noexcept;
};

// (kIn1 x kIn2) x kIn3; the two-input form leaves kIn3 at 1 and never reads it.
class NanoMultiplier {
public:
    explicit NanoMultiplier(int inputs) noexcept;
    NanoParameter kIn1, kIn2, kIn3;
    NanoValue kOutValue{"kOutValue", 0.0f};
    void Process() noexcept;
    void Reset() noexcept;

private:
    int inputs_;
};

// A function of the wanted value (not of a smoothed one): the graph's log2
// and fast 2^x nodes.
float nano_log2(float x) noexcept;
float nano_exp2(float x) noexcept;

template <float (*Function)(float), float kFirstValue>
class NanoValueFunction {
public:
    NanoValueFunction() noexcept {
        kValue.Setup("kValue", std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max(), kFirstValue);
    }
    NanoParameter kValue;
    NanoValue kOutValue{"kOutValue", 0.0f};
    void Process(float source) noexcept {
        kValue.SetTarget(source);
        kOutValue.value = Function(kValue.target);
    }
    void Reset() noexcept { kValue.Snap(); }
};

using NanoLog2 = NanoValueFunction<nano_log2, 1.0f>;
using NanoExp2 = NanoValueFunction<nano_exp2, 0.0f>;

// Smoothed square of the input over an integration time; its last, largest
// and average root over a run.
class NanoRmsMeter {
public:
    explicit NanoRmsMeter(float sample_rate) noexcept;
    const float* input = kNanoSilence;
    NanoParameter kIntegrationTime;
    NanoValue kAverageRMSOut{"kAverageRMSOut", 0.0f};
    NanoValue kMaxRMSOut{"kMaxRMSOut", 0.0f};
    NanoValue kLastRMSOut{"kLastRMSOut", 0.0f};
    float square = 0.0f;
    void Process(uint32_t frames) noexcept;
    void Reset() noexcept;

private:
    float sample_rate_;
};

class NanoAdder {
public:
    const float* input_a = kNanoSilence;
    const float* input_b = kNanoSilence;
    float output[kNanoBlockFrames] = {};
    void Process(uint32_t frames) noexcept;
};

class NanoObject {
public:
    // Graph parameters in index order; the first eight are the exported
    // ones, the last four the transport inputs every wrapped graph offers.
    enum Index : int {
        kVaskelType = 0,
        kVaskelPitch,
        kVaskelMaterial,
        kVaskelPosition,
        kVaskelTone,
        kVaskelDecay,
        kVaskelMix,
        kVaskelBypass,
        kSyncTempo,
        kSyncPlaying,
        kSyncPlayingPosition,
        kSyncReset,
    };
    static constexpr int kParameterCount = 12;
    static constexpr int kExportedParameterCount = 8;
    static constexpr int kOutputValueCount = 2;

    // The blocks take the rate at construction (their coefficients are
    // designed there); Setup then sets and wires them.
    explicit NanoObject(float sample_rate) noexcept;
    NanoObject(const NanoObject&) = delete;
    NanoObject& operator=(const NanoObject&) = delete;

    void Setup() noexcept;
    void Process(uint32_t frames) noexcept;
    void Reset() noexcept;

    // Open to the wrapper.
    const float* input[2] = {kNanoSilence, kNanoSilence};
    float output[2][kNanoBlockFrames] = {};
    NanoParameter parameter[kParameterCount];
    NanoValue output_value[kOutputValueCount] = {{"kLimiterActive", 0.0f}, {"kLimiterClip", 0.0f}};

    // The blocks, one per side where there are two (0 left, 1 right), open
    // to tests.
    NanoValueSelector type_selector;
    NanoMultiplier pitch_scaler{2};
    NanoLog2 pitch_octave;
    NanoMultiplier low_pass_tone_scaler{2};
    NanoMultiplier high_pass_tone_scaler{2};
    NanoExp2 low_pass_tone_exponent;
    NanoExp2 high_pass_tone_exponent;
    NanoMultiplier low_pass_cutoff{3};
    NanoMultiplier high_pass_cutoff{3};

    struct Side {
        explicit Side(float sample_rate) noexcept
            : meter(sample_rate),
              high_pass(sample_rate),
              low_pass(sample_rate),
              gate(sample_rate),
              knee(sample_rate),
              resonator(sample_rate),
              matcher(sample_rate) {}
        NanoRouter router;
        NanoGain input_gain;
        NanoRmsMeter meter;
        NanoTimeSaverNode<NanoHighPass> high_pass;
        NanoTimeSaverNode<NanoLowPass> low_pass;
        NanoGate gate;
        NanoKnee knee;
        NanoTimeSaverNode<NanoModalResonator> resonator;
        NanoTimeSaverNode<NanoEnvelopeMatcher> matcher;
        NanoCrossfade crossfade;
        NanoGain output_gain;
        NanoAdder sum;
    };
    Side side[2];
    NanoCompressorLimiter limiter;
};

}  // namespace qvn::metering
