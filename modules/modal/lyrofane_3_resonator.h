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
// Control values are smoothed every 6 samples, the decay envelope steps every
// 11; mode coefficients are recomputed on note starts and when a value they
// depend on moved. A block with a sample beyond +-1000 or not finite resets
// the module and is silenced.
#include <cstdint>

#include "modular/standard_module.h"
#include "modules/modal/dsp/resonator_mode_table.h"
#include "parameters/direct_parameter.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_var.h"
#include "platform/random.h"

namespace qvn::modal {

// The resonators' wave-guide tubes: two delay lines with a six-tap
// interpolator on the first and a one-pole loss filter before the second.
struct Tube {
    static constexpr int kLength = 2048;
    double line1[kLength];
    double line2[kLength];
    int write1, write2, read1, read2;
    double c[6];         // interpolation coefficients over tap 0 and the history
    double history[5];   // the samples before line 1's read position, newest first
    double reflection;   // G, negative for the open tube
    double rho, t0, t1;  // loss filter
    double z;

    void ClearState() noexcept;  // lines, history and filter state
};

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

    enum Arrangement : int { kSilent = 0, kAAlone = 1, kBAlone = 2, kParallel = 3, kCoupledPair = 4 };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;
    void IdleProcess(uint32_t frames) override;

    // For tests and tools.
    int CurrentArrangement() const noexcept { return arrangement_; }
    const ModeTable& Table(int resonator) const noexcept { return side_[resonator & 1].table; }
    double BalanceWeight() const noexcept { return side_[1].w_b; }
    float DecayLevel(int resonator) const noexcept { return side_[resonator & 1].decay_ramp.current; }
    void SeedRandom(uint32_t seed) noexcept { random_.Seed(seed); }

private:
    using IntParam = Parameter_T<LinearDriver, ParameterIntValue>;
    using LinParam = Parameter_T<LinearDriver, ParameterFloatValue>;
    using ExpParam = Parameter_T<ExponentialDriver, ParameterFloatValue>;

    // The smoothed values of one resonator, in ramp order.
    enum Smoothed : int {
        sFrequency,
        sFrequencyMod,
        sImpFreq,
        sDecay,
        sDecay0Mod,
        sDecay0VelocityMod,
        sDecay0Damped,
        sTone,
        sRadius,
        sManual1,  // .. sManual1 + 3
        kSmoothedCount = sManual1 + kManualPartials,
    };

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

    // The excitation values a note start compares with the previous one.
    enum Excitation : int { eX, eError, eModV, eModK, eLowCutMode, eLowCutSlope, kExcitationCount };

    struct Side {
        Parameters p;
        ModeTable table;
        Tube tube;
        ModeSettings settings;  // type and quality the table was built for
        t_smooth_var ramp[kSmoothedCount];
        double value[kSmoothedCount];  // ramps' current values at the last control step
        bool changed[kSmoothedCount];
        bool on_request;
        bool on;
        int type_request;
        int quality_request;
        double excitation[kExcitationCount];           // effective, taken with the parameters
        double previous_excitation[kExcitationCount];  // at the last note start
        t_smooth_var decay_ramp;                       // the decay time in seconds, stepped every 11 samples
        double w_b;                                    // B only: weight in the output and the coupling
        double last_pitch_product;
        double last_fundamental;  // radians per sample
        bool table_changed;
        bool fundamental_changed;
        bool recompute;
        bool gains_marked;
    };

    void DeclareSide(int r);
    void TakeParameters();
    void ControlStep();
    void ClearResonatorState(Side& s);
    void RebuildTable(Side& s);
    void UpdatePositionGains(int r, double pitch, double velocity);
    void UpdateCoefficients(int r, double pitch, double velocity);
    void UpdateModalCoefficients(int r, double pitch, double k, double f, double decay_time);
    void UpdateTubeCoefficients(Side& s, bool is_b, double f, double decay_time);
    double FreeResponse(const Side& s, bool is_a, double m4) const;
    double UpdateA(double e, double coupling, double m4, double free_a);
    void UpdateB(double x);
    double FilterInput(double x);

    ModulatableParameter<DirectParameter> balance_;
    DirectParameter balance_key_;
    DirectParameter coupled_;

    Side side_[2];
    t_smooth_var balance_ramp_[2];  // "balance", "balance_key"
    double balance_value_[2];
    bool balance_changed_[2];

    bool parameters_changed_ = true;
    bool snap_ = true;
    bool coupled_request_ = false;
    bool coupled_on_ = false;
    int control_countdown_ = 0;
    int decay_countdown_ = 0;
    int gate_state_ = 3;
    int arrangement_ = kSilent;
    bool arrangement_changed_ = false;
    float sample_rate_f_ = 44100.0f;
    int k_ = 88;  // samples of the decay glide after a note end, in decay steps

    // Input high-pass (80 Hz, Q 0.9), direct form II.
    double hp_b0_ = 0.0, hp_b1_ = 0.0, hp_b2_ = 0.0, hp_a1_ = 0.0, hp_a2_ = 0.0;
    double hp_w1_ = 0.0, hp_w2_ = 0.0;

    Random random_;
};

}  // namespace qvn::modal

t_module* create_lyrofane_3_resonator(const char* construction);
