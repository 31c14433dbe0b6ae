#pragma once
// "plektor_slow_rms": follows the level of its input very slowly and keeps
// the highest level reached since the last reset (no port carries it).
#include "modular/standard_module.h"

namespace qvn::chords {

class PlektorSlowRms : public StandardModule {
public:
    static constexpr const char* kTypeKey = "plektor_slow_rms";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 0;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void Reset() override;
    float Level() const { return level_; }

private:
    float a_ = 0.0f;
    float y_ = 0.0f;
    float level_ = 0.0f;
};

}  // namespace qvn::chords

t_module* create_plektor_slow_rms(const char* construction);
