#pragma once
// "lyrofane_3_resonator": two resonators, A and B, each a struck object of
// one of nine types (string, beam, marimba bar, circular and rectangular
// membrane, plate, closed and open tube, up to four manual partials), fed by
// a high-passed excitation signal. They run alone, in parallel, or coupled
// (A's output drives B, B loads A). One module is one voice.
//
// Ports: 1 gate (a note is on above 0.1), 2 excitation, 3 pitch of A in
// octaves from middle C, 4 pitch modulation of A (per sample), 5 velocity,
// 6 pitch of B; 7 and 8 unused. Output 1: audio.
//
// The sound is DualResonator's (dsp/dual_resonator.h); this record declares
// its parameters and hands their values to it. A block with a sample beyond
// +-1000 or not finite resets the module and is silenced.
#include <cstdint>

#include "modular/standard_module.h"
#include "modules/modal/dsp/dual_resonator.h"
#include "parameters/direct_parameter.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::modal {

class Resonator : public StandardModule {
public:
    static constexpr const char* kTypeKey = "lyrofane_3_resonator";
    static constexpr int32_t kInputs = 8;
    static constexpr int32_t kOutputs = 1;

    // Parameter ids: the shared ones, then resonator A's; B's are A's + 28.
    enum ParameterId : int {
        kBalance = 0,
        kBalanceKey = 1,
        kCoupled = 2,
        kOn = 3,
        kType = 4,
        kQuality = 5,
        kFrequency = 6,
        kFrequencyMod = 7,
        kImpFreq = 8,
        kDecay = 9,
        kDecay0Mod = 10,
        kDecay0VelocityMod = 11,
        kDecay0Damped = 12,
        kTone = 13,
        kRadius = 14,
        kExciX = 17,
        kExciError = 19,
        kExciModV = 20,
        kExciModK = 21,
        kRatio = 24,
        kManualF1 = 25,  // .. 28
        kLowCutMode = 29,
        kLowCutSlope = 30,
    };
    static constexpr int kResonatorIdStride = 28;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;
    void IdleProcess(uint32_t frames) override;

    // For tests and tools.
    const DualResonator& Kernel() const noexcept { return kernel_; }
    void SeedRandom(uint32_t seed) noexcept { kernel_.SeedRandom(seed); }

private:
    using IntParam = Parameter_T<LinearDriver, ParameterIntValue>;
    using LinParam = Parameter_T<LinearDriver, ParameterFloatValue>;
    using ExpParam = Parameter_T<ExponentialDriver, ParameterFloatValue>;

    struct Parameters {
        DirectParameter on;
        IntParam type;
        IntParam quality;
        ModulatableParameter<LinParam> frequency;
        ModulatableParameter<LinParam> frequency_mod;
        ModulatableParameter<LinParam> imp_freq;
        ModulatableParameter<ExpParam> decay;
        ModulatableParameter<LinParam> decay0_mod;
        ModulatableParameter<LinParam> decay0_velocity_mod;
        ModulatableParameter<ExpParam> decay0_damped;
        ModulatableParameter<LinParam> tone;
        ModulatableParameter<LinParam> radius;
        ModulatableParameter<ExpParam> exci_x;
        ModulatableParameter<ExpParam> exci_error;
        ModulatableParameter<LinParam> exci_mod_v;
        ModulatableParameter<LinParam> exci_mod_k;
        ExpParam ratio;  // kept in the state text; no effect on the sound
        ExpParam manual[kManualPartials];
        ModulatableParameter<LinParam> low_cut_mode;
        LinParam low_cut_slope;
    };

    void DeclareSide(int r);
    void TakeParameters();

    ModulatableParameter<DirectParameter> balance_;
    DirectParameter balance_key_;
    DirectParameter coupled_;

    Parameters side_[2];
    DualResonator kernel_;
    bool parameters_changed_ = true;
};

}  // namespace qvn::modal

t_module* create_lyrofane_3_resonator(const char* construction);
