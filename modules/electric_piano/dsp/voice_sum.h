#pragma once
// Every voice of an electric piano mixed, placed in the stereo field and
// summed, with the CPU time savers watching each voice: the part the voice
// mix and the voice bank records (electric_piano_xj3_voice_mix.h,
// electric_piano_xj3_voice_bank.h) are built on. It has no record and no
// ports: a record hands it each chunk's shared values (Block), each voice's
// pitch signal and, through a callable, each voice's two models' samples.
//
// A voice's signal is tine x tine gain + reed x reed gain, formed as the
// two-input mixer forms it: a known-silent model (null) is not read. Voice
// k's balance is its pitch times the spread plus the pan, and each voice is
// placed as the stereo amp places its pair (stereo_placement.h: the balance
// law and its 2 ms segments). The sums add the voices in fours, those sums
// again in fours and so on: the order a tree of four-input mixers adds them in.
//
// Each voice sleeps with the time-saver group its record names (FindGroups).
// A sleeping voice costs a check: its placement stays where it was, and a
// new pan puts it where it aims at once. Given the savers, the part feeds
// each awake voice's signal to its group's follower once a block, as an
// analyzer watching the signal would, and while every group sleeps the
// record skips the walk (AllAsleep). Without them a voice counts as asleep
// only while its signal is also known silent. An awake voice with a
// known-silent signal adds nothing; its placement still follows its balance.
//
// A voice that held still in its last block (steady gains, a counted pitch
// signal whose count stands, the same spread, pan and block length) stands:
// it is placed at its last gains, read from the first cache line of its
// entry (a fast path, docs/architecture.md "Fast paths"). The standing
// voices of a group of four are placed together, their products summed in
// registers (with the wider vector units where the processor has them) and,
// where every sounding voice of the group stands, added straight to the
// level above: the same products and sums in the same order.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "modular/chunk.h"
#include "modular/dsp/simd.h"
#include "modular/dsp/two_gain_mix.h"
#include "modular/fast_paths.h"
#include "modular/time_saver.h"
#include "modular/wires.h"
#include "modules/electric_piano/dsp/stereo_placement.h"
#include "modules/electric_piano/dsp/wide_units.h"
#include "parameters/smooth_var.h"

namespace qvn::electric_piano {

namespace voice_sum_detail {

inline void Copy(const float* from, float* to, uint32_t frames) noexcept {
    std::memcpy(to, from, frames * sizeof(float));
}

inline void Add(const float* from, float* to, uint32_t frames) noexcept {
    uint32_t j = 0;
#pragma GCC unroll 8
    for (; j + 4 <= frames; j += 4) dsp::Store4(to + j, dsp::Load4(to + j) + dsp::Load4(from + j));
    for (; j < frames; ++j) to[j] += from[j];
}

}  // namespace voice_sum_detail

class VoiceSum {
public:
    // Inputs of each mixer of the tree whose order the sums keep. The
    // voices are summed a group of four at a time: a voice's samples are
    // read up to the end of its group's turn, so voice k's must not be
    // where voice k + 1, k + 2 or k + 3 puts its own.
    static constexpr uint32_t kGroup = 4;

    // A voice's two models' samples this block (null: known silent).
    struct Samples {
        const float* tine;
        const float* reed;
    };
    // The block's values every voice shares.
    struct Block {
        uint32_t frames;
        bool spread_holds;  // the spread holds at held_spread (else SpreadAt has every frame's)
        bool levels_hold;   // the gains hold (else LevelAt has every frame's)
        float held_spread;
        float pan;
        float tine_gain;
        float reed_gain;
        // Voice k's pitch (octaves from middle C) is pitches[stride * k].
        const t_buffer_entry* pitches;
        uint32_t stride;
        const t_buffer_entry& PitchOf(uint32_t k) const noexcept { return pitches[stride * k]; }
    };

    // A voice that stands where it stood in its last block: its signal as
    // the mix forms it, in x gain + other x other_gain (null other: a model
    // known silent, whose product is other_gain), and its gains.
    struct Standing {
        const float* in;
        const float* other;
        float gain;
        float other_gain;
        float left;
        float right;
        // Frame j of the signal.
        float At(uint32_t j) const noexcept {
            const float x = in[j] * gain;
            return other ? x + other[j] * other_gain : x + other_gain;
        }
    };
    // How standing voices' products reach a sum: an empty sum (the first
    // voice's products stored, the others' added), a sum that has voices
    // (each voice's products added to it in turn), or the sum a level up
    // (the voices summed as into an empty sum, which is then added there:
    // a lift; with the wide units only).
    static constexpr int kIntoEmpty = 0, kIntoEach = 1, kIntoAbove = 2;
    // `voices` voices at rest, gains 1, no groups.
    void Init(int sample_rate, uint32_t voices);
    uint32_t VoiceCount() const noexcept { return static_cast<uint32_t>(voices_.size()); }

    // The savers that watch the voices (null: none) and each voice's group,
    // `group_of(k)` (null: it never sleeps).
    template <class GroupOf>
    void FindGroups(time_saver_set* savers, GroupOf&& group_of) noexcept {
        savers_ = savers;
        all_in_savers_ = savers != nullptr;
        for (uint32_t k = 0; k < VoiceCount(); ++k) {
            time_saver_group* const group = group_of(k);
            Voice& v = voices_[k];
            v.group = group;
            v.watched = nullptr;
            for (int32_t i = 0; savers && group && i < savers->group_count; ++i) {
                if (&savers->groups[i] == group) v.watched = group;
            }
            all_in_savers_ = all_in_savers_ && group && group->parent == savers;
        }
    }
    time_saver_set* Savers() const noexcept { return savers_; }
    bool Asleep(uint32_t k) const noexcept { return Asleep(voices_[k]); }
    // Every voice sleeps with a group of the savers, and every group sleeps.
    bool AllAsleep() const noexcept { return all_in_savers_ && savers_->active_count == 0; }

    // A new pan: every voice aims at it; a sleeping voice (or every voice,
    // `snap`) is put there at once.
    void AimAt(float pan, bool snap) noexcept;
    // Every voice put where it aims.
    void Snap() noexcept;
    // Every voice's placement may have moved: nothing is known to hold still.
    void ForgetSteady() noexcept;

    // A chunk's steps. Begin: the outputs the top of the tree sums into.
    void Begin(float* out_left, float* out_right) noexcept;
    // The spread's ramp stepped once a frame while it glides (whether or
    // not a voice sounds), SpreadAt taking every frame's value: whether it holds.
    bool StepSpread(t_smooth_var& spread, uint32_t frames) noexcept;
    // The gains of every frame while they glide, model by model (0 tine, 1 reed).
    float* LevelAt(int model) noexcept { return level_at_[static_cast<size_t>(model)].data(); }
    // What the voices knew of a steady placement forgotten where it moved:
    // the spread, pan and frames differ from the last block's, or the
    // record's buffer table was built again (`table_builds`).
    void ForgetWhatMoved(uint32_t frames, float spread, float pan, uint32_t table_builds) noexcept;
    // Every voice mixed, placed and summed; `models(k, asleep)` gives voice
    // k's Samples in its turn (a bank renders its kernels there). Whether
    // anything was summed (else the outputs were not written).
    template <class Models>
    bool Render(const Block& b, Models&& models) noexcept {
        // The lean route for voices that held still (a fast path), or every case.
        if (b.spread_holds && b.levels_hold && savers_ && qvn::FastPaths()) {
            wide_ = UseWideUnits();
            RenderSteady(b, models);
        } else {
            RenderEvery(b, models);
        }
        return filled_.back() != 0;
    }

private:
    // A voice. The first cache line holds what a block of a voice that
    // holds still needs, read in order over the voices; the rest follows.
    struct alignas(64) Voice {
        // The voice's last block was placed at steady gains (left, right)
        // with its pitch held in the counted signal `signal` (its entry's
        // buffer its own) at `writes` over the frames of that block, at
        // the spread and pan of steady_spread_ and steady_pan_ (null:
        // nothing known). Cleared whenever the placement may move or the
        // table is built again: while it stands and the pitch signal is
        // unchanged the next block is the same products.
        const t_signal* signal = nullptr;
        time_saver_group* watched = nullptr;  // its group, when it is one of savers_'s
        uint32_t writes = 0;
        float left = 0.0f;
        float right = 0.0f;
        uint8_t lifts = 0;  // levels of the tree whose groups the voice finishes
        StereoPlacement place;
        time_saver_group* group = nullptr;  // the group it sleeps with
    };
    static bool Asleep(const Voice& v) noexcept { return v.group && !v.group->active; }
    template <class Models>
    void RenderEvery(const Block& b, Models& models) noexcept {
        const uint32_t voices = VoiceCount();
        for (uint32_t k = 0; k < voices; ++k) {
            const Voice& v = voices_[k];
            RenderVoice(k, b, models(k, Asleep(v)));
            for (int level = 1; level <= static_cast<int>(v.lifts); ++level) Lift(level, b.frames);
        }
    }
    // Every voice's block at steady levels and width, the savers watching.
    // A voice that held still in its last block and still may stands: it is
    // placed as it stood once its group's turn ends (a fast path), with the
    // group's other standing voices. Each voice's models run and its savers'
    // check comes in its turn, in the order of the voices.
    template <class Models>
    void RenderSteady(const Block& b, Models& models) noexcept {
        const uint32_t frames = b.frames;
        const uint32_t voices = VoiceCount();
        const Voice* const all = voices_.data();
        const float tine_gain = b.tine_gain, reed_gain = b.reed_gain;
        // A model known silent adds zero times its gain.
        const float tine_silent = 0.0f * tine_gain, reed_silent = 0.0f * reed_gain;
        Standing standing[kGroup];
        uint32_t n = 0;  // standing voices of the group not yet summed
        for (uint32_t k = 0; k < voices; ++k) {
            const Voice& v = all[k];
            time_saver_group* const group = v.watched;
            if (!group) {
                SumStanding(standing, n, frames);
                n = 0;
                RenderVoice(k, b, models(k, Asleep(v)));
            } else if (group->active) {
                // (Asleep: its records did not run, and it adds nothing.)
                const Samples x = models(k, false);
                // Held still in its last block and still may: a kept signal
                // is the one its entry names (the table was not built again
                // since), and counted.
                if (v.signal && v.signal->writes == v.writes && (x.tine || x.reed)) {
                    Standing& s = standing[n++];
                    if (x.tine)
                        s = {x.tine, x.reed, tine_gain, x.reed ? reed_gain : reed_silent, v.left, v.right};
                    else
                        s = {x.reed, nullptr, reed_gain, tine_silent, v.left, v.right};
                    Follow(group, s, frames);
                } else {
                    SumStanding(standing, n, frames);
                    n = 0;
                    RenderVoice(k, b, x);
                }
            }
            if (const int lifts = v.lifts) {
                FinishGroup(standing, n, frames, lifts);
                n = 0;
            }
        }
        SumStanding(standing, n, frames);  // (four voices or fewer: no group is lifted)
    }
    // The savers' check of a standing voice: its signal's first frame, and
    // the whole signal only when that one does not decide.
    inline __attribute__((always_inline)) void Follow(time_saver_group* group, const Standing& s,
                                                      uint32_t frames) noexcept {
        if (time_saver_follow_first(group, s.At(0))) return;
        dsp::MixTwo(s.in, s.gain, s.other, s.other_gain, signal_.data(), frames);
        time_saver_follow_all(group, signal_.data(), static_cast<int32_t>(frames));
    }
    // The standing voices (n) placed and added to their group's sum, in
    // their order.
    void SumStanding(const Standing* standing, uint32_t n, uint32_t frames) noexcept {
        if (n == 0) return;
        Sum(standing, n, frames, filled_[1] ? kIntoEach : kIntoEmpty, left_[1], right_[1]);
        filled_[1] = 1;
    }
    // The group's last standing voices summed, and the group lifted as its
    // last voice finishes groups of the levels above (lifts).
    inline __attribute__((always_inline)) void FinishGroup(const Standing* standing, uint32_t n, uint32_t frames,
                                                           int lifts) noexcept {
        int level = 1;
        if (n > 0 && !filled_[1] && wide_) {
            // Every sounding voice of the group stands: its sum goes up a
            // level from the registers.
            Sum(standing, n, frames, filled_[2] ? kIntoAbove : kIntoEmpty, left_[2], right_[2]);
            filled_[2] = 1;
            level = 2;
        } else {
            SumStanding(standing, n, frames);
        }
        for (; level <= lifts; ++level) Lift(level, frames);
    }
    // The standing voices' products summed into (left, right).
    void Sum(const Standing* standing, uint32_t n, uint32_t frames, int into, float* left, float* right) noexcept;
    // Voice k's block by every case (a voice not known to hold still).
    void RenderVoice(uint32_t k, const Block& b, const Samples& models) noexcept;
    // Its steps: mixed and placed at once while the pitch holds at steady
    // levels and width (the frames done), and the rest placed frame by frame.
    uint32_t PlaceHeld(uint32_t k, const Block& b, const Samples& models, const float* pitch) noexcept;
    void PlaceRest(Voice& v, const Block& b, const float* x, const float* pitch, uint32_t done, bool quiet) noexcept;
    // Adds (or, into an empty sum, copies) a finished group's sum one level up.
    inline __attribute__((always_inline)) void Lift(int level, uint32_t frames) noexcept {
        if (!filled_[level]) return;
        const size_t up = static_cast<size_t>(level) + 1;
        if (filled_[up]) {
            voice_sum_detail::Add(left_[level], left_[up], frames);
            voice_sum_detail::Add(right_[level], right_[up], frames);
        } else {
            voice_sum_detail::Copy(left_[level], left_[up], frames);
            voice_sum_detail::Copy(right_[level], right_[up], frames);
            filled_[up] = 1;
        }
        filled_[level] = 0;
    }

    std::vector<Voice> voices_;
    // The spread, pan and block frames the voices' steady states hold at.
    float steady_spread_ = 0.0f;
    float steady_pan_ = 0.0f;
    uint32_t steady_frames_ = 0;
    uint32_t held_builds_ = 0;  // the table the voices' steady states were seen in
    time_saver_set* savers_ = nullptr;
    bool wide_ = false;  // this block's sums may take the wider vector units (Sum)
    bool all_in_savers_ = false;  // every voice sleeps with a group of savers_
    // Items per level of the tree (the voices first); the last level has one.
    std::vector<uint32_t> counts_;
    // Left and right sums of the unfinished group of every level below the
    // top (the top sums straight into the outputs).
    std::vector<float> sums_;
    std::vector<float*> left_;
    std::vector<float*> right_;
    std::vector<uint8_t> filled_;  // per level: its unfinished group has had a voice
    std::array<float, kChunkFrames> spread_at_{};
    std::array<float, kChunkFrames> balance_{};
    std::array<std::array<float, kChunkFrames>, 2> level_at_{};  // the levels of every frame while they glide
    std::array<float, kChunkFrames> signal_{};  // the voice being placed
};

}  // namespace qvn::electric_piano
