#pragma once
// The signal holders of the library: a sample-and-hold on a gate, and a
// recorder that captures a short stretch of its signal (with pre-roll) on a
// trigger and then loops part of it, marking each loop restart with a pulse
// so a scope view shows a still picture.
#include <array>
#include <cstdint>

#include "modular/dsp/control_followers.h"

namespace qvn::effect_library {

// Samples the signal once on each rise of the gate above 0.1, or at the next
// sample after Hold(on); while held on, the gate can not release.
class SampleHold {
public:
    static constexpr float kThreshold = 0.1f;

    void Hold(int32_t on) noexcept {
        hold_ = on;
        if (on != 0) state_ = kSampleNow;
    }
    bool held() const noexcept { return hold_ != 0; }
    float value() const noexcept { return value_; }

    float Step(float gate, float signal) noexcept {
        switch (state_) {
            case kWaiting:
                if (gate > kThreshold) Take(signal);
                break;
            case kSampleNow: Take(signal); break;
            case kGateHigh:
                if (hold_ == 0 && gate < kThreshold) state_ = kWaiting;
                break;
            default: state_ = kWaiting; break;
        }
        return value_;
    }

private:
    enum : int32_t { kWaiting = 0, kSampleNow = 1, kGateHigh = 2 };
    void Take(float signal) noexcept {
        value_ = signal;
        state_ = kGateHigh;
    }
    float value_ = 0.0f;
    int32_t hold_ = 0;
    int32_t state_ = kWaiting;
};

// Records kLength samples of its signal, starting kPreRoll samples before the
// trigger, then loops loop_start..loop_end of the recording.
class SignalHolder {
public:
    static constexpr int32_t kLength = 4096;
    static constexpr int32_t kRing = 512;
    static constexpr int32_t kPreRoll = kRing - 1;
    static constexpr int32_t kMarker = 32;
    enum class Mode : int32_t { kRising = 1, kFalling = 2, kManual = 3 };
    // Interface ids the holder posts: the arm lamp and the recording lamp.
    enum : int32_t { kArmPost = 2, kRecordingPost = 3 };

    void Init(float sample_rate) noexcept {
        rate_ = sample_rate;
        UpdateLoop();
    }
    void SetMode(Mode mode) noexcept {
        mode_ = mode;
        armed_ = false;
        manual_ = false;
    }
    void Arm() noexcept {
        armed_ = true;
        manual_ = false;
        armed_display_ = true;
    }
    void TriggerManually() noexcept { manual_ = true; }
    void SetLength(float seconds) noexcept {
        length_ = seconds;
        UpdateLoop();
    }
    void SetOffset(float seconds) noexcept {
        offset_ = seconds;
        UpdateLoop();
    }

    Mode mode() const noexcept { return mode_; }
    bool armed_display() const noexcept { return armed_display_; }
    bool recording() const noexcept { return recording_; }
    float length() const noexcept { return length_; }
    float offset() const noexcept { return offset_; }
    int32_t loop_start() const noexcept { return loop_start_; }
    int32_t loop_end() const noexcept { return loop_end_; }
    int32_t position() const noexcept { return position_; }

    // n samples; `events` (may be null) receives the lamp posts. Samples the
    // holder spends triggering and recording are silent.
    void Process(const float* trigger, const float* signal, float* out, int32_t n, qvn::EffectEvents* events) noexcept;

private:
    void UpdateLoop() noexcept;
    bool Triggered(float x) noexcept;

    std::array<float, kRing> ring_{};
    std::array<float, kLength> recording_data_{};
    int32_t write_ = 0, read_ = 1;
    int32_t position_ = kRing;
    bool recording_ = false;
    Mode mode_ = Mode::kManual;
    bool armed_ = false;
    bool manual_ = false;
    bool armed_display_ = false;
    float previous_ = 0.0f;
    int32_t marker_ = 0;
    float length_ = 0.01f;
    float offset_ = 0.0f;
    float rate_ = 44100.0f;
    int32_t loop_start_ = kRing, loop_end_ = kRing;
};

}  // namespace qvn::effect_library
