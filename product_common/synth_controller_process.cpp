// Block processing of the synth controller: runs on the host's audio thread
// once per slice of at most 512 frames. A realtime block takes no lock,
// allocates nothing and prints nothing: warnings are raised as flags and
// printed by the control side.
#include <algorithm>
#include <cmath>

#include "modular/audio_thread.h"
#include "modular/dsp/simd.h"
#include "platform/denormals.h"
#include "product_common/midi_link_map.h"
#include "product_common/multi_parameter_storage.h"
#include "product_common/parameter_controller.h"
#include "product_common/synth_controller.h"

// ---- meters -------------------------------------------------------------------------

void QvnSynthController::InitMeters(float rate) {
    inputMeter_.Init(rate);
    outputMeter_.Init(rate);
    for (int direction = 0; direction < 2; ++direction) {
        legacyFollowers_[direction * 4 + 0].Init(rate, 0.01f);
        legacyFollowers_[direction * 4 + 1].Init(rate, 0.01f);
        legacyFollowers_[direction * 4 + 2].Init(rate, 4.0f);
        legacyFollowers_[direction * 4 + 3].Init(rate, 4.0f);
    }
}

void QvnSynthController::MeterBlock(bool input, float** channels, size_t frames) {
    const int levelSlot = input ? DSPAtomicSlots::kInputLevelLeft : DSPAtomicSlots::kOutputLevelLeft;
    const int slowSlot = input ? DSPAtomicSlots::kInputSlowLeft : DSPAtomicSlots::kOutputSlowLeft;
    const int overSlot = input ? DSPAtomicSlots::kInputOverLeft : DSPAtomicSlots::kOutputOverLeft;
    const bool legacy = legacyMeter_.load(std::memory_order_relaxed);
    StereoLevelMeter& meter = input ? inputMeter_ : outputMeter_;
    if (!legacy) meter.ProcessBoth(channels[0], channels[1], frames, false);
    for (int c = 0; c < 2; ++c) {
        const float* x = channels[c];
        if (legacy) {
            RmsFollower* f = &legacyFollowers_[input ? 0 : 4];
            float power = 0.0f, peak = 0.0f, slow = 0.0f, slowPeak = 0.0f;
            f[c].Process(x, frames, power, peak);
            f[2 + c].Process(x, frames, slow, slowPeak);
            slots_.Store(levelSlot + c, power);
            if (peak > slots_.Load(overSlot + c)) slots_.Store(overSlot + c, peak);
            slots_.Store(slowSlot + c, slow);
        } else {
            slots_.StoreLevelSource(levelSlot + c, meter.channel[c].meanSquare);
            slots_.Store(slowSlot + c, 0.0f);
            if (meter.over[c] && slots_.Load(overSlot + c) < 1.0f) slots_.Store(overSlot + c, 1.0f);
        }
    }
}

namespace {

using qvn::dsp::Float4;
using qvn::dsp::Int4;

// True when a lane of the mask is set.
inline bool AnyLane(Int4 mask) {
#if defined(__SSE__)
    return _mm_movemask_ps(reinterpret_cast<__m128>(mask)) != 0;
#else
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}

// True when every lane of the mask is set.
inline bool AllLanes(Int4 mask) {
#if defined(__SSE__)
    return _mm_movemask_ps(reinterpret_cast<__m128>(mask)) == 0xF;
#else
    return (mask[0] & mask[1] & mask[2] & mask[3]) != 0;
#endif
}

// Meets the straight part at +-0.7 with slope 1 and tends to +-1. The
// threshold compares as a float: no float lies between 0.7f and 0.7.
inline float SoftClip(float v) {
    if (v > 0.7f) {
        const float d = 1.1111112f * v + 0.22222221f;
        return 1.0f - 0.3f / (d * d * d);
    }
    if (v < -0.7f) {
        const float d = 1.1111112f * v - 0.22222221f;
        return -1.0f - 0.3f / (d * d * d);
    }
    return v;
}

// SoftClip on four samples, with the same operations lane by lane; a group
// within +-0.7 is left as it is.
inline Float4 SoftClip4(Float4 v) {
    const Int4 up = v > qvn::dsp::Splat4(0.7f);
    const Int4 down = v < qvn::dsp::Splat4(-0.7f);
    const Int4 either = up | down;
    if (!AnyLane(either)) return v;
    const Float4 a = 1.1111112f * v + 0.22222221f;
    const Float4 b = 1.1111112f * v - 0.22222221f;
    const Float4 high = 1.0f - 0.3f / (a * a * a);
    const Float4 low = -1.0f - 0.3f / (b * b * b);
    return up ? high : (down ? low : v);
}

// The magnitude above which the clip acts.
inline float ClipLimit(bool soft) { return soft ? 0.7f : 0.99999f; }

// True when every value of x[0, n) has a magnitude of at most limit (a NaN
// has not): the output check and the clip leave such a block as it is.
inline bool AllWithin(const float* x, size_t n, float limit) {
    const Float4 hi = qvn::dsp::Splat4(limit);
    Int4 within = {-1, -1, -1, -1};
    size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const Int4 magnitude = reinterpret_cast<Int4>(qvn::dsp::Load4(x + k)) & 0x7FFFFFFF;
        within &= reinterpret_cast<Float4>(magnitude) <= hi;
    }
    if (!AllLanes(within)) return false;
    for (; k < n; ++k)
        if (!(std::fabs(x[k]) <= limit)) return false;
    return true;
}

}  // namespace

void QvnSynthController::ClipOutput(float** outputs, size_t frames, bool soft, const bool* within) {
    // The samples are finite here, so the selects of the hard clip are the clamp.
    const Float4 lo = qvn::dsp::Splat4(-0.99999f), hi = qvn::dsp::Splat4(0.99999f);
    for (int c = 0; c < 2; ++c) {
        float* x = outputs[c];
        if (!x || within[c] || AllWithin(x, frames, ClipLimit(soft))) continue;
        size_t k = 0;
        if (soft) {
            for (; k + 4 <= frames; k += 4) qvn::dsp::Store4(x + k, SoftClip4(qvn::dsp::Load4(x + k)));
            for (; k < frames; ++k) x[k] = SoftClip(x[k]);
        } else {
            for (; k + 4 <= frames; k += 4) {
                Float4 v = qvn::dsp::Load4(x + k);
                v = v < lo ? lo : v;
                v = hi < v ? hi : v;
                qvn::dsp::Store4(x + k, v);
            }
            for (; k < frames; ++k) x[k] = std::clamp(x[k], -0.99999f, 0.99999f);
        }
    }
}

// ---- parameters -------------------------------------------------------------------------

void QvnSynthController::SyncParametersToDSP() {
    if (!parameters_ || !dsp_) return;
    float* cache = cache_.data();
    uint8_t* changed = changed_.data();
    // Read before the values, so a change stored meanwhile is seen next time.
    const uint64_t generation = parameters_->ValueGeneration();
    const bool backedCurrent = generation != 0 && generation == syncedGeneration_.load(std::memory_order_relaxed);
    // Looked at before it is taken: most blocks find nothing flagged.
    const bool flagged =
        anyChanged_.load(std::memory_order_relaxed) && anyChanged_.exchange(false, std::memory_order_acq_rel);
    if (extension_) {
        if (!backedCurrent) extension_->PushParameters(0, backedCount_, parameters_, cache);
        if (flagged) extension_->PushChangedParameters(backedCount_, parameterCount_ - backedCount_, cache, changed);
    } else {
        for (size_t i = 0; i < backedCount_ && !backedCurrent; ++i) {
            const float v = parameters_->GetParameter(i);
            if (v < cache[i] || v > cache[i]) {  // equal or not comparable: not sent
                cache[i] = v;
                dsp_->SetParameter(i, v);
            }
        }
        for (size_t i = backedCount_; i < parameterCount_ && flagged; ++i) {
            if (changed[i]) {
                changed[i] = 0;
                dsp_->SetParameter(i, cache[i]);
            }
        }
    }
    syncedGeneration_.store(generation, std::memory_order_relaxed);
}

// ---- MIDI ----------------------------------------------------------------------------------

void QvnSynthController::AddToList(uint32_t offset, uint8_t status, uint8_t data1, uint8_t data2, float value) {
    // The list's inline storage is the limit on the audio thread: beyond 1024
    // pending events a new one is dropped rather than allocated for.
    if (midiList_.Count() >= midiList_.Capacity()) return;
    midiList_.Add(offset, status, data1, data2, 0, value);
}

void QvnSynthController::AddReplayed(uint8_t status, uint8_t data1, uint8_t data2) {
    if (midiList_.Count() >= midiList_.Capacity()) return;
    midiList_.Add(0, status, data1, data2, 0, 0.0f);
    // Added behind every event at frame 0: moved up behind the replays before it.
    uint64_t added = replayedAtHead_;
    while (added + 1 < midiList_.Count() && midiList_.GetConst(added + 1).frame_offset == 0) ++added;
    midiList_.Move(added, replayedAtHead_);
    ++replayedAtHead_;
}

void QvnSynthController::DrainRing(double t0) {
    const double rate = SamplingRate();
    ring_.Drain([this] {
                    midiList_.Clear();
                    replayedAtHead_ = 0;
                },
                [&](uint32_t message, double time, float value) {
                    if (message & InjectedMidiRing::kReplayed) [[unlikely]] {
                        AddReplayed(static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                                    static_cast<uint8_t>(message >> 16));
                        return;
                    }
                    // A block that did not read the clock reads it for the first message.
                    if (t0 < 0.0) t0 = Timestamp();
                    const double frames = (time - t0) * rate;
                    // A hair of tolerance keeps an exact due time from truncating
                    // to the frame before through rounding of the clock values.
                    const uint32_t offset =
                        frames > 0.0 ? static_cast<uint32_t>(std::min(frames + 1e-6, 4.0e9)) : 0u;
                    AddToList(offset, static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                              static_cast<uint8_t>(message >> 16), value);
                });
}

void QvnSynthController::ApplyMidiLinks(int controlId, uint8_t status, uint8_t data1, uint8_t data2) {
    MidiLinkMap* map = linkMap_.load(std::memory_order_acquire);
    if (!map || !map->enabled) return;
    for (MidiLink* link = map->Head(controlId); link; link = link->next.load(std::memory_order_acquire)) {
        const int32_t p = link->parameter;
        if (p < 1 || static_cast<size_t>(p) > parameterCount_) continue;
        float value = cache_[p - 1];
        if (!ApplyMidiLink(*link, value, MidiLinkMap::kAnyChannel, status, data1, data2)) continue;
        if (static_cast<size_t>(p) <= backedCount_) {
            // Not the host's automation, but the host must learn the value.
            // Counted before the value moves: a wrapper that finds the value
            // moved finds the count moved too, and knows the move for a
            // learned one however its look falls.
            if (multi_ && multi_->Storage()) multi_->Storage()->NoteLearnedMove(static_cast<size_t>(p - 1));
            ScopedAutomationBlock quiet(parameters_);
            parameters_->SetParameter(p - 1, value);
            RequestDisplayRefresh();
        } else {
            cache_[p - 1] = value;
            changed_[p - 1] = 1;
            FlagChanged();
        }
    }
}

void QvnSynthController::TrackMidi(const MidiEventList& list, size_t frames) {
    uint64_t i = 0;
    // A resume's replay of the remembered controllers heads the list: the
    // graph hears it, but it is neither remembered again (it is what was
    // remembered, or older than what the host sent while suspended), nor a
    // move for the learn descriptor or the learned links: the knobs it
    // would move hold what was set since.
    if (replayedAtHead_ > 0 && frames > 0) [[unlikely]] {
        i = replayedAtHead_;
        replayedAtHead_ = 0;
    }
    for (; i < list.Count(); ++i) {
        const MidiEvent& e = list.GetConst(i);
        if (e.frame_offset >= frames) continue;
        if (e.status < 0x80 || e.status >= 0xF0) continue;
        const int channel = e.status & 0x0F;
        const int kind = e.status & 0xF0;
        int controlId;
        uint8_t second;
        if (kind == 0xE0) {
            rememberedPitchBends_[channel] = static_cast<int16_t>((e.data2 & 0x7F) * 128 + (e.data1 & 0x7F) - 8192);
            controlId = MidiLinkMap::kPitchBend;
            second = e.data2;
        } else if (kind == 0xB0) {
            rememberedControllers_[channel][e.data1 & 0x7F] = e.data2;
            controlId = e.data1 & 0x7F;
            second = e.data2;
        } else if (kind == 0xD0) {
            controlId = MidiLinkMap::kChannelPressure;
            second = 0;
        } else {
            continue;
        }
        // Slot 139: id | second byte << 8 | channel << 16 | valid << 20 | partner << 21.
        const uint32_t previous = static_cast<uint32_t>(slots_.Load(DSPAtomicSlots::kControllerDescriptor));
        bool partner = false;
        if ((previous & (1u << 20)) && static_cast<int>((previous >> 16) & 0x0F) == channel) {
            const int previousId = static_cast<int>(previous & 0xFF);
            if (controlId >= 32 && controlId <= 63 && previousId == controlId - 32) partner = true;
            else if (previousId == controlId && (previous & (1u << 21))) partner = true;
        }
        const uint32_t descriptor = static_cast<uint32_t>(controlId) | (uint32_t(second) << 8) |
                                    (uint32_t(channel) << 16) | (1u << 20) | (partner ? (1u << 21) : 0u);
        slots_.Store(DSPAtomicSlots::kControllerDescriptor, static_cast<float>(descriptor));
        ApplyMidiLinks(controlId, e.status, e.data1, e.data2);
    }
}

void QvnSynthController::PublishMidi(const MidiEventList& list, size_t frames) {
    for (uint64_t i = 0; i < list.Count(); ++i) {
        const MidiEvent& e = list.GetConst(i);
        if (e.frame_offset >= frames || e.status < 0x80 || e.status >= 0xF0) continue;
        switch (e.status & 0xF0) {
            case 0x90:
                if (e.data2 > 0) {
                    slots_.Store(DSPAtomicSlots::kMidiActivity, 1.0f);
                    slots_.Store(DSPAtomicSlots::kNoteOnActivity, 1.0f);
                    slots_.SetNote(e.data1 & 0x7F, true);
                    slots_.Store(DSPAtomicSlots::kNoteOnVelocity, e.data2);
                } else {
                    slots_.SetNote(e.data1 & 0x7F, false);
                    slots_.Store(DSPAtomicSlots::kReleaseVelocity, 64.0f);
                }
                break;
            case 0x80:
                slots_.SetNote(e.data1 & 0x7F, false);
                slots_.Store(DSPAtomicSlots::kReleaseVelocity, e.data2);
                break;
            case 0xB0:
                slots_.Store(DSPAtomicSlots::kMidiActivity, 1.0f);
                slots_.Store(e.data1 & 0x7F, e.data2);
                if (e.data1 == 120 || e.data1 == 123) slots_.ClearHeldNotes();
                break;
            case 0xC0:
                slots_.Store(DSPAtomicSlots::kMidiActivity, 1.0f);
                slots_.Store(DSPAtomicSlots::kProgramChange, e.data1);
                break;
            case 0xD0:
                slots_.Store(DSPAtomicSlots::kMidiActivity, 1.0f);
                slots_.Store(DSPAtomicSlots::kChannelPressure, e.data1);
                break;
            case 0xE0: {
                slots_.Store(DSPAtomicSlots::kMidiActivity, 1.0f);
                const int b = (e.data2 & 0x7F) * 128 + (e.data1 & 0x7F) - 8192;
                slots_.Store(DSPAtomicSlots::kPitchBend, b >= 0 ? b / 8191.0f : b / 8192.0f);
                break;
            }
            default:
                break;
        }
    }
}

// ---- input volume -------------------------------------------------------------------------

bool QvnSynthController::HandleInputVolume(float** inputs, size_t inputCount, size_t frames, float**& result) {
    InputVolume* v = inputVolume_.load(std::memory_order_acquire);
    if (!v || !inputs || inputCount == 0) return false;
    if (inputCount > v->maxChannels) {
        warnValueA_.store(v->maxChannels);
        warnValueB_.store(inputCount);
        warnings_.fetch_or(kWarnVolumeChannels);
        return false;
    }
    if (frames > kInputVolumeBufferSize) {
        warnFrames_.store(frames);
        warnings_.fetch_or(kWarnVolumeFrames);
        return false;
    }
    float g = cache_[v->parameterIndex] / v->unityGain;
    if (!std::isfinite(g)) g = 1.0f;
    const bool reinit = inputVolumeReinit_.exchange(false, std::memory_order_acq_rel);
    if (reinit || v->fresh) {
        const int32_t length = static_cast<int32_t>(SamplingRate() * 0.1f);
        for (Ramp& r : v->ramps) r = Ramp{g, g, 0.0f, length, 0};
        v->fresh = false;
    } else {
        for (Ramp& r : v->ramps) {
            if (r.target == g) continue;
            if (r.current == g) {
                r.target = g;
                r.remaining = 0;
            } else {
                r.remaining = r.length;
                r.target = g;
                if (r.length > 0) r.step = (g - r.current) / static_cast<float>(r.length);
                else r.current = g;
            }
        }
    }
    if (v->ramps[0].current == v->ramps[0].target && g == 1.0f) return false;
    for (size_t c = 0; c < inputCount; ++c) {
        const float* in = inputs[c];
        float* out = v->pointers[c];
        Ramp& r = v->ramps[c];
        for (size_t k = 0; k < frames; ++k) {
            out[k] = r.current * in[k];
            if (r.remaining > 0) {
                --r.remaining;
                r.current = r.remaining == 0 ? r.target : r.current + r.step;
            }
        }
    }
    result = v->pointers.data();
    return true;
}

// ---- the block ---------------------------------------------------------------------------

void QvnSynthController::BusyBlock(MidiEventList& midi, float** outputs, size_t frames, size_t outputCount,
                                   double t0) {
    for (size_t c = 0; c < outputCount; ++c)
        if (outputs[c]) std::fill(outputs[c], outputs[c] + frames, 0.0f);
    // Heard at the start of the next block that is rendered.
    for (uint64_t i = 0; i < midi.Count(); ++i) {
        const MidiEvent& e = midi.GetConst(i);
        if (e.frame_offset < frames) AddToList(0, e.status, e.data1, e.data2, e.extra_value);
    }
    DrainRing(t0);
}

bool QvnSynthController::ClaimBlock() {
    int32_t expected = 0;
    if (!dsp_ || !safeWord_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return false;
    // A host that sends blocks while suspended gets silence: Suspend sets the
    // flag while it holds the word, so it is read only once the word is ours.
    if (suspended_.load(std::memory_order_acquire)) [[unlikely]] {
        expected = 1;
        safeWord_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
        return false;
    }
    return true;
}

MidiEventList* QvnSynthController::PrepareInput(MidiEventList& midi, float**& inputs, size_t inputCount,
                                                size_t frames, double t0) {
    DrainRing(t0);
    MidiEventList* block = &midi;
    if (midiList_.Count() > 0) [[unlikely]] {
        for (uint64_t i = 0; i < midi.Count(); ++i) {
            const MidiEvent& e = midi.GetConst(i);
            if (e.frame_offset < frames) AddToList(e.frame_offset, e.status, e.data1, e.data2, e.extra_value);
        }
        block = &midiList_;
    }
    // Most blocks bring no MIDI: the list's walks are not called for them.
    if (block->Count() > 0) TrackMidi(*block, frames);
    if (MidiLinkMap* map = linkMap_.load(std::memory_order_acquire)) map->BlockDone();
    SyncParametersToDSP();
    // The first block after a start plays at the host's settings from its
    // first sample: nothing was heard yet to glide from.
    if (settleParameters_.load(std::memory_order_relaxed)) [[unlikely]] {
        settleParameters_.store(false, std::memory_order_relaxed);
        if (control_) control_->SettleParameters();
    }
    if (inputs) {
        HandleInputVolume(inputs, inputCount, frames, inputs);
        if (inputs && inputCount >= 2) MeterBlock(true, inputs, frames);
    }
    return block;
}

void QvnSynthController::RepairOutput(float** outputs, size_t frames, size_t outputCount, bool soft, bool* within,
                                      bool fade) {
    // A synth that blew up must not reach the host. A stereo side found
    // within the clip's limit here is finite and needs no clip either
    // (the safe fade below only lowers magnitudes): one look serves both.
    for (size_t c = 0; c < outputCount; ++c) {
        float* x = outputs[c];
        if (!x) continue;
        if (c < 2) {
            within[c] = AllWithin(x, frames, ClipLimit(soft));
            if (within[c]) continue;
        }
        if (qvn::dsp::AllFinite(x, frames)) [[likely]] continue;
        for (size_t k = 0; k < frames; ++k)
            if (!std::isfinite(x[k])) x[k] = 0.0f;
    }
    // Asked to make the graph safe to replace: the block fades out.
    if (fade && outputCount > 0 && frames > 0) [[unlikely]] {
        const float n = static_cast<float>(frames);
        for (size_t c = 0; c < outputCount; ++c) {
            float* x = outputs[c];
            if (!x) continue;
            for (size_t k = 0; k < frames; ++k) x[k] *= (n - static_cast<float>(k)) / n;
        }
    }
}

void QvnSynthController::CacheOutputValues() {
    for (size_t i = 0; i < outputCount_; ++i) {
        const float v = dsp_->GetOutputFloat(i);
        if (v != outputCache_[i]) {
            outputCache_[i] = v;
            outputChanged_[i] = 1;
        }
    }
}

void QvnSynthController::FinishBlock(const MidiEventList& block, float** outputs, size_t frames, size_t outputCount,
                                     const TransportInfo& time, bool soft, const bool* within, bool fade) {
    if (block.Count() > 0) PublishMidi(block, frames);
    slots_.Store(DSPAtomicSlots::kTransportPlaying, time.playing ? 1.0f : 0.0f);
    slots_.Store(DSPAtomicSlots::kTempo, static_cast<float>(time.tempo));
    if (midiList_.Count() > 0) midiList_.Advance(static_cast<uint32_t>(frames));

    // The meters are the block's until the word is released: Suspend waits
    // for it, and the resume after it re-initialises them.
    if (outputCount >= 2) {
        MeterBlock(false, outputs, frames);
        ClipOutput(outputs, frames, soft, within);
    }

    // Only the holder of the word counts blocks, and nobody else changes a
    // word of 1: plain stores, ordered after the block's work.
    blocksDone_.store(blocksDone_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    safeWord_.store(fade ? 2 : 0, std::memory_order_release);
}

// The road of a block: claim the graph, prepare its input, run it, repair
// its output, finish (meters, clip, release).
bool QvnSynthController::Process(MidiEventList& midi, MidiEventList* reserved, float** inputs, float** outputs,
                                 size_t frames, bool realtime, size_t inputCount, size_t outputCount,
                                 const TransportInfo* transport) {
    qvn::ScopedFlushDenormals flushDenormals;
    const qvn::AudioBlockScope inBlock;
    if (inputCount == 1) warnings_.fetch_or(kWarnOneInput, std::memory_order_relaxed);
    if (inputCount < 2 || !inputs) {
        inputs = nullptr;
        inputCount = 0;
    }
    if (outputCount == 1) warnings_.fetch_or(kWarnOneOutput, std::memory_order_relaxed);
    if (outputCount < 2 || !outputs) {
        outputs = nullptr;
        outputCount = 0;
    }
    lastBlockRealtime_.store(realtime, std::memory_order_relaxed);
    lastBlockFrames_.store(static_cast<uint32_t>(std::min<size_t>(frames, UINT32_MAX)), std::memory_order_relaxed);
    const TransportInfo& time = transport ? *transport : defaultTransport_;
    // Reading the clock can cost more than a small block's whole bus: a block
    // reads it (at its start, and at its end for the load) once 10 ms of
    // audio have passed since the last block that did, and whenever injected
    // MIDI waits, whose due frames are worked out from the time. Others leave
    // the last block time and the load as the timed block set them.
    untimedFrames_ += frames;
    const bool timed =
        untimedFrames_ >= static_cast<uint64_t>(SamplingRate() * 0.01f) || ring_.Pending() != 0;
    double t0 = -1.0;
    if (timed) [[unlikely]] {
        untimedFrames_ = 0;
        t0 = Timestamp();
        lastBlockTime_.store(t0, std::memory_order_relaxed);
    }
    bool result = true;
    if (!ClaimBlock()) [[unlikely]] {
        BusyBlock(midi, outputs, frames, outputCount, t0);
    } else {
        float** blockInputs = inputs;
        MidiEventList* block = PrepareInput(midi, blockInputs, inputCount, frames, t0);
        result = dsp_->Process(*block, reserved, blockInputs, outputs, frames, inputCount, outputCount, time);
        const bool soft = softClipping_.load(std::memory_order_relaxed);
        const bool fade = slots_.Load(DSPAtomicSlots::kSafeRequest) == 1.0f;
        bool within[2] = {false, false};
        RepairOutput(outputs, frames, outputCount, soft, within, fade);
        CacheOutputValues();
        FinishBlock(*block, outputs, frames, outputCount, time, soft, within, fade);
        if (!realtime) [[unlikely]] Idle();
    }
    if (frames > 0 && timed) [[unlikely]]
        slots_.Store(DSPAtomicSlots::kLoad,
                     static_cast<float>((Timestamp() - t0) * SamplingRate() / static_cast<double>(frames)));
    return result;
}
