#pragma once
// The tuning-fork assembly of an electric-piano voice as four two-pole
// resonators driven by one excitation: the tone bar (one mode), the tine (two
// partials, the second at 2.8169 times the first, shared by an equal-power
// balance) and a noise resonance whose frequency follows its own pitch
// setting. A damper gate (held above 0.1) and a release time set the
// dampings; a pitch input (octaves) moves everything but the noise section.
//
// Coefficients are recomputed at gate edges and, every 21st frame, when the
// pitch input or the noise pitch moved; a fresh resonator is silent until the
// first recompute. A release at a frame whose pitch moved since the last one
// damps the tone and tine fast (a cut) for the rest of that block. Settings
// take effect at the next recompute. A section above its frequency limit
// (0.9 pi for tone and noise, 0.95 pi for the tine partials) is silent and
// keeps its history until a recompute brings it back.
//
// A block that goes non-finite is silenced and the sections cleared.
#include <cstdint>

namespace qvn::modal {

class ForkResonator {
public:
    enum Section { kTone = 0, kTine1, kTine2, kNoise, kSections };

    // Base angular frequencies (rad/s) and dampings (per second) of the tone,
    // tine and noise sections.
    struct Tuning {
        float tone_omega, tine_omega, noise_omega;
        float tone_damping, tine_damping, noise_damping;
    };
    void Init(float sample_rate, const Tuning& tuning) noexcept;

    // Signals: damper gate, excitation, pitch (octaves).
    void Process(const float* damper, const float* force, const float* pitch, float* out, int32_t n) noexcept;
    void Reset() noexcept;

    // Scales every frequency and damping per sample to a new rate; rates that
    // are not positive and finite are ignored.
    void SetSampleRate(float rate) noexcept;
    float sample_rate() const noexcept { return rate_; }

    // Per second (dampings), linear gains, seconds (release).
    void SetDamping(Section s, float per_second) noexcept;
    float damping(Section s) const noexcept { return damping_[s]; }
    void SetReleaseTime(float seconds) noexcept { release_time_ = seconds; }
    float release_time() const noexcept { return release_time_; }
    void SetToneAmplitude(float a) noexcept { tone_amp_ = a; }
    float tone_amplitude() const noexcept { return tone_amp_; }
    void SetNoiseAmplitude(float a) noexcept { noise_amp_ = a; }
    float noise_amplitude() const noexcept { return noise_amp_; }
    // The tine's two partial gains: a cos(b pi/2) and a sin(b pi/2).
    void SetTineGains(float amplitude, float balance) noexcept;
    float tine_amplitude() const noexcept { return tine_amp_; }
    float tine_gain(int partial) const noexcept { return partial == 0 ? tine_gain1_ : tine_gain2_; }
    void SetTineDampFreq(float x) noexcept { tine_damp_freq_ = x; }
    float tine_damp_freq() const noexcept { return tine_damp_freq_; }
    void SetNoiseDampFreq(float x) noexcept { noise_damp_freq_ = x; }
    float noise_damp_freq() const noexcept { return noise_damp_freq_; }
    void SetNoisePitch(float octaves) noexcept { noise_pitch_ = octaves; }
    // The tine's base frequency (rad/s).
    void SetTineOmega(float per_second) noexcept { w_[kTine1] = per_second / rate_; }

    // For tests: base angular frequency per sample of a section (tone, tine,
    // noise), and whether a section is enabled.
    float omega(Section s) const noexcept { return w_[s]; }
    bool enabled(Section s) const noexcept { return enabled_[s]; }

private:
    void Recompute(float p, bool quick) noexcept;
    void SetSection(int i, float sigma, float w, float limit, float gain) noexcept;

    float rate_ = 44100.0f;
    bool gate_ = false;
    int countdown_ = 20;
    float release_time_ = 1.0f;
    float x1_ = 0.0f, x2_ = 0.0f;
    float tone_amp_ = 1.0f, tine_amp_ = 1.0f, noise_amp_ = 1.0f;
    float tine_gain1_ = 1.0f, tine_gain2_ = 1.0f;
    float tine_damp_freq_ = 0.0f, noise_damp_freq_ = 0.0f;
    float noise_pitch_ = 0.0f;
    // Per section (the second tine partial shares the tine's frequency and
    // damping): base frequency and damping per sample, damping per second.
    float w_[kSections] = {};
    float damping_per_sample_[kSections] = {};
    float damping_[kSections] = {};
    bool enabled_[kSections] = {true, true, true, true};
    float b_[kSections] = {}, a1_[kSections] = {}, a2_[kSections] = {};
    float y1_[kSections] = {}, y2_[kSections] = {};
    float last_pitch_ = 0.0f, last_noise_pitch_ = 0.0f;
};

}  // namespace qvn::modal
