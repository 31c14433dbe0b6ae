#pragma once
// "electric_piano_xj3_voice_bank": the instrument's piano voices in one
// record. Word: the number of voices V (1 to 1365). Inputs 3k - 2, 3k - 1
// and 3k take voice k's gate, pitch (octaves from middle C) and velocity
// from the keyboard; outputs 1 and 2 give the left and right sums.
//
// The bank owns every voice's tine and reed kernels (dsp/tine_reed_voice.h)
// and runs them in the voice mix's loop (electric_piano_xj3_voice_mix.h,
// whose parameters, model switch, placement, sums and time savers it has):
// in its turn an awake voice renders the block of the model that plays,
// which is mixed, placed and summed where it lies. Voice k sleeps with group
// k of the poly time savers given to it (attach kind 6), the group the
// keyboard wakes for its voice k; asleep, its kernels do not run.
//
// Parameters: the mix's (ids 1 to 5), then the tine kernel's as
// "tine.<name>" (ids 100 + the kernel's id) and the reed kernel's as
// "reed.<name>" (ids 200 + its id), each set on that model of every voice;
// after each model's, the bank's own keyboard tracking of that model
// (kKeyTrackingParameters, numbered on from the kernel's last id), which it
// hands every voice's kernel of the model as its KeyTracking.
// The sustain pedal is read from the MIDI channel the graph attaches.
#include <memory>
#include <vector>

#include "modules/electric_piano/bank_voice.h"
#include "modules/electric_piano/electric_piano_xj3_voice_mix.h"
#include "parameters/direct_parameter.h"

namespace qvn::electric_piano {

class VoiceBank : public VoiceMix {
public:
    static constexpr const char* kTypeKey = "electric_piano_xj3_voice_bank";
    static constexpr int kTineIdBase = 100;
    static constexpr int kReedIdBase = 200;
    // The keyboard tracking's parameters of each model, by their order after
    // the kernel's ids (the ids here count from 1).
    static constexpr int kKeyTrackingCount = 7;
    static const VoiceParameterInfo kKeyTrackingParameters[kKeyTrackingCount];

    void Declare(std::istream& in) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;
    int Accepts(int kind) override;
    bool Attach(int kind, AttachArguments& args) override;

    // Voice k's kernel of a model (0 tine, 1 reed).
    TineReedVoice& Kernel(int voice, int model) noexcept {
        return bank_voices_[static_cast<size_t>(voice)].models[model];
    }

private:
    std::unique_ptr<BankVoice[]> bank_voices_;
    std::unique_ptr<BankShared> bank_shared_;
    // The models' parameters, registered once (their addresses are kept).
    std::vector<DirectParameter> params_[2];
    std::vector<DirectParameter> key_params_[2];  // the keyboard tracking's
};

}  // namespace qvn::electric_piano

t_module* create_electric_piano_xj3_voice_bank(const char* construction);
