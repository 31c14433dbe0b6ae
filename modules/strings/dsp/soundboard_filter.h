#pragma once
// The guitar body behind the soundboard types: a "plate" of four coupled
// delay lines, each with a damping filter in its loop, read through a 200 Hz
// high-pass, and a "body" of two band-pass resonances near 97 Hz and 187 Hz
// fed straight from the input. The compensation inputs are subtracted from
// the sum. Two editions share it and differ in the plate's constants, its
// damping design and its output tap. Framework-free; designs change
// coefficients only, Restart() also empties the plate.
#include <cstdint>

namespace qvn::strings {

enum class SoundboardEdition { kStandard, kMx1 };

class SoundboardFilter {
public:
    // Rings long enough for the longest plate line up to about 330 kHz; a line
    // that would be longer is held at kMaxDelay.
    static constexpr int kRing = 2048;
    static constexpr int kMaxDelay = kRing - 1;
    static constexpr int kSizes = 5;
    static constexpr int kCompensationInputs = 7;

    void SetEdition(SoundboardEdition edition) noexcept { edition_ = edition; }

    void SetSampleRate(float fs) noexcept { fs_ = fs; }
    float SampleRate() const noexcept { return fs_; }
    SoundboardEdition Edition() const noexcept { return edition_; }
    int32_t SizeIndex() const noexcept { return size_index_; }

    // The size factor of a size index (0 "Extra Small" .. 4 "Extra Large").
    static float SizeFactor(int32_t size_index) noexcept;

    // New line lengths, mixing constants and high-pass for the size; rings,
    // positions and every filter state cleared. Designs of plate damping and
    // body follow separately.
    void Restart(int32_t size_index) noexcept;
    // Line damping for the loop decay (1/s) and tone (how much faster highs die).
    void DesignPlate(float decay, float tone) noexcept;
    // The two resonances: decay (1/s), tone, their gains.
    void DesignBody(float decay, float tone, float amp1, float amp2) noexcept;
    void ClearBody() noexcept;

    // x: input 1; compensation: inputs 2..8 (null entries count as silent).
    void Process(const float* x, const float* const* compensation, float* out, int32_t n) noexcept;

    int32_t DelayLength(int k) const noexcept { return length_[k]; }
    // Line k's damping filter {b0, b1, b2, b3, a1, a2, a3}.
    void LineCoefficients(int k, float* c) const noexcept;
    // Gain of line k's damping filter at `hz`.
    double LineGain(int k, double hz) const noexcept;
    // Biquads {b0, b1, b2, a1, a2}: 0 the plate high-pass, 1 and 2 the resonances.
    void BiquadCoefficients(int which, float* c) const noexcept;

private:
    struct Biquad {
        float a1 = 0, a2 = 0, b0 = 0, b1 = 0, b2 = 0;
        float w1 = 0, w2 = 0;
        float Run(float u) noexcept {
            const float w = u + 1e-22f - (a1 * w1 + a2 * w2);
            const float y = b0 * w + b1 * w1 + b2 * w2;
            w2 = w1;
            w1 = w;
            return y;
        }
    };

    SoundboardEdition edition_ = SoundboardEdition::kStandard;
    float fs_ = 44100.0f;
    int32_t size_index_ = 2;
    int32_t length_[4] = {1, 1, 1, 1};
    int32_t read_ = 0;
    int32_t write_[4] = {};
    float ring_[4][kRing] = {};
    float matrix_[4][4] = {};
    float in_gain_[4] = {};
    float out_gain_[4] = {};
    float tap_direct_ = 0.0f;  // weight of the input in the plate tap, beside the lines
    // Line filters, one value per line in each array (computed side by side).
    float b_[4][4] = {};  // [coefficient b0..b3][line]
    float a_[3][4] = {};  // [coefficient a1..a3][line]
    float w_[3][4] = {};  // [history 1..3][line]
    Biquad highpass_;
    Biquad body_[2];
};

}  // namespace qvn::strings
