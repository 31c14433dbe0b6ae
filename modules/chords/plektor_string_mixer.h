#pragma once
// "plektor_string_mixer": sums the six string signals with per-string
// volumes and an output volume in dB. Given the voices' time-saver set (six
// groups), it skips strings whose group sleeps and the whole mix while no
// string sounds.
#include <array>

#include "modular/standard_module.h"
#include "parameters/smooth_parameter.h"

struct time_saver_set;

namespace qvn::chords {

class PlektorStringMixer : public StandardModule {
public:
    static constexpr const char* kTypeKey = "plektor_string_mixer";
    static constexpr int32_t kInputs = 6;
    static constexpr int32_t kOutputs = 1;
    enum ParamId { kString1Volume = 1, kOutputVolume = 7 };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    int Accepts(int kind) override;
    bool Attach(int kind, AttachArguments& args) override;

private:
    float OutputGain() const;
    void SnapAll();
    // Scales the block by the output volume, gliding sample by sample while it ramps.
    void ApplyOutputGain(float* out, uint32_t frames);

    std::array<SmoothParameter_T<SquareDriver>, 6> volume_;
    SmoothParameter_T<LinearDriver> output_volume_;
    time_saver_set* savers_ = nullptr;
};

}  // namespace qvn::chords

t_module* create_plektor_string_mixer(const char* construction);
