/*
 * Turns random events into filtered, enveloped noise and adds it to a scaled input. Process works
 * at three speeds: gate and velocity are read once per call; pitch, LFO, modulation envelope,
 * level, event density and filter targets once per chunk; the draw, amplitude envelope, filters
 * and smoothed volume run per sample. Init has to come before Process and the envelope setters,
 * since it builds the segments they address and derives the draw rate. The last pitch, velocity
 * gain and normaliser carry over between calls for repeated strikes.
 */
#include "modules/electric_piano/dsp/mallet_noise.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/fast_exp2.h"

namespace qvn::electric_piano {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr int32_t kCoefficientRamp = 30;
constexpr float kButterworthQ = 0.70711f;

// The event generator: a multiplicative congruential step modulo the largest
// 32-bit prime, 24 bits of which decide an event and give its value.
constexpr uint64_t kRandomMultiplier = 279470273u;
constexpr uint64_t kRandomModulus = 4294967291u;

// Positions in the order in which BuildEnvelopes adds the segments, so the two must change
// together. The middle one is the hold of the one-shot pair but the decay of the gate pair; the
// last is the one-shot decay or the gate release.
enum Segment { kSegDelay, kSegAttack, kSegMiddle, kSegLast };

struct BandDesign {
    int shape;  // 0 lowpass, 1 bandpass, 2 highpass
    float frequency;
};
constexpr BandDesign kBankDesign[MalletNoise::kBands] = {
    {0, 100.0f},  {1, 160.0f},  {1, 260.0f},  {1, 410.0f},  {1, 660.0f},
    {1, 1100.0f}, {1, 1700.0f}, {1, 2700.0f}, {1, 4400.0f}, {2, 7000.0f}};

}  // namespace

void MalletNoise::Init(int32_t sample_rate) {
    sample_rate_ = sample_rate;
    // 44 samples at 44100 Hz. The lower bound of 1 keeps the loop in Process moving; a chunk of 0
    // samples would never finish.
    chunk_length_ = std::max(sample_rate_ / 1000, 1);
    volume_ = t_smooth_var{0.0f, 0.0f, 0.0f, 0, sample_rate_ / 1000};
    // Far from usual pitch values, so the first note is not taken for a repeat of an earlier one.
    last_pitch_ = 10000.0f;
    last_velocity_gain_ = 1.0f;
    normaliser_ = 1.0f;
    BuildEnvelopes();
    for (Section& s : noise_) {
        ramped_biquad_init(s.coefs, kCoefficientRamp);
        s.coefs.a0.Jump(0.1f);  // the first design glides in
        s.history.Clear();
    }
    for (auto& band : bank_)
        for (Section& s : band) {
            ramped_biquad_init(s.coefs, kCoefficientRamp);
            s.coefs.a0.Jump(0.1f);
            s.history.Clear();
        }
    // The rate over 44100: 1 at 44100 Hz, 2 at 88200 Hz. A single-sample impulse gets shorter as
    // the rate rises, and the greater height keeps its area.
    impulse_scale_ = static_cast<float>(sample_rate_) * 2.2675737e-5f;
    // High rates draw on a fraction of the samples: 96000 gives a divisor of 2 and 48000 draws a
    // second. Below 44100 the quotient would be 0, hence the 1.
    draw_divisor_ = sample_rate_ < 44100 ? 1 : sample_rate_ / 44100;
    draw_rate_ = static_cast<float>(sample_rate_ / draw_divisor_);
    DesignBank();
}

// The zero test follows the reduction because a seed equal to the modulus also becomes 0.
void MalletNoise::Seed(uint32_t seed) noexcept {
    random_ = static_cast<uint32_t>(seed % kRandomModulus);
    if (random_ == 0) random_ = 1;
}

void MalletNoise::BuildEnvelopes() {
    constexpr int32_t kLin = 0;
    constexpr int32_t kExp = SegmentEnvelope::kExponentialCurve;
    for (SegmentEnvelope& e : envelopes_) {
        e.sample_rate = static_cast<float>(sample_rate_);
        e.test_sample_rate = static_cast<float>(sample_rate_);
        e.start_level = 0.0f;
    }
    SegmentEnvelope& lg = envelopes_[kLinearGate];
    lg.AddSegment(0.0f, 0.2f, kLin, false);
    lg.AddSegment(1.0f, 0.2f, kLin, false);
    lg.AddSegment(1.0f, 0.2f, kLin, true);
    lg.AddSegment(0.0f, 0.2f, kLin, false);
    SegmentEnvelope& eg = envelopes_[kExpGate];
    eg.AddSegment(0.0f, 0.2f, kExp, false);
    eg.AddSegment(1.0f, 0.2f, kLin, false);
    eg.AddSegment(1.0f, 0.2f, kExp, true);
    eg.AddSegment(0.0f, 0.2f, kExp, false);
    SegmentEnvelope& lo = envelopes_[kLinearOneShot];
    lo.AddSegment(0.0f, 0.2f, kLin, false);
    lo.AddSegment(1.0f, 0.2f, kLin, false);
    // Aims at the level the attack has already reached, so this segment is a flat hold.
    lo.AddSegment(1.0f, 0.5f, kLin, false);
    lo.AddSegment(0.0f, 0.2f, kLin, false);
    SegmentEnvelope& eo = envelopes_[kExpOneShot];
    eo.AddSegment(0.0f, 0.2f, kExp, false);
    eo.AddSegment(1.0f, 0.2f, kLin, false);
    eo.AddSegment(1.0f, 0.5f, kExp, false);
    eo.AddSegment(0.0f, 0.2f, kExp, false);
    // A one-shot envelope ignores the falling gate.
    lo.free_run = true;
    eo.free_run = true;
    for (SegmentEnvelope& e : envelopes_) e.Reset();
}

void MalletNoise::DesignBank() noexcept {
    const float rate = static_cast<float>(sample_rate_);
    for (int b = 0; b < kBands; ++b) {
        const float w = kTwoPi * kBankDesign[b].frequency / rate;
        for (Section& s : bank_[b]) {
            switch (kBankDesign[b].shape) {
                case 0: ramped_biquad_set_lowpass(s.coefs, w, 0.0f, 0.707f, 0.0f); break;
                case 1: ramped_biquad_set_bandpass(s.coefs, w, 0.0f, 0.707f, 0.0f); break;
                default: ramped_biquad_set_highpass(s.coefs, w, 0.0f, 0.707f, 0.0f); break;
            }
            // The bank's frequencies are constant, so the coefficients take effect at once instead
            // of gliding. The histories are cleared too, which cuts off any ringing.
            s.Snap();
        }
    }
}

void MalletNoise::SetDelay(float t) noexcept {
    for (SegmentEnvelope& e : envelopes_) e.SetSegmentTime(kSegDelay, t);
}
void MalletNoise::SetAttack(float t) noexcept {
    for (SegmentEnvelope& e : envelopes_) e.SetSegmentTime(kSegAttack, t);
}
void MalletNoise::SetHold(float t) noexcept {
    for (int i : {kLinearOneShot, kExpOneShot}) envelopes_[i].SetSegmentTime(kSegMiddle, t);
}
void MalletNoise::SetDecay(float t) noexcept {
    for (int i : {kLinearOneShot, kExpOneShot}) envelopes_[i].SetSegmentTime(kSegLast, t);
    for (int i : {kLinearGate, kExpGate}) envelopes_[i].SetSegmentTime(kSegMiddle, t);
}
void MalletNoise::SetSustain(float level) noexcept {
    for (int i : {kLinearGate, kExpGate}) envelopes_[i].SetSegmentLevel(kSegMiddle, level);
}
void MalletNoise::SetRelease(float t) noexcept {
    for (int i : {kLinearGate, kExpGate}) envelopes_[i].SetSegmentTime(kSegLast, t);
}

// The random state is left alone, so the noise sequence continues instead of repeating.
void MalletNoise::Reset() noexcept {
    for (SegmentEnvelope& e : envelopes_) e.Reset();
    volume_.Snap();
    for (Section& s : noise_) s.Snap();
    for (auto& band : bank_)
        for (Section& s : band) s.Snap();
    held_ = 0.0f;
    draw_counter_ = 0;
}

// Each modulation is in octaves: a cutoff of 1000 with pitch_mod 0.5 and p = 2 gives about 2000 Hz
// before the limits. std::clamp requires min not to exceed max.
float MalletNoise::Cutoff(const FilterControls& f, float p, float v, float e, float l) noexcept {
    float c = f.cutoff;
    c *= fast_exp2(f.pitch_mod * p);
    c *= fast_exp2(f.vel_mod * v);
    c *= fast_exp2(f.env_mod * e);
    c *= fast_exp2(f.lfo_mod * l);
    return std::clamp(c, f.min, f.max);
}

void MalletNoise::UpdateNoiseFilter(const FilterControls& f, float pitch, float velocity, float envelope, float lfo,
                                    bool snap) noexcept {
    const float cutoff = Cutoff(f, pitch, velocity, envelope, lfo);
    const float rate = static_cast<float>(sample_rate_);
    const float type = std::trunc(f.type);
    const float lo = f.min;
    const float hi = f.max;
    if (type == 1.0f || type == 2.0f || type == 3.0f) {
        // Two equal sections run in series, so each gets the square root: q = 4 gives 2 per
        // section, and 2 * 2 is 4 again.
        const float q = std::sqrt(f.q);
        const float w = kTwoPi * cutoff / rate;
        for (Section& s : noise_) {
            if (type == 1.0f)
                ramped_biquad_set_lowpass(s.coefs, w, 0.0f, q, 0.0f);
            else if (type == 2.0f)
                ramped_biquad_set_highpass(s.coefs, w, 0.0f, q, 0.0f);
            else
                ramped_biquad_set_bandpass(s.coefs, w, 0.0f, q, 0.0f);
            if (snap) s.Snap();
        }
    } else if (type == 4.0f) {
        // The edges lie width octaves to either side of the cutoff: width 1 at 1000 Hz puts the
        // lowpass at about 2000 Hz and the highpass at 500 Hz. Each edge is limited separately.
        const float r = fast_exp2(std::clamp(f.width, 0.0f, 10000.0f));
        ramped_biquad_set_lowpass(noise_[0].coefs, kTwoPi * std::clamp(cutoff * r, lo, hi) / rate, 0.0f,
                                  kButterworthQ, 0.0f);
        if (snap) noise_[0].Snap();
        ramped_biquad_set_highpass(noise_[1].coefs, kTwoPi * std::clamp(cutoff / r, lo, hi) / rate, 0.0f,
                                   kButterworthQ, 0.0f);
        if (snap) noise_[1].Snap();
    } else {
        // Type 5 lands here as well, but Process then runs the bank and does not tick these
        // sections.
        const float w = kTwoPi * (0.46f * rate) / rate;
        for (Section& s : noise_) {
            ramped_biquad_set_peak_q(s.coefs, w, 1.0f, kButterworthQ);
            if (snap) s.Snap();
        }
    }
}

void MalletNoise::Process(const Controls& c, const float* gate_in, const float* pitch_in, const float* vel_in,
                          const float* lfo_in, const float* audio_in, float* out, uint32_t frames) noexcept {
    const bool gate = gate_in[0] >= 0.5f;
    const float v = vel_in[0];
    const float G = fast_exp2(c.volume_vel_mod * v);
    const bool note_on = gate && !previous_gate_;
    previous_gate_ = gate;

    const bool gate_pair = c.gate_pair;
    SegmentEnvelope& mod_env = envelopes_[gate_pair ? kLinearGate : kLinearOneShot];
    SegmentEnvelope& amp_env = envelopes_[gate_pair ? kExpGate : kExpOneShot];
    // The pair not in use still follows the gate, a whole block in one step, so its state is
    // current if gate_pair changes.
    envelopes_[gate_pair ? kLinearOneShot : kLinearGate].SetGate(gate, 0.0f, 0.0f, frames);
    envelopes_[gate_pair ? kExpOneShot : kExpGate].SetGate(gate, 0.0f, 0.0f, frames);

    const float mix = c.mix;
    if (!c.on) {
        for (uint32_t i = 0; i < frames; ++i) out[i] = audio_in[i] * mix;
        return;
    }

    // A soft strike at the pitch still ringing starts no lower than the
    // present level.
    if (note_on && std::fabs(pitch_in[0] - last_pitch_) < 0.01f) {
        // With old = 1, an envelope at 0.5 and G = 0.25, the normaliser becomes 0.5 * 1 / 0.25 =
        // 2, so the new strike peaks at 0.25 * 2 = 0.5, the present level.
        const float old = normaliser_ * last_velocity_gain_;
        normaliser_ = 1.0f;
        const float e = amp_env.SetGate(false, 0.0f, 0.0f, 1);
        if (G > 0.0f && G / old < e) normaliser_ = e * old / G;  // G = 0 would make it infinite
    }

    const float dirac = c.dirac;
    const bool bank = c.filter.type == 5.0f;
    // With dirac above 0 the input is 0 between events and a scaled impulse on them; otherwise it
    // is 1 throughout, which passes held_ on every sample.
    const float impulse = dirac > 0.0f ? impulse_scale_ : 1.0f;
    const float idle_x = dirac > 0.0f ? 0.0f : 1.0f;
    uint32_t done = 0;
    bool first = true;
    while (done < frames) {
        const uint32_t n = std::min<uint32_t>(frames - done, static_cast<uint32_t>(chunk_length_));
        const float p = pitch_in[done];
        const float l = lfo_in[done];
        // Advances the modulation envelope by the whole chunk; the one value returned serves all n
        // samples.
        const float m = mod_env.SetGate(gate, 0.0f, 0.0f, n);

        const float level = std::clamp(c.volume, 0.0f, 1.0f) * G * fast_exp2(c.volume_pitch_mod * p) *
                            fast_exp2(std::clamp(c.volume_lfo_mod, -4.0f, 4.0f) * l) * normaliser_;
        volume_.SetTarget(level);

        const float density = c.density * fast_exp2(c.density_env_mod * m) *
                              fast_exp2(c.density_lfo_mod * l) * fast_exp2(c.density_pitch_mod * p) *
                              fast_exp2(c.density_vel_mod * v);
        // The chance of an event per draw: density 1000 at 44100 draws a second gives about 0.023.
        // At density 0, Q is infinite but unused, as no draw is below P = 0.
        const float P = std::min(density, draw_rate_) / draw_rate_;
        const float Q = 1.0f / P;

        // Snaps on the first chunk of a new note, so it starts with its own filter; later chunks
        // glide.
        UpdateNoiseFilter(c.filter, p, v, m, l, first && note_on);
        first = false;

        for (uint32_t i = done; i < done + n; ++i) {
            const float a = volume_.current;
            volume_.Advance();
            const float e = amp_env.SetGate(gate, 0.0f, 0.0f, 1);
            float x = idle_x;
            if (draw_counter_ == 0) {
                // The product needs 64 bits; it stays below 2^61.
                random_ = static_cast<uint32_t>(static_cast<uint64_t>(random_) * kRandomMultiplier % kRandomModulus);
                const uint32_t u = random_ & 0xFFFFFFu;
                if (static_cast<float>(u) * 5.9604645e-8f < P) {
                    // An accepted draw is uniform below P, so dividing by P reuses it as a value
                    // from -1 to about 1: with P = 0.25, a draw of 0.125 gives 0.125 * 2 * 4 - 1 =
                    // 0.
                    held_ = static_cast<float>(u) * 1.1920929e-7f * Q - 1.0f;
                    x = impulse;
                }
            }
            x *= held_;
            draw_counter_ = (draw_counter_ + 1) % draw_divisor_;
            float y;
            if (bank) {
                y = 0.0f;
                for (int b = 0; b < kBands; ++b) {
                    const float factor = b == 0 ? 4.0f * c.bank_amp[0]->current : c.bank_amp[b]->current;
                    y += bank_[b][1].Tick(bank_[b][0].Tick(x)) * factor;
                }
            } else {
                y = noise_[0].Tick(noise_[1].Tick(x));
            }
            // The tiny constant lifts a product that has decayed into the denormal range to a
            // normal float.
            out[i] = e * a * y + 1e-22f + audio_in[i] * mix;
            // Steps the levels whatever the filter type, so all ten pointers must be set even when
            // the bank is not selected.
            for (t_smooth_var* amp : c.bank_amp) amp->Advance();
        }
        last_pitch_ = p;
        done += n;
    }
    last_velocity_gain_ = G;
}

}  // namespace qvn::electric_piano
