#pragma once
// Volume by MIDI controller: "mono_gain_volume_cc7" (audio in 1, MIDI in 2)
// and "stereo_gain_volume_cc7" (audio in 1-2, MIDI in 3). While "Active"
// (id 1) is not 0, each control change of controller "MidiCC" (id 2,
// default 7, any channel) aims the gain at (value / 127)^2 over about 1 ms;
// the last matching event of a block decides. Inactive, audio passes
// unchanged and the gain waits where it was.
#include "modules/extra/extra_factory.h"
#include "parameters/smooth_var.h"

namespace qvn::extra {

class GainVolumeCC7Base : public StandardModule {
public:
    void Reset() override;

    DirectParameter& Active() noexcept { return active_; }
    DirectParameter& MidiCC() noexcept { return midi_cc_; }
    const t_smooth_var& Volume() const noexcept { return volume_; }

    // The gain a controller value asks for.
    static float ControllerGain(uint8_t value) noexcept {
        const float v = static_cast<float>(value) * 0.007874016f;
        return v * v;
    }

protected:
    void DeclareVolume(int midi_input);
    void Render(uint32_t frames, int channels, int midi_input);

    SmoothVar volume_;
    DirectParameter active_;
    DirectParameter midi_cc_;
};

class MonoGainVolumeCC7 : public GainVolumeCC7Base {
public:
    static constexpr const char* kTypeKey = "mono_gain_volume_cc7";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 1;
    void Declare(std::istream&) override { DeclareVolume(2); }
    void Process(uint32_t frames) override { Render(frames, 1, 2); }
};

class StereoGainVolumeCC7 : public GainVolumeCC7Base {
public:
    static constexpr const char* kTypeKey = "stereo_gain_volume_cc7";
    static constexpr int32_t kInputs = 3;
    static constexpr int32_t kOutputs = 2;
    void Declare(std::istream&) override { DeclareVolume(3); }
    void Process(uint32_t frames) override { Render(frames, 2, 3); }
};

}  // namespace qvn::extra

t_module* create_mono_gain_volume_cc7(const char* construction);
t_module* create_stereo_gain_volume_cc7(const char* construction);
