#include "modules/electric_piano/dsp/voice_sum.h"

#include <algorithm>
#include <bit>

#include "modules/electric_piano/dsp/wide_units.h"

namespace qvn::electric_piano {

namespace {

// What the follower of an awake voice with a known-silent signal reads: the
// zeros a silenced output holds.
alignas(16) constexpr float kSilence[kChunkFrames] = {};

// A voice's signal formed (and kept in `signal` for its time saver) and
// placed at the gains a and b in one pass while its pitch holds at `held`:
// the products Place gives there, stored into empty sums or added. The
// frames done; Place takes the block from the first four frames (or the
// first of the last few) in which the pitch moved.
// kCheck false: the pitch is known to hold over the whole block.
template <bool kAdd, bool kCheck>
uint32_t MixAndPlace(const float* tine, float tine_gain, const float* reed, float reed_gain, const float* pitch,
                     float held, float a, float b, float* signal, float* left, float* right, uint32_t frames) noexcept {
    return dsp::ForEachMixed(
        tine, tine_gain, reed, reed_gain, frames,
        [=](uint32_t j, dsp::Float4 m) {
            if (kCheck && !dsp::AllEqual(dsp::Load4(pitch + j), held)) return false;
            dsp::Store4(signal + j, m);
            if constexpr (kAdd) {
                dsp::Store4(left + j, dsp::Load4(left + j) + m * a);
                dsp::Store4(right + j, dsp::Load4(right + j) + m * b);
            } else {
                dsp::Store4(left + j, m * a);
                dsp::Store4(right + j, m * b);
            }
            return true;
        },
        [=](uint32_t j, float m) {
            if (kCheck && pitch[j] != held) return false;
            signal[j] = m;
            if constexpr (kAdd) {
                left[j] += a * m;
                right[j] += b * m;
            } else {
                left[j] = a * m;
                right[j] = b * m;
            }
            return true;
        });
}

#if defined(__x86_64__) && defined(__GNUC__)
template <class V>
__attribute__((target("avx2"), always_inline)) inline V LoadV(const float* p) noexcept {
    if constexpr (sizeof(V) == sizeof(float)) {
        return *p;
    } else {
        return dsp::Load8(p);
    }
}
template <class V>
__attribute__((target("avx2"), always_inline)) inline void StoreV(float* p, V v) noexcept {
    if constexpr (sizeof(V) == sizeof(float)) {
        *p = v;
    } else {
        dsp::Store8(p, v);
    }
}

// A standing voice's signal at frames j onwards, as Standing::At forms each.
template <class V>
__attribute__((target("avx2"), always_inline)) inline V Mixed(const VoiceSum::Standing& s, uint32_t j) noexcept {
    const V x = LoadV<V>(s.in + j) * s.gain;
    return s.other ? x + LoadV<V>(s.other + j) * s.other_gain : x + s.other_gain;
}

// Frames j onwards, kVectors values of V wide, of every standing voice
// summed in registers: the products and sums the tree makes, in its order.
template <int kInto, class V, uint32_t kVectors>
__attribute__((target("avx2"), always_inline)) inline void SumSlice(const VoiceSum::Standing* s, uint32_t n,
                                                                     float* left, float* right, uint32_t j) noexcept {
    constexpr uint32_t kWide = sizeof(V) / sizeof(float);
    V l[kVectors], r[kVectors];
    uint32_t i = 0;
    if constexpr (kInto == VoiceSum::kIntoEach) {
#pragma GCC unroll 4
        for (uint32_t v = 0; v < kVectors; ++v) {
            l[v] = LoadV<V>(left + j + kWide * v);
            r[v] = LoadV<V>(right + j + kWide * v);
        }
    } else {
#pragma GCC unroll 4
        for (uint32_t v = 0; v < kVectors; ++v) {
            const V m = Mixed<V>(s[0], j + kWide * v);
            l[v] = m * s[0].left;
            r[v] = m * s[0].right;
        }
        i = 1;
    }
    for (; i < n; ++i) {
#pragma GCC unroll 4
        for (uint32_t v = 0; v < kVectors; ++v) {
            const V m = Mixed<V>(s[i], j + kWide * v);
            l[v] = l[v] + m * s[i].left;
            r[v] = r[v] + m * s[i].right;
        }
    }
#pragma GCC unroll 4
    for (uint32_t v = 0; v < kVectors; ++v) {
        if constexpr (kInto == VoiceSum::kIntoAbove) {
            l[v] = LoadV<V>(left + j + kWide * v) + l[v];
            r[v] = LoadV<V>(right + j + kWide * v) + r[v];
        }
        StoreV<V>(left + j + kWide * v, l[v]);
        StoreV<V>(right + j + kWide * v, r[v]);
    }
}

// The standing voices summed with the wider vector units: 32 frames in
// registers at a time, every voice once in each.
template <int kInto>
__attribute__((target("avx2"), noinline)) void SumWideRest(const VoiceSum::Standing* s, uint32_t n, float* left,
                                                            float* right, uint32_t j, uint32_t frames) noexcept {
    for (; j + 8 <= frames; j += 8) SumSlice<kInto, dsp::Float8, 1>(s, n, left, right, j);
    for (; j < frames; ++j) SumSlice<kInto, float, 1>(s, n, left, right, j);
}
template <int kInto>
__attribute__((target("avx2"))) void SumWide(const VoiceSum::Standing* s, uint32_t n, float* left, float* right,
                                              uint32_t frames) noexcept {
    uint32_t j = 0;
    for (; j + 32 <= frames; j += 32) SumSlice<kInto, dsp::Float8, 4>(s, n, left, right, j);
    // Frames that do not fill 32: eight a register, then one at a time.
    if (j < frames) SumWideRest<kInto>(s, n, left, right, j, frames);
}
#endif

}  // namespace

void VoiceSum::Init(int sample_rate, uint32_t voices) {
    voices_.assign(voices, Voice{});
    for (Voice& v : voices_) v.place.Init(sample_rate);
    counts_.assign(1, voices);
    do {
        counts_.push_back((counts_.back() + kGroup - 1) / kGroup);
    } while (counts_.back() > 1);
    const size_t top = counts_.size() - 1;
    // Every group a voice finishes goes up a level once it is placed.
    for (uint32_t k = 0; k < voices; ++k) {
        uint32_t item = k;
        for (size_t level = 1; level < top; ++level) {
            if (item % kGroup != kGroup - 1 && item != counts_[level - 1] - 1) break;
            ++voices_[k].lifts;
            item /= kGroup;
        }
    }
    sums_.assign((top - 1) * 2 * static_cast<size_t>(kChunkFrames), 0.0f);
    left_.assign(top + 1, nullptr);
    right_.assign(top + 1, nullptr);
    for (size_t l = 1; l < top; ++l) {
        left_[l] = sums_.data() + (l - 1) * 2 * kChunkFrames;
        right_[l] = left_[l] + kChunkFrames;
    }
    filled_.assign(top + 1, 0);
}

void VoiceSum::AimAt(float pan, bool snap) noexcept {
    for (Voice& v : voices_) {
        v.place.Aim(v.place.last_modulation + pan, 1.0f);
        if (snap || Asleep(v)) v.place.Snap();
    }
    ForgetSteady();
}

void VoiceSum::Snap() noexcept {
    for (Voice& v : voices_) v.place.Snap();
    ForgetSteady();
}

void VoiceSum::ForgetSteady() noexcept {
    for (Voice& v : voices_) v.signal = nullptr;
}

void VoiceSum::Begin(float* out_left, float* out_right) noexcept {
    const size_t top = counts_.size() - 1;
    left_[top] = out_left;
    right_[top] = out_right;
    std::fill(filled_.begin(), filled_.end(), uint8_t{0});
}

bool VoiceSum::StepSpread(t_smooth_var& spread, uint32_t frames) noexcept {
    if (spread.remaining <= 0) return true;
    for (uint32_t j = 0; j < frames; ++j) {
        spread_at_[j] = spread.current;
        spread.Advance();
    }
    return false;
}

void VoiceSum::ForgetWhatMoved(uint32_t frames, float spread, float pan, uint32_t table_builds) noexcept {
    if (table_builds != held_builds_) {
        // Signals seen before a new table may be gone: nothing is known.
        held_builds_ = table_builds;
        ForgetSteady();
    }
    // Compared as bits: a zero of the other sign is another product.
    if (std::bit_cast<uint32_t>(spread) != std::bit_cast<uint32_t>(steady_spread_) ||
        std::bit_cast<uint32_t>(pan) != std::bit_cast<uint32_t>(steady_pan_) || frames != steady_frames_) {
        ForgetSteady();
        steady_spread_ = spread;
        steady_pan_ = pan;
        steady_frames_ = frames;
    }
}

uint32_t VoiceSum::PlaceHeld(uint32_t k, const Block& b, const Samples& models, const float* pitch) noexcept {
    const uint32_t frames = b.frames;
    Voice& v = voices_[k];
    const t_buffer_entry& pitch_in = b.PitchOf(k);
    const bool add = filled_[1];  // the voice's group has a sum to add to
    // Most blocks: a held key at steady levels and width.
    const float held = pitch[0];
    uint32_t done = 0;
    if (b.spread_holds && v.place.Steady(held, b.held_spread, b.pan, 1.0f)) {
        const float a = v.place.left.current, g = v.place.right.current;
        const float *tine = models.tine, *reed = models.reed;
        const float tg = b.tine_gain, rg = b.reed_gain;
        float* const l = left_[1];
        float* const r = right_[1];
        float* const sig = signal_.data();
        done = add ? MixAndPlace<true, true>(tine, tg, reed, rg, pitch, held, a, g, sig, l, r, frames)
                   : MixAndPlace<false, true>(tine, tg, reed, rg, pitch, held, a, g, sig, l, r, frames);
        if (done > 0) v.place.last_modulation = held * b.held_spread;
        // Placed whole at the gains it stood at, its pitch a counted
        // signal's own buffer: the next block, at the same spread, pan and
        // pitch count, stands there too.
        const t_signal* const pitch_signal = pitch_in.signal;
        if (done == frames && pitch_signal && pitch_signal->counted && pitch_signal->buffer == pitch_in.buffer) {
            v.signal = pitch_signal;
            v.writes = pitch_signal->writes;
            v.left = a;
            v.right = g;
        }
    }
    return done;
}

void VoiceSum::PlaceRest(Voice& v, const Block& b, const float* x, const float* pitch, uint32_t done,
                         bool quiet) noexcept {
    const uint32_t frames = b.frames, rest = frames - done;
    const float* modulation = pitch + done;
    float scale = b.held_spread;
    if (!b.spread_holds) {
        float* balance = balance_.data();
        for (uint32_t j = 0; j < frames; ++j) balance[j] = pitch[j] * spread_at_[j];
        modulation = balance + done;
        scale = 1.0f;
    }
    const float* y = x + (quiet ? 0 : done);
    const float pan = b.pan;
    if (quiet) {
        v.place.Place<PlaceInto::kNothing>(y, y, modulation, scale, pan, 1.0f, nullptr, nullptr, rest);
    } else if (filled_[1]) {
        v.place.Place<PlaceInto::kAdd>(y, y, modulation, scale, pan, 1.0f, left_[1] + done, right_[1] + done, rest);
    } else {
        v.place.Place<PlaceInto::kStore>(y, y, modulation, scale, pan, 1.0f, left_[1] + done, right_[1] + done, rest);
    }
}

__attribute__((noinline)) void VoiceSum::RenderVoice(uint32_t k, const Block& b, const Samples& models) noexcept {
    const uint32_t frames = b.frames;
    Voice& v = voices_[k];
    v.signal = nullptr;  // known again below only if it holds still
    const float* pitch = b.PitchOf(k).buffer;
    // A sleeping voice's records do not run; without the time savers'
    // word a voice counts as asleep only while its signal is known silent.
    const bool asleep = Asleep(v);
    bool quiet = asleep && savers_;
    const float* x = kSilence;
    uint32_t done = 0;  // frames placed with the mix
    if (!quiet) {
        const float* tine = models.tine;
        const float* reed = models.reed;
        // The mix of two silent models is silent at steady levels, and
        // always while the voice sleeps (its mixer slept with it).
        quiet = !tine && !reed && (b.levels_hold || asleep);
        if (!quiet && b.levels_hold) {
            x = signal_.data();
            done = PlaceHeld(k, b, models, pitch);
            if (done < frames) {
                dsp::MixTwo(tine ? tine + done : nullptr, b.tine_gain, reed ? reed + done : nullptr, b.reed_gain,
                            signal_.data() + done, frames - done);
            }
        } else if (!quiet) {
            // The levels glide: frame by frame.
            const float* tine_in = tine ? tine : kSilence;
            const float* reed_in = reed ? reed : kSilence;
            for (uint32_t j = 0; j < frames; ++j) {
                signal_[j] = tine_in[j] * level_at_[0][j] + reed_in[j] * level_at_[1][j];
            }
            x = signal_.data();
        }
    }
    if (done < frames && !(asleep && quiet)) PlaceRest(v, b, x, pitch, done, quiet);
    if (!quiet) filled_[1] = 1;
    // The savers' check of the voice: its signal over the whole block.
    if (savers_ && v.group && !asleep) time_saver_follow(v.group, x, static_cast<int32_t>(frames));
}

void VoiceSum::Sum(const Standing* standing, uint32_t n, uint32_t frames, int into, float* left,
                   float* right) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide_) {
        if (into == kIntoEmpty)
            SumWide<kIntoEmpty>(standing, n, left, right, frames);
        else if (into == kIntoEach)
            SumWide<kIntoEach>(standing, n, left, right, frames);
        else
            SumWide<kIntoAbove>(standing, n, left, right, frames);
        return;
    }
#endif
    // Voice by voice, as the wide sum gives them (which alone sums into the level above).
    for (uint32_t i = 0; i < n; ++i) {
        const Standing& s = standing[i];
        float* const sig = signal_.data();  // (scratch)
        if (i > 0 || into == kIntoEach)
            MixAndPlace<true, false>(s.in, s.gain, s.other, s.other_gain, nullptr, 0.0f, s.left, s.right, sig, left,
                                     right, frames);
        else
            MixAndPlace<false, false>(s.in, s.gain, s.other, s.other_gain, nullptr, 0.0f, s.left, s.right, sig, left,
                                      right, frames);
    }
}

}  // namespace qvn::electric_piano
