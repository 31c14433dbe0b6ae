#pragma once
// Two modal resonators, A and B, each a struck object of one of nine types
// (string, beam, marimba bar, circular and rectangular membrane, plate,
// closed and open tube, up to four manual partials), fed by a high-passed
// excitation signal. They run alone, in parallel, or coupled (A's output
// drives B, B loads A). One instance is one voice.
//
// Values arrive through the setters and take effect at the next control step
// (every 6 samples), smoothed over 400 steps; after Init or Reset the next
// values jump instead. The decay envelope steps every 11 samples; mode
// coefficients are recomputed on note starts and when a value they depend on
// moved.
#include <cstdint>

#include "modules/modal/dsp/mode_bank.h"
#include "modules/modal/dsp/resonator_mode_table.h"
#include "parameters/smooth_var.h"
#include "platform/random.h"

namespace qvn::modal {

class DualResonator {
public:
    enum Arrangement : int { kSilent = 0, kAAlone = 1, kBAlone = 2, kParallel = 3, kCoupledPair = 4 };

    // The smoothed values of one resonator.
    enum Smoothed : int {
        sFrequency,           // octaves from middle C
        sFrequencyMod,        // how far the pitch input moves the frequency
        sImpFreq,             // tilt of the modes' input weights
        sDecay,               // seconds
        sDecay0Mod,           // decay key tracking, octaves per octave
        sDecay0VelocityMod,   // decay factor at full velocity
        sDecay0Damped,        // decay factor after the note ends (0.9 and above: none)
        sTone,                // tilt of the modes' decay times
        sRadius,              // tube loss-filter cut-off, octaves
        sManual1,             // .. sManual1 + 3: manual partial ratios
        kSmoothedCount = sManual1 + kManualPartials,
    };

    // The excitation values, taken as they are at each note start.
    enum Excitation : int { eX, eError, eModV, eModK, eLowCutMode, eLowCutSlope, kExcitationCount };

    // Not real-time: finds the circular membrane's zeros once.
    void Init(double sample_rate);
    // Clears every ringing state and the input filter; the next values jump.
    void Reset() noexcept;
    // The next values jump to their targets instead of gliding.
    void SnapNextValues() noexcept { snap_ = true; }

    // r: 0 = A, 1 = B.
    void SetOn(int r, bool on) noexcept { side_[r & 1].on_request = on; }
    void SetType(int r, int type) noexcept;        // ObjectType, limited to the nine
    void SetQuality(int r, int quality) noexcept;  // 0 .. 1024
    void SetValue(int r, Smoothed which, double target) noexcept { SetRamp(side_[r & 1].ramp[which], target); }
    void SetExcitation(int r, Excitation which, double value) noexcept { side_[r & 1].excitation[which] = value; }
    void SetCoupled(bool coupled) noexcept { coupled_request_ = coupled; }
    void SetBalance(double balance) noexcept { SetRamp(balance_ramp_[0], balance); }      // -1 .. 1
    void SetBalanceKey(double key) noexcept { SetRamp(balance_ramp_[1], key); }           // per octave
    void SeedRandom(uint32_t seed) noexcept { random_.Seed(seed); }

    // n samples. A gate above 0.1 holds a note; pitches in octaves from middle
    // C; modulation moves A's modes per sample. Null inputs read as 0. A block
    // with a sample beyond +-1000 or not finite is silenced and the resonator
    // reset: then true.
    bool Process(const float* gate, const float* excitation, const float* pitch_a, const float* modulation,
                 const float* velocity, const float* pitch_b, float* out, uint32_t n) noexcept;

    int CurrentArrangement() const noexcept { return arrangement_; }
    const ModeTable& Table(int r) const noexcept { return side_[r & 1].table; }
    double BalanceWeight() const noexcept { return side_[1].w_b; }
    float DecayLevel(int r) const noexcept { return side_[r & 1].decay_ramp.current; }

private:
    struct Side {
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
        double excitation[kExcitationCount];           // as last set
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

    void InitSide(int r);
    void SetRamp(t_smooth_var& ramp, double target) noexcept;
    void ControlStep() noexcept;
    void ClearResonatorState(Side& s) noexcept;
    void RebuildTable(Side& s) noexcept;
    void UpdatePositionGains(int r, double pitch, double velocity) noexcept;
    void UpdateCoefficients(int r, double pitch, double velocity) noexcept;
    void UpdateModalCoefficients(int r, double k, double f, double decay_time) noexcept;
    void UpdateTubeCoefficients(Side& s, bool is_b, double f, double decay_time) noexcept;
    double FreeResponse(const Side& s, bool is_a, double m4) const noexcept;
    double UpdateA(double e, double coupling, double m4, double free_a) noexcept;
    void UpdateB(double x) noexcept;

    Side side_[2];
    t_smooth_var balance_ramp_[2];  // balance, balance key
    double balance_value_[2];
    bool balance_changed_[2];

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

    ExcitationHighPass high_pass_;

    Random random_;
};

}  // namespace qvn::modal
