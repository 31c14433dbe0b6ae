#pragma once
// Two modal bodies, A and B, struck by a mallet's force: A alone, B alone,
// both in parallel, or A coupled into B (B loads A through their
// admittances); the output is the velocity that results. Each body is one of
// nine object kinds (string, beam, marimba bar, circular and rectangular
// membrane, plate, closed and open tube, four manual partials).
//
// Settings arrive once per block through Take; smoothed values glide over
// 25 control ticks of 10 samples (or jump when snapped), kinds, qualities
// and the topology act at the next tick, excitation values at the next
// note-on. The decay glides after a release in steps every 11 samples.
// Coefficients are recomputed only when something they depend on moved.
#include <cstdint>

#include "modules/modal/dsp/mode_bank.h"
#include "modules/modal/dsp/resonator_mode_table.h"
#include "parameters/smooth_var.h"
#include "platform/random.h"

namespace qvn::modal {

class TwoBodyResonator {
public:
    // Topologies; any other value silences the output.
    enum Topology : int { kAAlone = 310, kBAlone = 311, kParallel = 312, kCoupled = 313 };
    // Kind values of A: 50 .. 58 in ObjectType order; B's are 250 .. 258.
    static constexpr int kFirstKindA = 50;
    static constexpr int kFirstKindB = 250;

    enum Smoothed : int {
        sFrequency,     // octaves above middle C
        sFrequencyMod,  // factor on the pitch input
        sImpedance,     // octaves; only A's and B's difference counts
        sImpFreq,       // slope of the mode admittances
        sImpMod,        // impedance change per octave of B's pitch
        sDecay,         // seconds to -60 dB
        sDecay0Damped,  // factor on the decay after a release; 0.9 and above: none
        sDecay0Mod,     // decay change per octave of pitch
        sTone,          // exponent of the decay's dependence on mode frequency
        sManual1,       // .. + 3: the manual kind's ratios
        kSmoothedCount = sManual1 + kManualPartials,
    };
    enum Excitation : int { eX, eError, eModV, eModK, eLowCutMode, eLowCutSlope, kExcitationCount };

    static constexpr int kGlideTicks = 25;
    static constexpr int kTickInterval = 10;
    static constexpr int kDecayInterval = 10;  // countdown after a decay step: one step per 11 samples
    static constexpr double kGainFloor = 1e-5;

    // One block's settings, as the parameters hold them.
    struct Values {
        int topology = kAAlone;
        int kind[2] = {kFirstKindA, kFirstKindB};
        int quality[2] = {0, 0};
        double smoothed[2][kSmoothedCount] = {};
        double excitation[2][kExcitationCount] = {};
    };

    struct Inputs {
        const float* damper;  // above 0.1 a note is held
        const float* force;
        const float* pitch[2];  // octaves
        const float* modulation;  // A's per-sample pitch modulation, octaves
        const float* velocity[2];
    };

    // Designs the force filter for this rate (it keeps that design), puts both
    // bodies on a four-mode string and clears everything. Not real-time: the
    // circular membrane's zeros are found here.
    void Init(float sample_rate);
    // The rate the coefficients are computed for from the next block on.
    void SetSampleRate(float sample_rate) noexcept { rate_ = sample_rate; }
    // Silences both bodies and the force filter; decay ramps rest on the
    // damped-decay factor. Mode sets, gains and the damper stay.
    void Reset() noexcept;
    // Block start with new settings; `snap` makes smoothed values jump.
    void Take(const Values& values, bool snap) noexcept;
    // n samples; null inputs read as 0. Both outputs get the same samples
    // (`right` may be null). A block that went non-finite is silenced and
    // the bodies reset: then true.
    bool Process(const Inputs& in, float* left, float* right, uint32_t n) noexcept;

    void SeedRandom(uint32_t seed) noexcept { random_.Seed(seed); }

    // For tests and tools.
    const ModeTable& Table(int r) const noexcept { return side_[r & 1].table; }
    const Tube& TubeOf(int r) const noexcept { return side_[r & 1].tube; }
    int BuiltKind(int r) const noexcept { return side_[r & 1].built_kind; }
    int ModeCountOf(int r) const noexcept;
    double OutputGain(int r) const noexcept { return side_[r & 1].output_gain; }
    const t_smooth_var& DecayRamp(int r) const noexcept { return side_[r & 1].decay_ramp; }
    double LastUsed(int r, Smoothed which) const noexcept { return side_[r & 1].last[which]; }
    int DamperState() const noexcept { return damper_; }
    int CurrentTopology() const noexcept { return topology_; }
    int DecaySteps() const noexcept { return decay_steps_; }
    const ExcitationHighPass& ForceFilter() const noexcept { return force_filter_; }

private:
    struct Side {
        ModeTable table;
        Tube tube;
        ModeSettings settings;  // object type and quality of the built set, low cut, manual ratios
        t_smooth_var smoother[kSmoothedCount];
        double last[kSmoothedCount];  // the smoothers' values at the last tick
        bool ticked[kSmoothedCount];  // moved at this sample's tick
        int kind_copy, quality_copy;
        int built_kind, built_quality;
        double excitation_copy[kExcitationCount];
        double excitation_last[kExcitationCount];
        t_smooth_var decay_ramp;
        double last_pitch_product;
        double last_omega;  // radians per sample
        double output_gain;
        bool frequency_moved, decay_moving, rebuild, excite, impedance_changed, recompute;
    };

    void InitSide(int r);
    int ObjectOf(int r, int kind) const noexcept;
    void Tick() noexcept;
    void ClearBody(Side& s) noexcept;
    void Rebuild(int r) noexcept;
    void Excite(int r, double pitch, double velocity) noexcept;
    void Coefficients(int r, double pitch) noexcept;
    void AdvanceDecayRamps() noexcept;

    Side side_[2];
    int topology_copy_ = kAAlone;
    int topology_ = 0;
    bool topology_changed_ = false;
    int tick_countdown_ = 0;
    int decay_countdown_ = 0;
    int damper_ = 3;
    int decay_steps_ = 88;
    float rate_ = 44100.0f;
    ExcitationHighPass force_filter_;
    Random random_;
};

}  // namespace qvn::modal
