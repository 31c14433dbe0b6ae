#include "modules/effects/channel_eq.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "modular/dsp/design_frequency.h"
#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/simd.h"

namespace qvn::effects {

using qvn::effects::BandShape;
using qvn::effects::RunBand;

namespace {

constexpr BandShape kShapes[5] = {BandShape::kHighPass, BandShape::kLowShelf, BandShape::kPeak,
                                  BandShape::kHighShelf, BandShape::kLowPass};

void Name(char* out, size_t size, const char* stem, int band) { std::snprintf(out, size, "%s%d", stem, band); }

}  // namespace

void ChannelEqBand::Setup(int index, float sample_rate) {
    index_ = index;
    sample_rate_ = sample_rate;
    snap_ = true;
    const int base = 5 * index;
    const int band = index + 1;
    const auto rate = static_cast<double>(sample_rate);
    const auto fade = static_cast<int32_t>(0.1 * rate);
    const auto glide = static_cast<int32_t>(0.05 * rate);
    char name[32];
    Name(name, sizeof name, "on_", band);
    on_.InitSmooth(base + kOn, -kUnboundedParameter, kUnboundedParameter, 0.0f, fade, name);
    Name(name, sizeof name, "type_", band);
    type_.Init(base + kType, -kUnboundedParameter, kUnboundedParameter, 0.0f, name);
    Name(name, sizeof name, "freq_", band);
    freq_.InitSmooth(base + kFreq, 20.0f, 20000.0f, 1000.0f, glide, name);
    Name(name, sizeof name, "q_", band);
    q_.InitSmooth(base + kQ, 0.01f, 100.0f, 0.707f, glide, name);
    Name(name, sizeof name, "gain_", band);
    gain_.InitSmooth(base + kGain, -20.0f, 20.0f, 0.0f, glide, name);
}

void ChannelEqBand::Register(StandardModule& module) {
    module.RegisterParameter(&on_, 0);
    module.RegisterParameter(&type_, 0);
    module.RegisterParameter(&freq_, 0);
    module.RegisterParameter(&q_, 0);
    module.RegisterParameter(&gain_, 0);
}

int ChannelEqBand::Type() const noexcept {
    const float t = type_.GetInternalValue();
    // Out-of-range (and NaN) values leave the band out.
    if (!(t > -1.0f && t < 5.0f)) return -1;
    return static_cast<int>(t);
}

void ChannelEqBand::UpdateDesign(int type, bool force) noexcept {
    const float now[6] = {freq_.ramp.current, freq_.AutoModulator().ramp.current, q_.ramp.current,
                          q_.AutoModulator().ramp.current, gain_.ramp.current, gain_.AutoModulator().ramp.current};
    const int used = UsesGain(type) ? 6 : 4;
    if (!force && std::equal(now, now + used, inputs_)) return;
    std::copy(now, now + 6, inputs_);
    // A design at or above half the rate is unstable (its poles leave the
    // unit circle, and the states run away even where the band is flat):
    // below 40.8 kHz the frequency stops a little short of that.
    const float top = std::min(20000.0f, HighestDesignFrequency(sample_rate_));
    const float f = std::clamp(now[0] * fast_exp2(now[1]), 20.0f, top);
    const float q = std::clamp(now[2] * fast_exp2(now[3]), 0.01f, 100.0f);
    const float g = std::clamp(now[4] + now[5], -20.0f, 20.0f);
    // NaN modulation fails the design, which keeps the previous coefficients.
    if (coefficients_.Design(kShapes[type], sample_rate_, f, g, q)) {
        designed_[0] = f;
        designed_[1] = q;
        designed_[2] = g;
    }
}

bool ChannelEqBand::AnyRamping() noexcept {
    for (const t_smooth_var* r : Ramps()) {
        if (r->IsRamping()) return true;
    }
    return false;
}

ChannelEqBand::Mode ChannelEqBand::Begin() noexcept {
    const int type = Type();
    if (snap_) {
        on_.ramp.Snap();
        for (t_smooth_var* r : Ramps()) r->Snap();
        left_.Clear();
        right_.Clear();
        if (type >= 0) UpdateDesign(type, true);
        snap_ = false;
    }
    const t_smooth_var& on = on_.ramp;
    if ((!on.IsRamping() && on.current == 0.0f) || type < 0) return Mode::kOff;
    if (on.IsRamping() || AnyRamping()) return Mode::kGliding;
    // Nothing glides in this block: one design check.
    UpdateDesign(type, false);
    return Mode::kResting;
}

// A block in which the band fades or some value glides: designs per sample.
void ChannelEqBand::ProcessGliding(float* left, float* right, uint32_t frames) noexcept {
    const std::array<t_smooth_var*, 6> ramps = Ramps();
    const int type = Type();
    t_smooth_var& on = on_.ramp;
    const bool fading = on.IsRamping();
    for (uint32_t t = 0; t < frames; ++t) {
        UpdateDesign(type, false);
        const float xl = left[t], xr = right[t];
        const float yl = RunBand(coefficients_, left_, xl);
        const float yr = RunBand(coefficients_, right_, xr);
        if (fading) {
            const float g = on.current;
            left[t] = yl * g + xl * (1.0f - g);
            right[t] = yr * g + xr * (1.0f - g);
            on.Advance();
        } else {
            left[t] = yl;
            right[t] = yr;
        }
        for (t_smooth_var* r : ramps) r->Advance();
    }
}

namespace {

// Whether a value in x[0, n) or y[0, n) is -0 or a denormal.
bool AnyNegativeZeroOrDenormal(const float* x, const float* y, size_t n) noexcept {
    bool seen = false;
    for (size_t i = 0; i < n; ++i) {
        const int a = dsp::BitsOf(x[i]), b = dsp::BitsOf(y[i]);
        seen |= ((a & 0x7F800000) == 0 && a != 0) || ((b & 0x7F800000) == 0 && b != 0);
    }
    return seen;
}

// N flat bands (0 dB: each gives back its input unchanged while its states
// stay finite) over n frames of in_l/in_r: every band sees the block's
// input, so their recursions do not wait on each other and run two bands a
// vector (lanes: band 2v left, right, band 2v + 1 left, right), each lane
// the w recursion of RunBand. True, with the bands' states moved on, when
// the output is the input: no -0 came in (the product with the gain gives
// +0), nor a denormal (flushed to zero in the product on the audio thread),
// and every state stayed finite. False leaves the states as they were.
template <int N>
bool RunFlat(ChannelEqBand* const* bands, const float* in_l, const float* in_r, size_t n) noexcept {
    using dsp::Float4;
    constexpr int V = (N + 1) / 2;
    Float4 e1[V], e2[V], s1[V], s2[V];
    for (int v = 0; v < V; ++v) {
        // An odd count's last lanes repeat its last band.
        ChannelEqBand& b = *bands[2 * v];
        ChannelEqBand& c = *bands[2 * v + 1 < N ? 2 * v + 1 : 2 * v];
        e1[v] = Float4{b.Coefficients().d1, b.Coefficients().d1, c.Coefficients().d1, c.Coefficients().d1};
        e2[v] = Float4{b.Coefficients().d2, b.Coefficients().d2, c.Coefficients().d2, c.Coefficients().d2};
        s1[v] = Float4{b.LeftState().w1, b.RightState().w1, c.LeftState().w1, c.RightState().w1};
        s2[v] = Float4{b.LeftState().w2, b.RightState().w2, c.LeftState().w2, c.RightState().w2};
    }
    // The least top half of |x| (sign, exponent and 7 mantissa bits as a
    // 16-bit number): under 0x80, the block may hold a -0 or a denormal.
    dsp::Short8 least = dsp::Short8{} + 0x7FFF;
    const dsp::Int4 magnitude = dsp::Int4{} + 0x7FFFFFFF;
    // Two frames (the four lanes of `frames`) at a time.
    const auto look = [&](Float4 frames) noexcept {
        dsp::Int4 bits;
        std::memcpy(&bits, &frames, sizeof bits);
        least = dsp::Min(least, reinterpret_cast<dsp::Short8>(bits & magnitude));
    };
    const auto recur = [&](Float4 x) noexcept {
#pragma GCC unroll 2
        for (int v = 0; v < V; ++v) {
            const Float4 w = x - e1[v] * s1[v] - e2[v] * s2[v];
            s2[v] = s1[v];
            s1[v] = w;
        }
    };
    size_t u = 0;
    for (; u + 2 <= n; u += 2) {
        const Float4 frames = dsp::LoadPairs(in_l + u, in_r + u);
        look(frames);
        recur(dsp::LowPair(frames));
        recur(dsp::HighPair(frames));
    }
    if (u < n) {
        const Float4 x = dsp::LowPair(dsp::LoadPair(in_l + u, in_r + u));
        look(x);
        recur(x);
    }
    if ((least[1] < 0x80 || least[3] < 0x80 || least[5] < 0x80 || least[7] < 0x80) &&
        AnyNegativeZeroOrDenormal(in_l, in_r, n))
        return false;
    for (int v = 0; v < V; ++v) {
        const Float4 zero = (s1[v] - s1[v]) + (s2[v] - s2[v]);  // NaN in a lane whose states are not finite
        if (!(zero[0] == 0.0f && zero[1] == 0.0f && zero[2] == 0.0f && zero[3] == 0.0f)) return false;
    }
    for (int v = 0; v < V; ++v) {
        ChannelEqBand& b = *bands[2 * v];
        b.LeftState() = BandState{s1[v][0], s2[v][0]};
        b.RightState() = BandState{s1[v][1], s2[v][1]};
        if (2 * v + 1 < N) {
            ChannelEqBand& c = *bands[2 * v + 1];
            c.LeftState() = BandState{s1[v][2], s2[v][2]};
            c.RightState() = BandState{s1[v][3], s2[v][3]};
        }
    }
    return true;
}

// RunFlat over the block: when it holds, the input passes to the outputs.
template <int N>
bool PassFlat(ChannelEqBand* const* bands, const float* in_l, const float* in_r, float* left, float* right,
              size_t frames) noexcept {
    if (frames == 0 || !RunFlat<N>(bands, in_l, in_r, frames)) return false;
    std::memmove(left, in_l, frames * sizeof(float));
    std::memmove(right, in_r, frames * sizeof(float));
    return true;
}

// N resting bands in cascade, both sides in the lanes of one vector: per lane
// the arithmetic of RunBand, with every band's recursion in flight at once.
// Reads in_l/in_r and writes left/right (the same buffers or separate ones):
// each frame is read before it is written.
// `flat`: every band gives back its input unchanged (AllFlat). True when
// the states came out finite from the flat run (End has nothing to do).
template <int N>
bool RunResting(ChannelEqBand* const* bands, const float* in_l, const float* in_r, float* left, float* right,
                uint32_t frames, bool flat) noexcept {
    using dsp::Float4;
    if (flat && PassFlat<N>(bands, in_l, in_r, left, right, frames)) return true;
    Float4 g0[N], d1[N], d2[N], c1[N], c2[N], w1[N], w2[N];
    for (int b = 0; b < N; ++b) {
        const CookbookBand& k = bands[b]->Coefficients();
        g0[b] = dsp::Splat4(k.g0);
        d1[b] = dsp::Splat4(k.d1);
        d2[b] = dsp::Splat4(k.d2);
        c1[b] = dsp::Splat4(k.c1);
        c2[b] = dsp::Splat4(k.c2);
        w1[b] = Float4{bands[b]->LeftState().w1, bands[b]->RightState().w1, 0.0f, 0.0f};
        w2[b] = Float4{bands[b]->LeftState().w2, bands[b]->RightState().w2, 0.0f, 0.0f};
    }
    // One frame (in the low lanes of x) through the cascade.
    const auto cascade = [&](Float4 x) noexcept {
#pragma GCC unroll 4
        for (int b = 0; b < N; ++b) {
            const Float4 w = x - d1[b] * w1[b] - d2[b] * w2[b];
            x = g0[b] * x + c1[b] * w1[b] + c2[b] * w2[b];
            w2[b] = w1[b];
            w1[b] = w;
        }
        return x;
    };
    const auto step = [&](size_t t) noexcept {
        dsp::StorePair(left + t, right + t, cascade(dsp::LoadPair(in_l + t, in_r + t)));
    };
    size_t t = 0;
    if constexpr (N == 1) {
        // Two frames a pass: the states' hand-over from one frame to the
        // next stays in registers (more bands would not fit in them).
        for (; t + 2 <= frames; t += 2) {
            // Both frames read before either is written (in place or not).
            const Float4 x = dsp::LoadPairs(in_l + t, in_r + t);
            const Float4 y0 = cascade(x);
            const Float4 y1 = cascade(dsp::HighPair(x));
            dsp::StorePairs(left + t, right + t, y0, y1);
        }
    }
    for (; t < frames; ++t) step(t);
    for (int b = 0; b < N; ++b) {
        bands[b]->LeftState() = BandState{w1[b][0], w2[b][0]};
        bands[b]->RightState() = BandState{w1[b][1], w2[b][1]};
    }
    return false;
}

// Flat bands (0 dB) give back every sample unchanged.
bool AllFlat(ChannelEqBand* const* bands, int count) noexcept {
    bool flat = true;
    for (int b = 0; b < count; ++b) {
        const CookbookBand& k = bands[b]->Coefficients();
        flat = flat && k.g0 == 1.0f && k.c1 == 0.0f && k.c2 == 0.0f;
    }
    return flat;
}

}  // namespace

void ChannelEq::Declare(std::istream& /*in*/) {
    for (int i = 0; i < kBands; ++i) {
        bands_[i].Setup(i, static_cast<float>(GetSampleRate()));
        bands_[i].Register(*this);
    }
}

void ChannelEq::Process(uint32_t frames) {
    const float* in_l = GetInput(1);
    const float* in_r = GetInput(2);
    float* out_l = GetOutput(1);
    float* out_r = GetOutput(2);
    if (!in_l || !in_r || !out_l || !out_r) return;
    if (settled_) {
        RunSettled(in_l, in_r, out_l, out_r, frames);
        return;
    }
    ChannelEqBand* active[kBands];
    bool gliding[kBands];
    int count = 0;
    bool any_gliding = false;
    for (ChannelEqBand& b : bands_) {
        const ChannelEqBand::Mode mode = b.Begin();
        if (mode == ChannelEqBand::Mode::kOff) continue;
        gliding[count] = mode == ChannelEqBand::Mode::kGliding;
        any_gliding = any_gliding || gliding[count];
        active[count++] = &b;
    }
    if (any_gliding) {
        // Band after band, each as it runs, in the output buffers.
        std::memmove(out_l, in_l, frames * sizeof(float));
        std::memmove(out_r, in_r, frames * sizeof(float));
        for (int i = 0; i < count; ++i) {
            if (gliding[i]) {
                active[i]->ProcessGliding(out_l, out_r, frames);
            } else {
                RunResting<1>(&active[i], out_l, out_r, out_l, out_r, frames, AllFlat(&active[i], 1));
            }
        }
        for (int i = 0; i < count; ++i) active[i]->End();
        return;
    }
    // Every band at rest and designed: the next blocks run the same bands
    // until something changes.
    settled_count_ = count;
    std::copy(active, active + count, settled_bands_);
    settled_flat_ = AllFlat(settled_bands_, count);
    settled_ = true;
    RunSettled(in_l, in_r, out_l, out_r, frames);
}

void ChannelEq::RunSettled(const float* in_l, const float* in_r, float* out_l, float* out_r,
                           uint32_t frames) noexcept {
    const bool flat = settled_flat_;
    bool checked = false;
    switch (settled_count_) {
        case 1: checked = RunResting<1>(settled_bands_, in_l, in_r, out_l, out_r, frames, flat); break;
        case 2: checked = RunResting<2>(settled_bands_, in_l, in_r, out_l, out_r, frames, flat); break;
        case 3: checked = RunResting<3>(settled_bands_, in_l, in_r, out_l, out_r, frames, flat); break;
        case 4: checked = RunResting<4>(settled_bands_, in_l, in_r, out_l, out_r, frames, flat); break;
        default:
            // No band on: the input passes.
            std::memmove(out_l, in_l, frames * sizeof(float));
            std::memmove(out_r, in_r, frames * sizeof(float));
            return;
    }
    if (checked) return;
    for (int i = 0; i < settled_count_; ++i) settled_bands_[i]->End();
}

void ChannelEq::ParameterChanged(int param_id, int /*cause*/) {
    settled_ = false;
    if (param_id >= 0 && param_id < 5 * kBands && param_id % 5 == ChannelEqBand::kType) bands_[param_id / 5].Snap();
}

void ChannelEq::Reset() {
    StandardModule::Reset();
    settled_ = false;
    for (ChannelEqBand& b : bands_) b.Snap();
}

}  // namespace qvn::effects

t_module* create_channel_eq(const char* construction) { return create_standard_module<qvn::effects::ChannelEq>(construction); }
