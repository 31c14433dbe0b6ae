#pragma once
// One voice of the tine-and-tone-bar electric piano. A mallet strikes when the
// gate rises, a damper adds a burst of filtered noise when the gate rises and
// when it falls, and their sum drives four band-pass sections (tone bar, two
// tine partials, a noise resonance) whose sum passes through the magnetic
// pick-up. Section coefficients are recomputed only at gate edges and, while
// the pitch moves, at most once every 21 samples.
//
// A block is cut into runs between events (gate edges, the strike, a due
// recompute, a pick-up latch or model exchange). Events take the general
// per-sample path; in a run the four sections step side by side as vector
// lanes, and the mallet and damper run only while their pulses sound.
//
// Signals: gate (held while above 0.1), pitch in octaves (0 is 261.63 Hz),
// velocity in -1..1 (used as 0.5 * velocity + 0.5).
#include <cstddef>
#include <cstdint>

#include "modular/dsp/simd.h"
#include "modules/electric_piano/dsp/damper_noise.h"
#include "modules/electric_piano/dsp/mallet_exciter.h"
#include "modules/electric_piano/dsp/pick_up.h"
#include "modules/electric_piano/dsp/recompute_schedule.h"
#include "modules/electric_piano/dsp/voice_parameter.h"

namespace qvn::electric_piano {

class ToneBarVoice {
public:
    static constexpr int kParameterCount = 27;
    // Indexed by id - 1.
    static const VoiceParameterInfo kParameters[kParameterCount];

    enum ParameterId {
        kReleaseTime = 1, kToneDamping, kToneAmp, kTineDamping, kTineAmpMod, kTineAmp, kTineBalance,
        kNoisePitch, kNoiseDamping, kNoiseDampFreq, kNoiseAmp, kPickUpSymmetry, kPickUpDistance,
        kPickUpAmpIn, kPickUpAmpOut, kPickUpAmpOutKbd, kPickUpModel, kMalletStiffnessKey,
        kMalletStiffnessVel, kMalletForce, kMalletForceKey, kMalletForceVel, kMalletStiffness,
        kDamperStrength, kDamperBalance, kDamperStiffness, kOnOff
    };

    ToneBarVoice() = default;
    ToneBarVoice(const ToneBarVoice&) = delete;
    ToneBarVoice& operator=(const ToneBarVoice&) = delete;

    // Builds the tuning from single-mode strings and applies every default;
    // false when a modal system cannot be built.
    bool Init(float sample_rate);

    // Clamped to the parameter's range; ids outside 1..27 and values that are
    // not numbers are ignored. Gains, dampings and the release time take
    // effect at the next section recompute.
    void SetParameter(int id, float value) noexcept;
    float GetParameter(int id) const noexcept;

    // Sustain pedal of the voice's MIDI channel, read once per block.
    void SetSustain(bool down) noexcept { sustain_ = down; }
    void SeedRandom(uint32_t seed) noexcept { noise_source_.Seed(seed); }
    void Reset() noexcept;

    // "on_off" 0 writes zeros and leaves every state as it is.
    // Blocks replaced by silence because they went non-finite (should stay 0).
    uint32_t silenced_blocks() const noexcept { return silenced_blocks_; }

    bool IsOn() const noexcept { return params_[kOnOff] != 0.0f; }

    // n samples of gate, pitch and velocity to n samples of audio. A block
    // that went non-finite is replaced by silence and the signal state cleared.
    void Process(const float* gate, const float* pitch, const float* velocity, float* out, size_t n) noexcept;

    // For tests and meters: base angular frequencies (rad/sample) and
    // whether a section (0 tone, 1 tine A, 2 tine B, 3 noise) is computed.
    float tone_omega() const noexcept { return w_tone_; }
    float tine_omega() const noexcept { return w_tine_; }
    float noise_omega() const noexcept { return w_noise_; }
    bool section_active(int i) const noexcept { return active_[i] != 0; }
    const PickUp& pick_up() const noexcept { return pick_up_; }

private:
    enum class Mode { kNoteOn, kRelease, kCut };
    using Float4 = qvn::dsp::Float4;
    typedef int32_t Mask4 __attribute__((vector_size(16)));

    float Mallet(bool held, float p, float v) noexcept;
    float Damper(bool held, float p, float v) noexcept;
    void Recompute(Mode mode, float p) noexcept;
    void SetSection(int i, float alpha, float angle, float limit, float gain) noexcept;
    float ProcessEventSample(float g, float p, float velocity) noexcept;
    size_t QuietRun(const float* gate, const float* pitch, size_t n) const noexcept;
    void RunExciters(float* x, size_t n) noexcept;
    // x: the run's excitation, or null for the idle excitation throughout.
    template <int kModel>
    void ProcessRun(const float* x, float* out, size_t n) noexcept;
    float Sections(float u) noexcept;
    void ApplyParameter(int id) noexcept;
    void ClearSignalState() noexcept;

    float sample_rate_ = 44100.0f;
    float params_[kParameterCount + 1] = {};  // by id

    // Derived from the parameters.
    float release_time_ = 0.3f;
    float tone_damping_ = 0.0f;  // per sample
    float tine_damping_ = 0.0f;
    float noise_damping_ = 0.0f;
    float tine_a_gain_ = 0.0f;
    float tine_b_gain_ = 0.0f;

    // Mallet.
    float log2_rate_ = 0.0f;
    ContactDelay contact_;
    MalletPulse pulse_;
    bool mallet_active_ = false;

    // Damper.
    bool previous_held_ = false;
    bool armed_ = false;
    float e0_ = 0.0f, e1_ = 0.0f, e2_ = 0.0f, e3_ = 0.0f;
    float env_a_ = 0.0f, env_b_ = 0.0f;
    bool damper_active_ = false;
    DamperNoise noise_source_;

    // Excitation memory and sections: tone, tine A, tine B, noise.
    // Each section is a lane: y = b0 u - a1 y1 - a2 y2; a section switched
    // off keeps its outputs and adds nothing.
    float x1_ = 0.0f, x2_ = 0.0f;
    Float4 b0_ = {}, a1_ = {}, a2_ = {}, y1_ = {}, y2_ = {};
    Mask4 active_ = {-1, -1, -1, -1};
    float w_tone_ = 0.0f, w_tine_ = 0.0f, w_noise_ = 0.0f;

    RecomputeSchedule schedule_;

    bool sustain_ = false;
    uint32_t silenced_blocks_ = 0;
    // The plain stage at every input gain (the pick-up's default): the
    // runs form no band-limited stage.
    PickUp pick_up_;
};

}  // namespace qvn::electric_piano
