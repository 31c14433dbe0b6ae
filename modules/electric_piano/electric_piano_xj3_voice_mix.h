#pragma once
// "electric_piano_xj3_voice_mix": every voice of the keyboard mixed, placed
// in the stereo field and summed, in one record. Word: the number of voices
// V (1 to 1365). Inputs 3k - 2, 3k - 1 and 3k take voice k's two models
// (tine and reed) and its pitch (octaves from middle C); outputs 1 and 2
// give the left and right sums.
//
// The voices are summed by the voice sum (dsp/voice_sum.h), with the
// parameters and model switch of voice_sum_module.h: a voice's signal is
// tine x "tine_level" + reed x "reed_level"; a known-silent model (switched
// off, or asleep) is not read, nor a model that does not play. A model
// that stops playing is cleared by resetting the module that feeds its
// input.
//
// Each voice sleeps with the time-saver group of the module that feeds its
// tine input. Given the poly time savers the record watches them for its
// voices: it feeds each awake voice's signal to its group's follower once a
// block, as an analyzer watching the signal would (so the script adds no
// check of its own).
#include <cstdint>
#include <istream>

#include "modules/electric_piano/voice_sum_module.h"

namespace qvn::electric_piano {

class VoiceMix : public VoiceSumModule {
public:
    static constexpr const char* kTypeKey = "electric_piano_xj3_voice_mix";
    static constexpr const char* kWords =
        "`voices` (whole number, required, 1 .. 1365): three inputs each (tine, reed, pitch)";

    bool ReadPortCounts(std::istream& in, int& n_inputs, int& n_outputs) override;
    void Process(uint32_t frames) override;

private:
    static constexpr uint32_t kTine = 0, kReed = 1, kPitch = 2;  // a voice's inputs, from 3k - 3
    time_saver_group* GroupOf(uint32_t k, time_saver_set* savers) noexcept override;
    void ClearVoices(int model) noexcept override;
};

}  // namespace qvn::electric_piano

t_module* create_electric_piano_xj3_voice_mix(const char* construction);
