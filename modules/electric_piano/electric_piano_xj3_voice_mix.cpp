#include "modules/electric_piano/electric_piano_xj3_voice_mix.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <istream>

#include "modular/dsp/simd.h"
#include "modular/dsp/two_gain_mix.h"
#include "modular/fast_paths.h"
#include "modular/time_saver.h"
#include "modular/wires.h"
#include "modules/electric_piano/bank_voice.h"
#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

namespace {

constexpr uint32_t kGroup = 4;  // inputs of each mixer of the tree whose order the sums keep
constexpr uint32_t kSmallBlock = 32;

// What the follower of an awake voice with a known-silent signal reads: the
// zeros a silenced output holds.
alignas(16) constexpr float kSilence[kChunkFrames] = {};

// A voice's signal formed (and kept in `signal` for its time saver) and
// placed at the gains a and b in one pass while its pitch holds at `held`:
// the products Place gives there, stored into empty sums or added. The
// frames done; Place takes the block from the first four frames (or the
// first of the last few) in which the pitch moved.
// kCheck false: the pitch is known to hold over the whole block. kWhole
// false: only the first four frames of `signal` are kept.
template <bool kAdd, bool kCheck, bool kWhole = true>
inline __attribute__((always_inline)) uint32_t MixAndPlaceFor(const float* tine, float tine_gain, const float* reed,
                                                              float reed_gain, const float* pitch, float held, float a,
                                                              float b, float* signal, float* left, float* right,
                                                              uint32_t frames) noexcept {
    return dsp::ForEachMixed(
        tine, tine_gain, reed, reed_gain, frames,
        [=](uint32_t j, dsp::Float4 m) {
            if (kCheck && !dsp::AllEqual(dsp::Load4(pitch + j), held)) return false;
            if (kWhole || j == 0) dsp::Store4(signal + j, m);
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
            if (kWhole || j < 4) signal[j] = m;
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

template <bool kAdd, bool kCheck>
uint32_t MixAndPlace(const float* tine, float tine_gain, const float* reed, float reed_gain, const float* pitch,
                     float held, float a, float b, float* signal, float* left, float* right, uint32_t frames) noexcept {
    // Small host blocks: 32 frames, a known count.
    if (frames == kSmallBlock)
        return MixAndPlaceFor<kAdd, kCheck>(tine, tine_gain, reed, reed_gain, pitch, held, a, b, signal, left, right,
                                            kSmallBlock);
    return MixAndPlaceFor<kAdd, kCheck>(tine, tine_gain, reed, reed_gain, pitch, held, a, b, signal, left, right,
                                        frames);
}

// A model's samples: its buffer unless known silent (null).
inline const float* Model(const t_buffer_entry& in) noexcept {
    return buffer_entry_quiet(in) ? nullptr : in.buffer;
}

inline void Copy(const float* from, float* to, uint32_t frames) noexcept {
    std::memcpy(to, from, frames * sizeof(float));
}

inline void Add(const float* from, float* to, uint32_t frames) noexcept {
    uint32_t j = 0;
#pragma GCC unroll 8
    for (; j + 4 <= frames; j += 4) dsp::Store4(to + j, dsp::Load4(to + j) + dsp::Load4(from + j));
    for (; j < frames; ++j) to[j] += from[j];
}

}  // namespace

void VoiceMix::ReadPortCounts(std::istream& in, int& n_inputs, int& n_outputs) {
    long long voices = 0;
    n_outputs = 2;
    if (!(in >> voices) || voices < 1 || voices > kMaxVoices) {
        std::fprintf(stderr, "ERROR VoiceMix::ReadPortCounts: the voice count must be 1 to %d\n", kMaxVoices);
        n_inputs = -1;
        return;
    }
    n_inputs = static_cast<int>(kInputsPerVoice * voices);
}

void VoiceMix::Declare(std::istream& in) {
    long long words = 0;
    in >> words;  // the voice count again: the instance name follows it
    const uint32_t voices = static_cast<uint32_t>(host_module_->n_inputs / kInputsPerVoice);
    voices_.assign(voices, Voice{});
    hot_.assign(voices, Hot{});
    lifts_.assign(voices, 0);
    for (Voice& v : voices_) v.place.Init(sample_rate_);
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
            ++lifts_[k];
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
    spread_.InitSmooth(kSpreadId, 0.0f, kUnboundedParameter, 0.0f, CentiRate(sample_rate_), "spread");
    pan_.Init(kPanId, -1.0f, 1.0f, 0.0f, "pan", 22);
    level_[0].InitSmooth(kTineLevelId, 0.0f, kUnboundedParameter, 1.0f, CentiRate(sample_rate_), "tine_level");
    level_[1].InitSmooth(kReedLevelId, 0.0f, kUnboundedParameter, 1.0f, CentiRate(sample_rate_), "reed_level");
    model_.Init(kModelId, -1.0f, 1.0f, static_cast<float>(kBothModels), "model");
    switcher_.Init(static_cast<float>(sample_rate_));
    RegisterParameter(&spread_, 0);
    RegisterParameter(&pan_, 0);
    RegisterParameter(&level_[0], 0);
    RegisterParameter(&level_[1], 0);
    RegisterParameter(&model_, 0);
}

void VoiceMix::FindGroups() noexcept {
    all_in_savers_ = savers_ != nullptr;
    for (size_t k = 0; k < voices_.size(); ++k) {
        time_saver_group* group = nullptr;
        hot_[k].group = kNoGroup;
        if (shared_) {
            // A bank's voice k sleeps with the set's group k, which the keyboard wakes for it.
            if (savers_ && k < static_cast<size_t>(savers_->group_count)) {
                group = &savers_->groups[k];
                hot_[k].group = static_cast<uint32_t>(k);
            }
        } else {
            const t_module* source = module_input_source(host_module_, static_cast<int32_t>(kInputsPerVoice * k + 1));
            group = source ? source->time_saver : nullptr;
            for (int32_t i = 0; savers_ && group && i < savers_->group_count; ++i) {
                if (&savers_->groups[i] == group) hot_[k].group = static_cast<uint32_t>(i);
            }
        }
        voices_[k].group = group;
        all_in_savers_ = all_in_savers_ && group && group->parent == savers_;
    }
}

void VoiceMix::OwnVoices(BankVoice* voices, BankShared* shared) noexcept {
    shared_ = shared;
    for (size_t k = 0; k < hot_.size(); ++k) hot_[k].voice = voices + k;
}

int VoiceMix::Notify(const char* text) {
    // The graph is wired: each voice sleeps with the module that feeds it (a
    // bank's voice k with the savers' group k).
    if (text && std::strcmp(text, "synth_created") == 0) FindGroups();
    return 0;
}

int VoiceMix::Accepts(int kind) { return kind == ATTACH_POLY_TIME_SAVERS ? 1 : 0; }

bool VoiceMix::Attach(int kind, AttachArguments& args) {
    if (kind != ATTACH_POLY_TIME_SAVERS) return false;
    savers_ = args.Next<time_saver_set>();
    FindGroups();
    return true;
}

void VoiceMix::ParameterChanged(int param_id, int cause) {
    if (param_id == kModelId) {
        const float value = model_.GetInternalValue();
        const int model = value < 0.0f ? kBothModels : (std::trunc(value) > 0.0f ? 1 : 0);
        if (model == requested_model_) return;
        requested_model_ = model;
        const bool silent = all_in_savers_ && savers_->active_count == 0;
        // The model switched to starts from rest: its kernels hear a key held
        // now only once it comes up (a switch strikes no note).
        if (model != kBothModels && active_model_ != kBothModels && model != active_model_) WaitForReleases(model);
        if (cause == PARAM_CHANGED_REGISTERED || silent || model == kBothModels || active_model_ == kBothModels) {
            Exchange();
            ClearModel();
            switcher_.Settle();
        } else if (active_model_ != model) {
            switcher_.Switch();  // fade out, then the exchange
        } else {
            switcher_.Settle();  // asked back during the fade-out
        }
        ForgetSteady();
        return;
    }
    if (cause == PARAM_CHANGED_REGISTERED || param_id != kPanId) return;
    const float pan = pan_.InternalValue();
    for (size_t k = 0; k < voices_.size(); ++k) {
        StereoPlacement& place = voices_[k].place;
        place.Aim(place.last_modulation + pan, 1.0f);
        if (cause != PARAM_CHANGED_MESSAGE || Asleep(voices_[k])) place.Snap();
    }
    ForgetSteady();
}

// The model asked for plays from now; the voices of the one that played are
// cleared (as the pick-up's memory is at its exchange), so they start from
// rest when it plays again.
void VoiceMix::Exchange() noexcept {
    const int old = active_model_;
    active_model_ = requested_model_;
    // Cleared once the block they sound in to the exchange is rendered.
    if (old != kBothModels && old != active_model_) cleared_model_ = old;
}

void VoiceMix::WaitForReleases(int model) noexcept {
    for (Hot& h : hot_)
        if (h.voice) h.voice->waits_for_release[model] = true;
}

void VoiceMix::ClearModel() noexcept {
    if (cleared_model_ == kBothModels) return;
    for (size_t k = 0; k < hot_.size(); ++k) {
        if (BankVoice* voice = hot_[k].voice) {
            voice->models[cleared_model_].Reset();
        } else {
            // A mix clears the module that feeds the model's input.
            const int32_t port = static_cast<int32_t>(kInputsPerVoice * k) + cleared_model_ + 1;
            if (t_module* source = module_input_source(host_module_, port); source && source->reset)
                source->reset(source);
        }
    }
    cleared_model_ = kBothModels;
}

void VoiceMix::StepModels(uint32_t frames) noexcept {
    for (uint32_t j = 0; j < frames; ++j) {
        const float share = switcher_.Tick();
        level_at_[0][j] *= active_model_ == 0 ? share : active_model_ == 1 ? 0.0f : 1.0f;
        level_at_[1][j] *= active_model_ == 1 ? share : active_model_ == 0 ? 0.0f : 1.0f;
        if (requested_model_ != active_model_ && switcher_.FadedOut()) {
            Exchange();
            switcher_.FadeIn();
        }
    }
}

void VoiceMix::Reset() {
    StandardModule::Reset();
    for (Voice& v : voices_) v.place.Snap();
    ForgetSteady();
}

void VoiceMix::ForgetSteady() noexcept {
    for (Hot& h : hot_) h.signal = nullptr;
}

void VoiceMix::Process(uint32_t frames) {
    // The synth hands a record at most a chunk, the length of its buffers.
    Render(std::min(frames, static_cast<uint32_t>(kChunkFrames)));
}

inline __attribute__((always_inline)) void VoiceMix::Lift(int level, uint32_t frames) noexcept {
    if (!filled_[level]) return;
    const size_t up = static_cast<size_t>(level) + 1;
    if (filled_[up]) {
        Add(left_[level], left_[up], frames);
        Add(right_[level], right_[up], frames);
    } else {
        Copy(left_[level], left_[up], frames);
        Copy(right_[level], right_[up], frames);
        filled_[up] = 1;
    }
    filled_[level] = 0;
}

bool VoiceMix::StepSpread(uint32_t frames) noexcept {
    // While the spread glides its ramp steps once a frame, whether or not a
    // voice sounds; spread_at_ takes every frame's value.
    t_smooth_var& spread = spread_.ramp;
    if (spread.remaining <= 0) return true;
    for (uint32_t j = 0; j < frames; ++j) {
        spread_at_[j] = spread.current;
        spread.Advance();
    }
    return false;
}

bool VoiceMix::StepLevels(uint32_t frames) noexcept {
    // The levels of every frame, stepped as the spread is, with the models'
    // shares while the model switch fades. Both models of a voice run while
    // the switch goes on; otherwise only the one that plays.
    t_smooth_var& tine_level = level_[0].ramp;
    t_smooth_var& reed_level = level_[1].ramp;
    const bool models_hold = ModelsHold();
    for (int m = 0; m < 2; ++m)
        runs_[m] = active_model_ == kBothModels || active_model_ == m || requested_model_ == m;
    const bool levels_hold = tine_level.remaining <= 0 && reed_level.remaining <= 0 && models_hold;
    if (levels_hold) return true;
    for (uint32_t j = 0; j < frames; ++j) {
        level_at_[0][j] = tine_level.current;
        level_at_[1][j] = reed_level.current;
        tine_level.Advance();
        reed_level.Advance();
    }
    if (!models_hold) {
        StepModels(frames);
    } else if (active_model_ != kBothModels) {
        std::fill(level_at_[1 - active_model_].begin(), level_at_[1 - active_model_].begin() + frames, 0.0f);
    }
    return false;
}

void VoiceMix::ForgetWhatMoved(uint32_t frames, float spread, float pan) noexcept {
    if (host_module_->table_builds != held_builds_) {
        // Signals seen before a new table may be gone: nothing is known.
        held_builds_ = host_module_->table_builds;
        for (Voice& v : voices_) v.held_frames = 0;
        for (Hot& h : hot_) {
            if (h.voice) h.voice->seen[0].counted = h.voice->seen[1].counted = false;
        }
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

void VoiceMix::RenderEvery(const Block& b) noexcept {
    const uint32_t voices = static_cast<uint32_t>(voices_.size());
    for (uint32_t k = 0; k < voices; ++k) {
        const t_buffer_entry* in = b.ports + kInputsPerVoice * k;
        RenderVoice(k, b, Run(hot_[k], in, b.frames, Asleep(voices_[k])));
        for (int level = 1; level <= static_cast<int>(lifts_[k]); ++level) Lift(level, b.frames);
    }
}

void VoiceMix::Render(uint32_t frames) noexcept {
    float* out_left = GetOutput(1);
    float* out_right = GetOutput(2);
    if (!out_left || !out_right) return;
    const int top = static_cast<int>(counts_.size()) - 1;
    left_[top] = out_left;
    right_[top] = out_right;
    std::fill(filled_.begin(), filled_.end(), uint8_t{0});

    const float held_spread = spread_.ramp.current;
    const bool spread_holds = StepSpread(frames);
    const bool levels_hold = StepLevels(frames);
    if (all_in_savers_ && savers_->active_count == 0) {
        Silence();
        ClearModel();
        return;
    }
    const float pan = pan_.InternalValue();
    ForgetWhatMoved(frames, held_spread, pan);
    pedal_ = shared_ && shared_->pedal.Down();
    // The voices' ports, three a voice (the outputs were found, so the table is there).
    const Block b{frames,
                  spread_holds,
                  levels_hold,
                  held_spread,
                  pan,
                  level_[0].ramp.current * ModelShare(0),
                  level_[1].ramp.current * ModelShare(1),
                  host_module_->buffer_table};
    // The lean route for voices that held still (a fast path), or every case.
    if (spread_holds && levels_hold && savers_ && qvn::FastPaths()) {
        if (frames == kSmallBlock)
            RenderSteady<kSmallBlock>(b);
        else
            RenderSteady<0>(b);
    } else {
        RenderEvery(b);
    }

    if (filled_[top]) {
        module_output_written(host_module_, 1);
        module_output_written(host_module_, 2);
    } else {
        Silence();
    }
    ClearModel();
}

inline const float* VoiceMix::RunKernel(BankVoice& voice, int model, const t_buffer_entry* in, uint32_t frames,
                                        bool pedal) noexcept {
    TineReedVoice& kernel = voice.models[model];
    if (!kernel.IsOn()) return nullptr;
    const float* const pitch = in[1].buffer;
    if (voice.waits_for_release[model]) [[unlikely]] {
        // Switched to under a held key: the kernel hears the gate from the
        // key's release on, so the held note is not struck.
        const float* const keys = in[0].buffer;
        float* const gate = shared_->gate;
        const auto up = static_cast<uint32_t>(GateSteadyFor(keys, frames, true));
        std::fill(gate, gate + up, 0.0f);
        std::copy(keys + up, keys + frames, gate + up);
        voice.waits_for_release[model] = up == frames;
        voice.seen[model].counted = false;
        kernel.SetSustain(pedal);
        return kernel.ProcessInPlace(gate, pitch, in[2].buffer, shared_->scratch[model], frames);
    }
    const float* const gate = in[0].buffer;
    // Gate and pitch as at the kernel's last served block whose checks
    // passed, told by the keyboard's write counts: not looked at again (a
    // fast path).
    const t_signal* const gate_signal = in[0].signal;
    const t_signal* const pitch_signal = in[1].signal;
    const bool counted = gate_signal && pitch_signal && gate_signal->counted && pitch_signal->counted &&
                         gate_signal->buffer == gate && pitch_signal->buffer == pitch;
    BankVoice::Seen& seen = voice.seen[model];
    const bool as_before = counted && seen.counted && gate_signal->writes == seen.gate_writes &&
                           pitch_signal->writes == seen.pitch_writes && qvn::FastPaths();
    if (const float* served = kernel.ServeInPlace(gate, pitch, frames, as_before)) {
        if (!as_before) {
            seen.counted = counted;
            if (counted) {
                seen.gate_writes = gate_signal->writes;
                seen.pitch_writes = pitch_signal->writes;
            }
        }
        return served;
    }
    kernel.SetSustain(pedal);
    return kernel.ProcessInPlace(gate, pitch, in[2].buffer, shared_->scratch[model], frames);
}

inline VoiceMix::Samples VoiceMix::Run(const Hot& h, const t_buffer_entry* in, uint32_t frames,
                                       bool asleep) noexcept {
    if (!h.voice) return {runs_[0] ? Model(in[0]) : nullptr, runs_[1] ? Model(in[1]) : nullptr};
    if (asleep) return {nullptr, nullptr};
    return {runs_[0] ? RunKernel(*h.voice, 0, in, frames, pedal_) : nullptr,
            runs_[1] ? RunKernel(*h.voice, 1, in, frames, pedal_) : nullptr};
}

template <uint32_t kFrames>
void VoiceMix::RenderSteady(const Block& b) noexcept {
    const uint32_t frames = kFrames ? kFrames : b.frames;
    const uint32_t voices = static_cast<uint32_t>(voices_.size());
    const Hot* const hot = hot_.data();
    const uint8_t* const lifts = lifts_.data();
    const t_buffer_entry* in = b.ports;
    time_saver_group* const groups = savers_->groups;
    bool filled = false;  // level 1's unfinished group has had a voice (filled_[1])
    for (uint32_t k = 0; k < voices; ++k, in += kInputsPerVoice) {
        const Hot& h = hot[k];
        if (h.group == kNoGroup) {
            filled_[1] = filled;
            RenderVoice(k, b, Run(h, in, frames, Asleep(voices_[k])));
            filled = filled_[1];
        } else if (groups[h.group].active) {
            // (Asleep: its records did not run, and it adds nothing.)
            filled = PlaceAsItStood<kFrames>(k, b, in, groups + h.group, filled);
        }
        if (const int n = lifts[k]) {
            filled_[1] = filled;
            for (int level = 1; level <= n; ++level) Lift(level, frames);
            filled = false;
        }
    }
    filled_[1] = filled;
}

template <uint32_t kFrames>
inline bool VoiceMix::PlaceAsItStood(uint32_t k, const Block& b, const t_buffer_entry* in, time_saver_group* group,
                                     bool filled) noexcept {
    const uint32_t frames = kFrames ? kFrames : b.frames;
    const Hot& h = hot_[k];
    // Held still in its last block and still may: placed as it was. A kept
    // signal is the one its entry names (the table was not built again
    // since), and counted.
    const t_signal* const pitch_signal = h.signal;
    const Samples x = Run(h, in, frames, false);
    const float* const tine = x.tine;
    const float* const reed = x.reed;
    if (!pitch_signal || pitch_signal->writes != h.writes || (!tine && !reed)) {
        filled_[1] = filled;
        RenderVoice(k, b, x);
        return filled_[1];
    }
    // At a known count of frames the walk is unrolled and keeps only the
    // first frames of the signal, all the follower reads of a sounding
    // voice; it forms the rest again when it wants more.
    constexpr bool kWhole = kFrames == 0;
    float* const sig = signal_.data();
    if (filled)
        MixAndPlaceFor<true, false, kWhole>(tine, b.tine_gain, reed, b.reed_gain, nullptr, 0.0f, h.left, h.right, sig,
                                            left_[1], right_[1], frames);
    else
        MixAndPlaceFor<false, false, kWhole>(tine, b.tine_gain, reed, b.reed_gain, nullptr, 0.0f, h.left, h.right,
                                             sig, left_[1], right_[1], frames);
    if (!time_saver_follow_first(group, sig[0])) {
        if (!kWhole) dsp::MixTwo(tine, b.tine_gain, reed, b.reed_gain, sig, frames);
        time_saver_follow_all(group, sig, static_cast<int32_t>(frames));
    }
    return true;
}

uint32_t VoiceMix::PlaceHeld(uint32_t k, const Block& b, const Samples& models, const float* pitch) noexcept {
    const uint32_t frames = b.frames;
    Voice& v = voices_[k];
    Hot& hot = hot_[k];
    const t_buffer_entry& pitch_in = b.ports[kInputsPerVoice * k + PitchPort()];
    const bool add = filled_[1];  // the voice's group has a sum to add to
    // The pitch held over this very stretch of an unchanged buffer.
    const t_signal* const pitch_signal = pitch_in.signal;
    const bool held_before = qvn::FastPaths() && v.held_frames == frames && pitch_signal &&
                             pitch_signal == v.pitch_signal && pitch_signal->counted &&
                             pitch_signal->writes == v.pitch_writes;
    // Most blocks: a held key at steady levels and width.
    const float held = held_before ? v.held_pitch : pitch[0];
    uint32_t done = 0;
    bool holds = false;  // what the voice knows of its pitch holds for the next block
    if (b.spread_holds && v.place.Steady(held, b.held_spread, b.pan, 1.0f)) {
        const float a = v.place.left.current, g = v.place.right.current;
        const float *tine = models.tine, *reed = models.reed;
        const float tg = b.tine_gain, rg = b.reed_gain;
        float* const l = left_[1];
        float* const r = right_[1];
        float* const sig = signal_.data();
        if (held_before)
            done = add ? MixAndPlace<true, false>(tine, tg, reed, rg, pitch, held, a, g, sig, l, r, frames)
                       : MixAndPlace<false, false>(tine, tg, reed, rg, pitch, held, a, g, sig, l, r, frames);
        else
            done = add ? MixAndPlace<true, true>(tine, tg, reed, rg, pitch, held, a, g, sig, l, r, frames)
                       : MixAndPlace<false, true>(tine, tg, reed, rg, pitch, held, a, g, sig, l, r, frames);
        if (done > 0) v.place.last_modulation = held * b.held_spread;
        // Held before and now: what the voice knows stands as it is.
        holds = done == frames && held_before;
        if (done == frames && !held_before && pitch_signal && pitch_signal->buffer == pitch_in.buffer) {
            v.pitch_signal = pitch_signal;
            v.pitch_writes = pitch_signal->writes;
            v.held_pitch = held;
            v.held_frames = frames;
            holds = true;
        }
        // Placed whole at the gains it stood at: the next block, at the same
        // spread, pan and pitch, stands there too (kept for a counted pitch).
        if (holds && v.pitch_signal->counted) {
            hot.signal = v.pitch_signal;
            hot.writes = v.pitch_writes;
            hot.left = a;
            hot.right = g;
        }
    }
    if (!holds) v.held_frames = 0;
    return done;
}

void VoiceMix::PlaceRest(Voice& v, const Block& b, const float* x, const float* pitch, uint32_t done,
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

__attribute__((noinline)) void VoiceMix::RenderVoice(uint32_t k, const Block& b, const Samples& models) noexcept {
    const uint32_t frames = b.frames;
    Voice& v = voices_[k];
    hot_[k].signal = nullptr;  // known again below only if it holds still
    const float* pitch = b.Pitch(k, PitchPort());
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

void VoiceMix::Silence() noexcept {
    // Said once: the buffers are zeroed only when they were not.
    module_silence_output(host_module_, 1);
    module_silence_output(host_module_, 2);
}

}  // namespace qvn::electric_piano

t_module* create_electric_piano_xj3_voice_mix(const char* construction) {
    return create_standard_module_ports_from_text<qvn::electric_piano::VoiceMix>(
        construction, qvn::electric_piano::VoiceMix::kTypeKey);
}
