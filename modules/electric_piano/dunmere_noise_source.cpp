/*
 * Adds filtered, enveloped noise to the audio passing through. For each sample Process advances
 * the envelope from the gate, draws a noise value, runs it through one or two biquad sections,
 * applies envelope and volume, and adds input 4. Cutoff modulation goes through cutoff_factor_,
 * which Process refreshes at a slow control rate and Design multiplies into the base frequency.
 * Parameter changes that affect the filter call the same Design, so they keep the latest
 * modulation.
 */
#include "modules/electric_piano/dunmere_noise_source.h"

#include <algorithm>
#include <ctime>

#include "modular/dsp/fast_exp2.h"
#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr int kOnOffId = 65535;
// The order must match the names given to filter_type_ in Declare, because Index() is compared
// with these values.
enum { kLowpass, kHighpass, kBandpass, kBand };

float Edge(float f) noexcept { return std::max(std::min(f, 18000.0f), 50.0f); }

}  // namespace

void DunmereNoiseSource::Declare(std::istream&) {
    reload_ = sample_rate_ / 100;
    countdown_ = reload_;
    cutoff_factor_ = 1.0f;
    // Voices built in the same second still differ.
    random_.Seed(static_cast<uint32_t>(std::time(nullptr)) ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)));
    envelope_.sample_rate = static_cast<float>(sample_rate_);
    envelope_.test_sample_rate = static_cast<float>(sample_rate_);
    // ParameterChanged addresses these segments by position: 0 is the attack, 1 the decay towards
    // the sustain level, 2 the release. Inserting or reordering one means changing the indices
    // there.
    envelope_.AddSegment(1.0f, 0.2f, 0, false);
    envelope_.AddSegment(1.0f, 2.0f, 0, true);
    envelope_.AddSegment(0.0f, 2.2f, 0, false);
    envelope_.Reset();
    for (int i = 0; i < 2; ++i) {
        ramped_biquad_init(sections_[i], 30);
        sections_[i].a0.Jump(0.1f);
        history_[i].Clear();
    }
    on_off_.Init(kOnOffId, 1, "on_off", "Off", "On", nullptr);
    volume_.InitSmooth(1, 0.001f, 1.0f, 0.1f, sample_rate_ / 100, "volume", 10);
    volume_mod_.Init(2, -1.0f, 1.0f, 0.0f, "volume_mod", 22);
    filter_type_.Init(4, 0, "filter_type", "Lowpass", "Highpass", "Bandpass", "LP+HP", nullptr);
    filter_freq_.Init(5, 50.0f, 18000.0f, 1000.0f, "filter_freq", 3);
    filter_freq_mod_.Init(6, -1.0f, 1.0f, 1.0f, "filter_freq_mod", 22);
    filter_env_mod_.id = 7;
    filter_env_mod_.name = "filter_env_to_freq_mod";
    filter_env_mod_.SetInternalValue(0.0f);
    filter_q_.Init(8, 0.2f, 3.0f, 0.707f, "filter_Q", 22);
    filter_width_.Init(9, 0.5f, 9.0f, 1.0f, "filter_width", 22);
    attack_.Init(10, 0.0005f, 20.0f, 0.2f, "attack_time", 14);
    decay_.Init(11, 0.002f, 60.0f, 2.0f, "decay_time", 14);
    sustain_.Init(12, 0.0f, 1.0f, 0.0f, "sustain_amp", 10);
    release_.Init(13, 0.002f, 60.0f, 2.0f, "release_time", 14);
    Parameter* params[] = {&on_off_,         &volume_,   &volume_mod_, &filter_type_, &filter_freq_,
                           &filter_freq_mod_, &filter_env_mod_, &filter_q_, &filter_width_, &attack_,
                           &decay_,          &sustain_,  &release_};
    for (Parameter* p : params) RegisterParameter(p, 0);
}

void DunmereNoiseSource::SnapSection(int i) noexcept {
    ramped_biquad_snap(sections_[i]);
    history_[i].Clear();
}

// Angular frequencies are in radians per sample, hence 2*pi*f/rate. Section 1 is designed only for
// the two-filter type, the only one that ticks it.
void DunmereNoiseSource::Design() noexcept {
    ++designs_;
    const float f = cutoff_factor_ * filter_freq_.InternalValue();
    const float rate = static_cast<float>(sample_rate_);
    const float q = filter_q_.InternalValue();
    switch (filter_type_.Index()) {
        case kLowpass: ramped_biquad_set_lowpass(sections_[0], kTwoPi * f / rate, 0.0f, q, 0.0f); break;
        case kHighpass: ramped_biquad_set_highpass(sections_[0], kTwoPi * f / rate, 0.0f, q, 0.0f); break;
        case kBandpass: ramped_biquad_set_bandpass(sections_[0], kTwoPi * f / rate, 0.0f, q, 0.0f); break;
        default: {
            // The width is in octaves, half on each side of the cutoff. With f = 1000 and a width
            // of 2, w is about 2, so the lowpass sits near 2000 Hz and the highpass near 500 Hz.
            // Edge then holds both within 50 to 18000 Hz.
            const float w = fast_exp2(filter_width_.InternalValue() * 0.5f);
            ramped_biquad_set_lowpass(sections_[0], kTwoPi * Edge(f * w) / rate, 0.0f, 0.707f, 0.0f);
            ramped_biquad_set_highpass(sections_[1], kTwoPi * Edge(f / w) / rate, 0.0f, 0.707f, 0.0f);
            SnapSection(1);
            break;
        }
    }
    SnapSection(0);
}

// The modulation depths (2, 6 and 7) have no case here because Process reads them afresh for each
// block. Volume (1) has none either, as it moves through its own ramp.
void DunmereNoiseSource::ParameterChanged(int param_id, int) {
    switch (param_id) {
        case 4:
        case 5:
        case 8:
        case 9: Design(); break;
        case 10: envelope_.SetSegmentTime(0, attack_.InternalValue()); break;
        case 11: envelope_.SetSegmentTime(1, decay_.InternalValue()); break;
        case 13: envelope_.SetSegmentTime(2, release_.InternalValue()); break;
        case 12: envelope_.SetSegmentLevel(1, sustain_.InternalValue()); break;
        case kOnOffId:
            if (on_off_.Index() == 0) {
                // While off, Process does not advance the envelope or filters, so they are cleared
                // now; otherwise switching on again would resume an old note's tail.
                envelope_.Reset();
                SnapSection(0);
                SnapSection(1);
            }
            break;
        default: break;
    }
}

void DunmereNoiseSource::Reset() {
    envelope_.Reset();
    SnapSection(0);
    SnapSection(1);
    StandardModule::Reset();
}

void DunmereNoiseSource::Process(uint32_t frames) {
    const float* gate = GetInput(1);
    const float* cutoff_in = GetInput(2);
    const float* volume_in = GetInput(3);
    const float* audio = GetInput(4);
    float* out = GetOutput(1);
    if (!gate || !cutoff_in || !volume_in || !audio || !out) return;
    if (on_off_.Index() == 0) {
        // When off, the audio passes unchanged, and the envelope, countdown, noise sequence and
        // volume ramp all stand still.
        std::copy(audio, audio + frames, out);
        return;
    }
    const bool band = filter_type_.Index() == kBand;
    const float freq_mod = filter_freq_mod_.InternalValue();
    const float env_mod = filter_env_mod_.value;
    const float volume_mod = volume_mod_.InternalValue();
    t_smooth_var& volume = volume_.Ramp();
    for (uint32_t t = 0; t < frames; ++t) {
        const float e = envelope_.SetGate(gate[t] > 0.5f, 0.0f, 0.0f, 1);
        // The factor is 2/32767, so a draw of 0 gives -1 and a draw of 32767 gives about 1.
        const float x = static_cast<float>(random_.Next()) * 6.103702e-05f - 1.0f;
        // The counter is tested before it is decremented, so the period is reload_ + 1 samples: at
        // 48000 Hz reload_ is 480 and a due sample comes every 481.
        const bool due = countdown_ < 1;
        --countdown_;
        if (due) {
            countdown_ = reload_;
            // A factor other than 1 still counts after both depths return to zero, so the cutoff
            // can go back to its unmodulated place.
            if (cutoff_factor_ != 1.0f || env_mod != 0.0f || freq_mod != 0.0f) {
                // Both terms are octaves, so their factors multiply. Input 1.0 at depth 1 gives 2,
                // and envelope 0.5 at depth 2 gives another 2, moving a 1000 Hz cutoff to about
                // 4000 Hz.
                cutoff_factor_ = fast_exp2(cutoff_in[t] * freq_mod) * fast_exp2(env_mod * e);
                Design();
            }
        }
        float y = ramped_biquad_tick(sections_[0], history_[0], x);
        if (band) y = ramped_biquad_tick(sections_[1], history_[1], y);
        y *= e;
        // Also in octaves: a product of 1 doubles the noise and -1 halves it. Either factor being
        // zero means a gain of one, so the exponential is skipped.
        if (volume_mod != 0.0f && volume_in[t] != 0.0f) y *= fast_exp2(volume_in[t] * volume_mod);
        out[t] = volume.current * y + audio[t];
        volume.Advance();
    }
}

}  // namespace qvn::electric_piano

t_module* create_dunmere_noise_source(const char* construction) {
    return create_standard_module<qvn::electric_piano::DunmereNoiseSource>(construction);
}
