#pragma once
// Gains: "stereo_gain", "mono_gain" and "plain_gain" scale their inputs by one
// smoothed, modulatable gain "Gain" (id 1; its companion "Gain_auto_modulator",
// id 2744, carries modulation m). stereo_gain and mono_gain add m to the gain
// (g = max(0, G + m)) and glide over 100 ms; plain_gain acts in octaves
// (g = G * 2^m) and glides over 10 ms. "lyrofane_2_velocity_adapter" maps a
// 0..1 control onto -1..1.
#include "modules/extra/extra_factory.h"
#include "parameters/modulatable_parameter.h"

namespace qvn::extra {

// The gain parameter shared by the three gains.
class GainModuleBase : public StandardModule {
public:
    ModulatableParameter<DirectSmoothParameter>& GainParameter() noexcept { return gain_; }

protected:
    void DeclareGain(int32_t ramp_length) {
        gain_.InitSmooth(1, 0.0f, kUnboundedParameter, 1.0f, ramp_length, "Gain");
        RegisterParameter(&gain_, 0);  // brings the companion, gliding with the same length
    }
    t_smooth_var& G() noexcept { return gain_.ramp; }
    t_smooth_var& M() noexcept { return gain_.AutoModulator().ramp; }
    bool Resting() noexcept { return AtRest(G()) && AtRest(M()); }

    ModulatableParameter<DirectSmoothParameter> gain_;
};

class StereoGain : public GainModuleBase {
public:
    static constexpr const char* kTypeKey = "stereo_gain";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 2;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
};

class MonoGain : public GainModuleBase {
public:
    static constexpr const char* kTypeKey = "mono_gain";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
};

class PlainGain : public GainModuleBase {
public:
    static constexpr const char* kTypeKey = "plain_gain";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
};

class Lyrofane2VelocityAdapter : public StandardModule {
public:
    static constexpr const char* kTypeKey = "lyrofane_2_velocity_adapter";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    void Process(uint32_t frames) override;
};

}  // namespace qvn::extra

t_module* create_stereo_gain(const char* construction);
t_module* create_mono_gain(const char* construction);
t_module* create_plain_gain(const char* construction);
t_module* create_lyrofane_2_velocity_adapter(const char* construction);
