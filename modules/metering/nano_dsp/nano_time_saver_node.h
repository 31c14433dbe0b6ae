#pragma once
// The shell around the object graph's heavier cores (filters, resonators,
// envelope matchers): a dry/wet crossfade on a smoothed volume with squared
// gains, forwarded parameters that the graph binds in place of the core's,
// and a CPU saver that resets and skips the core once its output has been
// quiet for a while and its input stays below a level, passing the input
// through until an input sample reaches that level again.
//
// A core provides: `const float* input`, `float output[kNanoBlockFrames]`,
// `static constexpr int kParameterCount`, `NanoParameter& Parameter(int)`,
// `void Process(uint32_t)`, `void ClearState()` (signal state only) and
// `void ResetCore()` (snap its parameters, then ClearState).
#include <cmath>
#include <cstdint>
#include <limits>

#include "modules/metering/nano_dsp/nano_block.h"
#include "parameters/nano_parameter.h"

namespace qvn::metering {

template <class Core>
class NanoTimeSaverNode : public Core {
public:
    explicit NanoTimeSaverNode(float sample_rate) noexcept : Core(sample_rate), sample_rate_(sample_rate) {
        for (int i = 0; i < Core::kParameterCount; ++i) forwarded[i].CopySettingsFrom(Core::Parameter(i));
        kVolume.Setup("kVolume", 0.0f, 1.0f, 1.0f, NanoParameter::kLinearTimed);
        kVolume.time = 64.0f;
        kCPUTimeSaverInputThreshold.Setup("kCPUTimeSaverInputThreshold", 0.0f, kLargest, 0.0f);
        kCPUTimeSaverOutputThreshold.Setup("kCPUTimeSaverOutputThreshold", 0.0f, kLargest, 0.0f);
        kCPUTimeSaverOutputTime.Setup("kCPUTimeSaverOutputTime", kSmallest, kLargest, kSmallest);
    }

    // The node's own input block; the core reads through Core::input, which
    // points at a scaled copy while the volume is below 1.
    const float* node_input = kNanoSilence;

    NanoParameter forwarded[Core::kParameterCount];
    NanoParameter kVolume;
    NanoParameter kCPUTimeSaverInputThreshold;
    NanoParameter kCPUTimeSaverOutputThreshold;
    NanoParameter kCPUTimeSaverOutputTime;

    NanoParameter& Forwarded(int i) noexcept { return forwarded[i]; }
    bool Awake() const noexcept { return awake_; }
    float QuietTime() const noexcept { return quiet_time_; }

    void Run(uint32_t count) noexcept {
        if (count == 0) return;
        if (count > kNanoBlockFrames) count = kNanoBlockFrames;
        const float* in = node_input;
        Core::input = in;
        const bool awake_at_entry = awake_;
        kVolume.SetTarget(*kVolume.input);
        const float old_volume = kVolume.current;

        // Sleep test.
        float v = kVolume.Update();
        bool skip = false;
        if (v > 0.0f && quiet_time_ > kCPUTimeSaverOutputTime.Update()) {
            if (AnyAtOrAbove(in, count, kCPUTimeSaverInputThreshold.Update())) {
                awake_ = true;
            } else {
                if (awake_) {
                    Core::ResetCore();
                    awake_ = false;
                }
                skip = true;
            }
        }

        float start = 0.0f;
        float end = 0.0f;
        if (!skip) {
            if (!awake_at_entry && awake_) {
                // A node that wakes does not ramp its volume.
                kVolume.Snap();
                v = kVolume.Update();
                start = end = v;
            } else if (awake_) {
                start = old_volume;
                end = v;
            } else {
                end = v;
            }
        }

        if (start > 0.0f || end > 0.0f) {
            const float slope = (end - start) / static_cast<float>(count);
            if (start < 1.0f || end < 1.0f) {
                for (uint32_t i = 0; i < count; ++i) {
                    const float g = start + static_cast<float>(i) * slope;
                    scaled_[i] = g * g * in[i];
                }
                Core::input = scaled_;
            }
            ForwardParameters();
            Core::Process(count);
            float* out = Core::output;
            for (uint32_t i = 0; i < count; ++i) {
                const float g = start + static_cast<float>(i) * slope;
                const float dry = 1.0f - g;
                out[i] = dry * dry * in[i] + g * g * out[i];
            }
            if (end == 0.0f) Core::ResetCore();
            const bool loud = AnyAtOrAbove(out, count, kCPUTimeSaverOutputThreshold.Update());
            quiet_time_ = loud ? 0.0f : quiet_time_ + static_cast<float>(count) / sample_rate_;
        } else {
            for (uint32_t i = 0; i < count; ++i) Core::output[i] = in[i];
        }
        Core::input = node_input;
    }

    // Graph reset: forwarded and shell parameters snap, the core's signal
    // state clears (its own parameters follow on the next run), the volume
    // jumps to full.
    void Reset() noexcept {
        for (NanoParameter& p : forwarded) p.Snap();
        kVolume.Snap();
        kCPUTimeSaverInputThreshold.Snap();
        kCPUTimeSaverOutputThreshold.Snap();
        kCPUTimeSaverOutputTime.Snap();
        Core::ClearState();
        kVolume.SetTarget(1.0f);
        kVolume.SetTarget(*kVolume.input);
        kVolume.current = kVolume.target;
        kVolume.fresh = true;
    }

private:
    static constexpr float kLargest = std::numeric_limits<float>::max();
    static constexpr float kSmallest = std::numeric_limits<float>::min();

    static bool AnyAtOrAbove(const float* block, uint32_t count, float level) noexcept {
        for (uint32_t i = 0; i < count; ++i) {
            if (std::fabs(block[i]) >= level) return true;
        }
        return false;
    }

    void ForwardParameters() noexcept {
        for (int i = 0; i < Core::kParameterCount; ++i) {
            NanoParameter& f = forwarded[i];
            NanoParameter& c = Core::Parameter(i);
            if (f.fresh && !c.fresh) {
                c.Snap();
                f.Update();
            }
            f.SetTarget(*f.input);
            if (f.target != c.target) c.SetTarget(f.target);
        }
    }

    float sample_rate_;
    float quiet_time_ = 0.0f;
    bool awake_ = true;
    float scaled_[kNanoBlockFrames] = {};
};

}  // namespace qvn::metering
