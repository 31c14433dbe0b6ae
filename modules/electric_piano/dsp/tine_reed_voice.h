#pragma once
// One voice of the tine electric piano or of the reed electric piano. A mallet
// strikes when the gate rises and a damper adds a noise burst when the gate
// rises and falls; both drive a bank of four modes (a fundamental pair and two
// overtones) coupled to a fifth resonator, the noise resonator, through an
// exact closed-form solve per sample. A weighted sum of modal velocities
// passes through the magnetic pick-up (model 0 for the tine, model 1 for the
// reed). Mode frequencies and qualities are recomputed only at gate edges
// and, while the pitch moves, at most once every 21 samples.
//
// A block is cut into runs between events (gate edges, the strike, a due
// recompute, a gliding quality). Events take the general per-sample path;
// a run has no branches in its sample loop: the bank steps as fixed linear
// maps (in double), the noise resonator's coupling computed one sample
// ahead, and the exciters run only while their pulses still sound. At 32-
// and 64-sample blocks a free ring is rendered several blocks ahead (see
// ahead_), while the engine's fast paths are on (modular/fast_paths.h).
//
// A key struck again on its own sounding voice strikes the tine or reed
// that still rings: every signal state carries on, and only the note-on
// recompute and the pick-up's latch renew what they renew. A voice taken
// for another note (a pitch at the rising gate more than kRetakeOctaves
// from the last note-on's) hands its note over to a tail instead: it rings
// on from where it was, with its own modes and pick-up, fading out over a
// hundredth of a second, while the new note starts from rest. (Carried on
// in the modes, the old note would jump where the strike sets their
// frequencies and qualities for the other pitch, and click.)
//
// Signals: gate (held while above 0.1), pitch in octaves (0 is 261.63 Hz),
// velocity in -1..1 (used as 0.5 * velocity + 0.5).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "modular/dsp/simd.h"
#include "modules/electric_piano/dsp/damper_noise.h"
#include "modules/electric_piano/dsp/mallet_exciter.h"
#include "modules/electric_piano/dsp/pick_up.h"
#include "modules/electric_piano/dsp/recompute_schedule.h"
#include "modules/electric_piano/dsp/voice_parameter.h"
#include "modules/electric_piano/dsp/wide_units.h"

namespace qvn::electric_piano {

enum class Instrument { kTine, kReed };

// What a parameter does, shared by both instruments (their ids differ).
enum class Control {
    kReleaseTime, kFundamentalDamping, kFundamentalAmp, kOvertoneDamping, kOvertoneAmpMod, kOvertoneAmp,
    kTineBalance, kNoisePitch, kNoiseDamping, kNoiseDampFreq, kNoiseAmp, kTineExt, kToneExt,
    kPickUpSymmetry, kPickUpDistance, kPickUpAmpIn, kPickUpAmpOut, kPickUpAmpOutKbd,
    kMalletStiffnessKey, kMalletStiffnessVel, kMalletForce, kMalletForceKey, kMalletForceVel,
    kMalletStiffness, kDamperStrength, kDamperBalance, kDamperStiffness, kOnOff,
    kBonus1, kBonus2, kBonus3, kBonus4, kCount
};

// Keyboard tracking the instrument's voice bank gives its kernels: no
// parameter of the voice types. At its default the voice is exactly the
// plain type.
struct KeyTracking {
    // Around `drive_centre` (octaves from middle C) the pick-up's input gain
    // is raised by `drive_octaves` (negative: lowered) and its output gain
    // lowered by as much, fading out over `drive_width` octaves on each side
    // (PickUp::SetDriveKeyTracking). Latched with each note.
    float drive_octaves = 0.0f;
    float drive_centre = -1.25f;
    float drive_width = 1.0f;
    // Below middle C every held damping times 2^(damping * p); taken at each
    // note-on recompute.
    float damping = 0.0f;
    // From `overtone_fade_from` octaves up the strike's drive of the
    // overtones (the bell partial) fades over `overtone_fade_width` octaves
    // (a half cosine) down to `overtone_fade_floor` of itself, and stays
    // there above: where the modal step can no longer place the partial by
    // the pitch, it would ring between the harmonics. Taken at each
    // recompute. By default it never fades.
    float overtone_fade_from = std::numeric_limits<float>::infinity();
    float overtone_fade_width = 1.0f;
    float overtone_fade_floor = 0.0f;
};

// What else the instrument's voice bank sets on its kernels, fixed for the
// bank (no parameter of the voice types or of the bank). At its default the
// voice is exactly the plain type.
struct BankSettings {
    // Longest contact delay in seconds (0: unbounded). Unbounded, the lowest
    // keys strike up to 24 ms after the key, late enough for a player to feel.
    float max_contact_seconds = 0.0f;
    // Notes driven harder than the voices' default input gain take the
    // pick-up's band-limited stage (PickUp::SetBandLimitedDrive); else every
    // note has the plain stage at the rate.
    bool band_limited_drive = false;
};

struct ParameterEntry {
    VoiceParameterInfo info;
    Control control;
};

class TineReedVoice {
public:
    static constexpr int kTineParameterCount = 32;
    static constexpr int kReedParameterCount = 31;
    // Indexed by id - 1.
    static const ParameterEntry kTineParameters[kTineParameterCount];
    static const ParameterEntry kReedParameters[kReedParameterCount];

    explicit TineReedVoice(Instrument instrument) noexcept : instrument_(instrument), ahead_phase_(NextPhase()) {}
    TineReedVoice(const TineReedVoice&) = delete;
    TineReedVoice& operator=(const TineReedVoice&) = delete;

    const ParameterEntry* parameters() const noexcept;
    int parameter_count() const noexcept;

    // Applies every default and sets the voice at rest.
    void Init(float sample_rate) noexcept;

    // By the instrument's parameter id; clamped to its range. Ids outside the
    // table and values that are not numbers are ignored.
    void SetParameter(int id, float value) noexcept;
    float GetParameter(int id) const noexcept;
    // The same by what the parameter does (for the instrument that has it).
    void Set(Control control, float value) noexcept;
    float Get(Control control) const noexcept { return values_[static_cast<int>(control)]; }

    // The bank's keyboard tracking (see KeyTracking).
    void SetKeyTracking(const KeyTracking& tracking) noexcept;
    const KeyTracking& key_tracking() const noexcept { return key_tracking_; }
    // The bank's other settings (see BankSettings); they act from the next
    // rising gate (the contact delay) and the next note (the pick-up).
    void SetBankSettings(const BankSettings& settings) noexcept;
    const BankSettings& bank_settings() const noexcept { return bank_settings_; }

    // A rising gate at a pitch more than this from the last note-on's takes
    // the voice for another note (its sounding note is handed over).
    static constexpr float kRetakeOctaves = 1.0f / 24.0f;

    void SetSustain(bool down) noexcept { sustain_ = down; }
    void SeedRandom(uint32_t seed) noexcept {
        Settle();  // the numbers of the samples served so far are drawn from the old seed
        noise_source_.Seed(seed);
    }
    void Reset() noexcept;

    // Blocks replaced by silence because they went non-finite (should stay 0).
    uint32_t silenced_blocks() const noexcept { return silenced_blocks_; }

    bool IsOn() const noexcept { return Get(Control::kOnOff) != 0.0f; }

    // n samples of gate, pitch and velocity to n samples of audio; "on_off" 0
    // writes zeros and freezes the state. A block that went non-finite is
    // replaced by silence and the signal state cleared.
    void Process(const float* gate, const float* pitch, const float* velocity, float* out, size_t n) noexcept {
        const float* samples = ServeInPlace(gate, pitch, n, false);
        if (!samples) samples = ProcessBlock(gate, pitch, velocity, out, n);
        if (samples != out) __builtin_memcpy(out, samples, n * sizeof(float));  // a whole span
    }
    // Process for a block ServeInPlace has just declined (null) with these
    // inputs, without the copy: where the block's samples lie, `out` or (a
    // block of a length ServeInPlace serves that began a render ahead) the
    // samples ahead, which stay as ServeInPlace's do.
    const float* ProcessInPlace(const float* gate, const float* pitch, const float* velocity, float* out,
                                size_t n) noexcept {
        return ProcessBlock(gate, pitch, velocity, out, n);
    }
    static constexpr size_t kServedFrames = 32;  // the shortest block ServeInPlace serves
    // The block lengths ServeInPlace serves: one span or two (32, 64 samples).
    static constexpr bool ServesBlocksOf(size_t n) noexcept { return n == kServedFrames || n == 2 * kServedFrames; }
    // A block (of the length the render was made for) handed out from the samples rendered ahead, when its
    // gate and pitch are as quiet as the render assumed: the same samples and
    // state as rendering it, at the cost of the checks. Where the block's
    // samples lie (null: nothing done, the block is to be rendered). They
    // stay there until the next call of Process, ProcessInPlace or
    // ServeInPlace (a parameter set meanwhile renders them again alike). The
    // sustain pedal is read only at events, so a served block does not need
    // it. `as_before`: gate and pitch hold the same values as at the last
    // call; after a block of this render whose checks passed (the render's
    // own block among them), they are not looked at again.
    const float* ServeInPlace(const float* gate, const float* pitch, size_t n, bool as_before) noexcept;
    // ServeInPlace with `as_before` where it needs no look at the inputs:
    // the block served, or null where ServeInPlace is to be asked.
    const float* ServeAsBefore(size_t n) noexcept;

    Instrument instrument() const noexcept { return instrument_; }
    // Whether runs may use wider instructions where the processor has them
    // (on by default; tests switch it off to check the baseline build).
    static void AllowWideInstructions(bool allow) noexcept { AllowWideUnits(allow); }
    // Samples rendered ahead and not yet handed out, for tests.
    size_t samples_ahead() const noexcept { return serving_.length - serving_.served; }
    // Samples the handed-over note still sounds (0: none), for tests.
    size_t tail_left() const noexcept { return tail_.length - tail_.done; }
    // Whether the pick-up runs band-limited for the note latched last.
    bool oversampled() const noexcept { return pick_up_.oversampled(); }
    // Current quality of mode j (0..3), for tests.
    float quality(int j) const noexcept { return modes_[j].quality.current; }
    float frequency(int j) const noexcept { return modes_[j].w; }

private:
    // At 32- and 64-sample blocks a free-ringing note with nothing due
    // renders a few blocks at once (each block of one or two spans as a run
    // of its own would leave the state) and hands them out a block at a time
    // while its inputs stay quiet: the fixed cost of a run is paid once per
    // few blocks. Anything else first takes the voice back to the block it
    // has reached. The voices' first renders after an event differ in length
    // (1 to 16 spans' worth of blocks, then 16 spans at a time), so the
    // voices of a chord struck at once take turns rendering: no block renders
    // much more than another.
    static constexpr int kSpan = static_cast<int>(kServedFrames);
    static constexpr unsigned kAheadPhases = 16;
    static constexpr size_t kAheadSpans = kAheadPhases;
    static constexpr size_t kAheadMax = kAheadSpans * kSpan;
    // What a served block reads and writes, together on one cache line. The
    // contact delay, the recompute schedule, the damper noise and the step's age take the served samples
    // over in one go (Settle) before anything else looks at them.
    struct Serving {
        uint32_t length = 0;     // samples rendered ahead (0: none)
        uint32_t served = 0;     // of which handed out
        uint32_t blocks = 0;     // blocks that may still be served (a strike may come first)
        uint32_t unsettled = 0;  // samples served that the state has not taken over
        uint32_t block = 0;      // the block length the render was made for
        float last_pitch = 0.0f; // the last recompute's pitch, which served blocks keep
        bool held = false;       // the gate's side
        bool streak = false;     // the last render was served whole
        bool checked = false;    // a block of this render passed the checks
    };
    float ahead_[kAheadMax];
    Serving serving_;
    // The next block ahead, handed out (the checks passed).
    const float* TakeServed() noexcept;
    // Whether a block of these inputs may be served: gate and pitch as
    // quiet as the render assumed.
    bool Servable(const float* gate, const float* pitch, size_t n) const noexcept;
    bool PitchAsRendered(const float* pitch, size_t n) const noexcept;  // every sample at the render's pitch

    enum class Mode { kNoteOn, kRelease, kCut };
    using Double2 = qvn::dsp::Double2;

    // A quality that glides (one-pole) over a fixed number of samples after a
    // release, then jumps to its target.
    struct Glide {
        float current = 1.0f, target = 1.0f;
        int remaining = 0;
        bool Steady() const noexcept { return remaining == 0 && current == target; }
    };
    struct Oscillator {
        float w = 0.0f;   // frequency, rad/sample
        float mu = 1.0f;  // weight
        Glide quality;
    };

    // The modal step as linear maps of the state, derived (in double) from
    // the frequencies, weights, qualities and forces whenever one of them
    // changes. Modes 0, 1 are lanes of the first vector, 2, 3 of the second.
    // With F the force and lambda the noise resonator's acceleration:
    //   lambda = lx . x + lu . u + lxa xA + lua uA + lf F
    //   x' = xx x + xu u + xf F + xl lambda,  u' = ux x + uu u + uf F + ul lambda
    //   xA' = xA + g uA + gl lambda,  uA' = uA + g lambda
    //   y = yx . x + yu . u + yua uA + yf F + yl lambda   (the voice signal)
    // and the next sample's lambda without its force term, from this sample:
    //   mx . x + mu . u + mxa xA + mua uA + mf F + ml lambda.
    struct Step {
        Double2 xx[2], xu[2], xf[2], xl[2], ux[2], uu[2], uf[2], ul[2];
        Double2 lx[2], lu[2], mx[2], mu[2], yx[2], yu[2];
        double lxa = 0.0, lua = 0.0, lf = 0.0;
        double mxa = 0.0, mua = 0.0, mf = 0.0, ml = 0.0;
        double g = 0.0, gl = 0.0;
        double yua = 0.0, yf = 0.0, yl = 0.0;
        double force_scale = 0.0;  // exciter force to modal force
    };
    // The signal state of the bank.
    struct Bank {
        Double2 x[2] = {}, u[2] = {};
        double xa = 0.0, ua = 0.0;
        // The largest magnitude in the state, as a run leaves it (a run has
        // it in registers); infinity after a sample step: not known.
        double peak = 0.0;
    };
    // The free-ringing bank kSpan samples at a time. With the idle force the
    // step is one fixed affine map A of S = (x, u, xA, uA, 1) (lambda and y are
    // linear in S), so a span advances S by A^kSpan and its signals are the
    // rows Y A^j, j < kSpan: a few broadcast multiply-adds per sample, no
    // sums across lanes and no chain through lambda. Built only once the step
    // has held for kSpanAfter samples: a build costs about what a few hundred
    // samples of the per-sample loop do, and while the pitch moves the step
    // changes every 21 samples.
    static constexpr size_t kSpanAfter = 1024;
    struct Spans {
        double advance[11][12];  // column c of A^kSpan, rows padded to 12
        float out[11][kSpan];    // column c of the signal rows Y A^j
    };
    // Envelope follower over eight samples: env' = r^8 env + sum weight[i] |y_i|.
    struct EnvelopeSpan {
        float weight[8] = {};
        float r = 0.0f, r8 = 0.0f, c1 = 0.0f;
    };

    // A note handed over (see the top): its modes as they stood, its pick-up,
    // and the fade, a half cosine (the gain as a rotating pair, so no sine a
    // sample); `done` == `length`: none.
    struct Tail {
        Step step;
        Bank bank;
        PickUp pick_up;
        float pitch = 0.0f;
        uint32_t length = 0, done = 0;
        double c = 1.0, s = 0.0, cd = 1.0, sd = 0.0;  // cos and sin of the fade's angle and its step
    };
    bool Sounding() const noexcept;
    // Whether a rising gate at pitch p takes a sounding voice for another
    // note (its note is then handed over).
    bool TakenForAnotherNote(float p) const noexcept {
        return std::fabs(p - struck_pitch_) > kRetakeOctaves && Sounding();
    }
    // The note at the voice's state hands over to the tail at sample `at` of
    // the block (the tail before it, if any, rendered up to there); the voice
    // goes on from rest.
    void HandOver(float* out, size_t& tail_from, size_t at) noexcept;
    // The tail's next n samples added into out.
    void AddTail(float* out, size_t n) noexcept;

    void ApplyControl(Control control) noexcept;
    void BlockConstants() noexcept;
    float StrikeImpulse(float p, float v) noexcept;
    float DamperImpulse(bool on, float p) noexcept;
    float MalletStep(float w) noexcept;
    float DamperStep(float impulse) noexcept;
    void Recompute(Mode mode, float p) noexcept;
    void SetQuality(Glide& q, float value, bool at_once) noexcept;
    bool StepGlide(Glide& q) const noexcept;
    // The held dampings' keyboard tracking below middle C: the factor at
    // pitch p (octaves), 2^(value * p) for p < 0, else 1.
    float DampingKeyFactor(float p) const noexcept;
    // The overtones' fade at pitch p (1 below its start).
    float OvertoneKeyFactor(float p) const noexcept;
    void UpdateStepCoefficients() noexcept;
    void BuildSpans() noexcept;
    void ClearSignalState() noexcept;
    bool Resting() const noexcept;
    void ProcessEventSample(float g, float p, float vel, float* out) noexcept;
    size_t QuietRun(const float* gate, const float* pitch, size_t n) const noexcept;
    // kEachSpan: every block of `each` spans ends as a run of its own would.
    template <bool kTine, bool kForced, bool kEachSpan = false>
    bool ProcessRun(const float* force, float* out, size_t n, bool* near_rest = nullptr, size_t each = 1) noexcept;
    // Where the block lies: out, or the first samples ahead.
    __attribute__((noinline)) const float* ProcessBlock(const float* gate, const float* pitch,
                                                        const float* velocity, float* out, size_t n) noexcept;
    // A block's runs other than the start of a render ahead, and a block
    // gone non-finite, out of line: a small block's way through
    // ProcessBlock stays on a few lines of code.
    __attribute__((noinline)) void RestingRun(float* out, size_t n) noexcept;
    __attribute__((noinline)) bool ForcedRun(bool on, float* out, size_t n) noexcept;
    __attribute__((noinline)) bool FreeRun(float* out, size_t n) noexcept;
    __attribute__((noinline, cold)) void Silence(float* out, size_t n) noexcept;
    bool StartAhead(bool streak, size_t n) noexcept;
    void RestoreAheadPickUp() noexcept;
    void Settle() noexcept;
    void DropAhead() noexcept;
    static unsigned NextPhase() noexcept;
    void RunExciters(bool on, float* force, size_t n) noexcept;
    void SettleExciters() noexcept;

    const Instrument instrument_;
    float sample_rate_ = 44100.0f;
    float values_[static_cast<int>(Control::kCount)] = {};

    // Derived from parameters.
    float release_time_ = 0.3f;
    float fundamental_damping_ = 0.0f;  // per sample
    float overtone_damping_ = 0.0f;
    float noise_damping_ = 0.0f;
    float weight2_ = 0.0f, weight3_ = 0.0f;

    // Block constants, recomputed when their parameters change.
    bool block_dirty_ = true;
    float press_noise_ = 0.0f, release_noise_ = 0.0f;
    float b1_ = 1.0f, b3_ = 1.0f, b4_ = 1.0f, b4_noise_ = 1.0f;
    float mu2_ = 1.0f, mu3_ = 1.0f;

    // Mallet: bilinear four-stage pulse; idle once the pulse has died away.
    float log2_rate_ = 0.0f;
    ContactDelay contact_;
    float ma_ = 0.0f, mb_ = 0.0f, mc_ = 0.0f, md_ = 0.0f;
    float m1_ = 0.0f, m2_ = 0.0f, m3_ = 0.0f, m4_ = 0.0f;
    bool mallet_active_ = false;

    // Damper: a pulse chain shaping the noise; idle between bursts.
    float dc1_ = 0.0f, dc2_ = 0.0f;
    float d1_ = 0.0f, d2_ = 0.0f, d3_ = 0.0f, d4_ = 0.0f;
    bool damper_active_ = false;
    bool previous_on_ = false;
    bool armed_ = false;
    DamperNoise noise_source_;

    // Envelope follower of the voice signal (scales the release noise).
    float env_ = 0.0f, env_c1_ = 0.0f, env_c2_ = 0.0f;
    EnvelopeSpan env_span_;

    // Modal bank and noise resonator.
    Oscillator modes_[4];
    Oscillator noise_;
    float coupling_ = 1.0f;  // P
    Step step_;
    Bank bank_;
    bool step_dirty_ = true;
    Spans spans_;
    bool spans_ready_ = false;
    size_t step_age_ = 0;  // samples since the step last changed
    bool gliding_ = false;
    float glide_coef_ = 0.0f;
    int glide_length_ = 0;

    // Recompute schedule and latched values.
    RecomputeSchedule schedule_;
    float tone_gain_ = 1.0f, noise_gain_ = 1.0f;
    float noise_ratio_ = 0.7f;  // k
    float drive_ = 1.0f;        // A
    float struck_pitch_ = 0.0f;  // the pitch of the last note-on recompute
    KeyTracking key_tracking_;
    BankSettings bank_settings_;

    bool sustain_ = false;
    uint32_t silenced_blocks_ = 0;
    PickUp pick_up_;
    uint32_t tail_length_ = 0;

    // What a run works on, pointed at once (the voice never moves), so a
    // small block does not build it every time.
    struct RunState {
        const Step* step;
        const Spans* spans;
        Bank* bank;
        PickUp::Run* pick_up;  // the pick-up's memory during a run
        float* env;
        const EnvelopeSpan* env_span;
    };
    PickUp::Run run_pick_up_{};
    const RunState run_{&step_, &spans_, &bank_, &run_pick_up_, &env_, &env_span_};

    bool ahead_held_ = false;  // a parameter was set since the last block
    const unsigned ahead_phase_;
    Bank ahead_bank_;  // where the samples ahead start
    float ahead_env_ = 0.0f;
    PickUp::Run ahead_pick_up_{};
    PickUp::Oversampled ahead_oversampled_;  // with ahead_pick_up_, when the stage is band-limited
    Tail tail_;  // last: only a note handed over reads it
};

// What else QuietRun checks (the noise frequency among them) changes only at
// events and parameters, which end the samples ahead before they get here.
// Every pitch sample is compared, not only those a recompute check falls
// on: the loads need not wait for the schedule's counter, and a pitch that
// moves ends the serving at most a few blocks sooner (the samples are the
// same either way).
inline __attribute__((always_inline)) const float* TineReedVoice::ServeInPlace(const float* gate, const float* pitch,
                                                                              size_t n, bool as_before) noexcept {
    Serving& s = serving_;
    if ((n != s.block) | (s.blocks == 0)) return nullptr;
    if (!(as_before & s.checked))
        s.checked = n == static_cast<size_t>(kSpan) ? Servable(gate, pitch, kSpan) : Servable(gate, pitch, 2 * kSpan);
    if (!s.checked) return nullptr;
    return TakeServed();
}

inline __attribute__((always_inline)) const float* TineReedVoice::ServeAsBefore(size_t n) noexcept {
    const Serving& s = serving_;
    if ((n != s.block) | (s.blocks == 0) | !s.checked) return nullptr;
    return TakeServed();
}

inline __attribute__((always_inline)) bool TineReedVoice::PitchAsRendered(const float* pitch,
                                                                          size_t n) const noexcept {
    using qvn::dsp::Float4;
    typedef int32_t Int4 __attribute__((vector_size(16)));
    typedef int64_t Wide2 __attribute__((vector_size(16)));
    const Float4 last = qvn::dsp::Splat4(serving_.last_pitch);
    Int4 same = qvn::dsp::Load4(pitch) == last;
    for (size_t k = 4; k < n; k += 4) same &= qvn::dsp::Load4(pitch + k) == last;
    const Wide2 pitch_steady = reinterpret_cast<Wide2>(same);
    return (pitch_steady[0] & pitch_steady[1]) == -1;
}

inline __attribute__((always_inline)) bool TineReedVoice::Servable(const float* gate, const float* pitch,
                                                                   size_t n) const noexcept {
    return PitchAsRendered(pitch, n) && GateSteadyFor(gate, n, serving_.held) == n;
}

inline __attribute__((always_inline)) const float* TineReedVoice::TakeServed() noexcept {
    Serving& s = serving_;
    const float* const samples = ahead_ + s.served;
    s.unsettled += s.block;
    s.served += s.block;
    --s.blocks;
    return samples;
}

}  // namespace qvn::electric_piano
