#pragma once
// Float slots shared by the audio thread, the control side and the scripts:
// the last MIDI seen, meters, transport, load and the safe-context request.
// The audio thread stores plainly (relaxed); the control side stores
// atomically and reads after a full fence, so a script always sees whole
// 32-bit values.
#include <atomic>
#include <bit>
#include <cstdint>

#include "modular/dsp/stereo_level_meter.h"

class DSPAtomicSlots {
public:
    static constexpr int kCount = 159;

    // 0-127: last value of CC i on any channel.
    static constexpr int kProgramChange = 128;
    static constexpr int kOutputLevelLeft = 129;
    static constexpr int kOutputLevelRight = 130;
    static constexpr int kOutputOverLeft = 131;
    static constexpr int kOutputOverRight = 132;
    static constexpr int kMidiActivity = 133;
    static constexpr int kSafeRequest = 134;
    static constexpr int kTransportPlaying = 136;
    static constexpr int kTempo = 137;
    static constexpr int kLoad = 138;
    static constexpr int kControllerDescriptor = 139;
    static constexpr int kPitchBend = 140;
    static constexpr int kChannelPressure = 141;
    static constexpr int kOutputSlowLeft = 142;
    static constexpr int kOutputSlowRight = 143;
    static constexpr int kHeldNotes = 144;  // 144-149, 24 notes per slot as a bit mask
    static constexpr int kHeldNoteSlots = 6;
    static constexpr int kNoteOnActivity = 150;
    static constexpr int kNoteOnVelocity = 151;
    static constexpr int kReleaseVelocity = 152;
    static constexpr int kInputLevelLeft = 153;
    static constexpr int kInputLevelRight = 154;
    static constexpr int kInputSlowLeft = 155;
    static constexpr int kInputSlowRight = 156;
    static constexpr int kInputOverLeft = 157;
    static constexpr int kInputOverRight = 158;

    DSPAtomicSlots() { Reset(); }
    DSPAtomicSlots(const DSPAtomicSlots&) = delete;
    DSPAtomicSlots& operator=(const DSPAtomicSlots&) = delete;

    void Reset() {
        for (int i = 0; i < kCount; ++i) slots_[i].store(0.0f, std::memory_order_relaxed);
        for (int i = 0; i <= kProgramChange; ++i) slots_[i].store(-1.0f, std::memory_order_relaxed);
        slots_[kTempo].store(120.0f, std::memory_order_relaxed);
        slots_[kNoteOnVelocity].store(64.0f, std::memory_order_relaxed);
        slots_[kReleaseVelocity].store(64.0f, std::memory_order_relaxed);
        SilenceLevels();
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }

    // The level slots read as the level of silence: before the first block
    // and once blocks stop, a meter must not show a level nothing plays (a
    // plain 0 reads as -20 dBFS). The legacy meter publishes powers, where
    // silence is 0. Called where no block runs.
    void SilenceLevels(bool legacy = false) {
        for (int slot : {kOutputLevelLeft, kOutputLevelRight, kInputLevelLeft, kInputLevelRight}) {
            if (legacy) Store(slot, 0.0f);
            else StoreLevelSource(slot, 0.0f);
        }
        for (int slot : {kOutputSlowLeft, kOutputSlowRight, kInputSlowLeft, kInputSlowRight}) Store(slot, 0.0f);
    }

    static bool InRange(long index) { return index >= 0 && index < kCount; }

    // ---- control side and scripts -------------------------------------------------
    float Get(int index) const {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        return Resolved(index, slots_[index].load(std::memory_order_acquire));
    }
    void Set(int index, float value) { slots_[index].store(value, std::memory_order_seq_cst); }
    float Exchange(int index, float value) {
        return Resolved(index, slots_[index].exchange(value, std::memory_order_seq_cst));
    }

    // ---- audio thread -------------------------------------------------------------
    float Load(int index) const { return slots_[index].load(std::memory_order_relaxed); }
    void Store(int index, float value) { slots_[index].store(value, std::memory_order_relaxed); }

    // A level slot (output or input, left or right) given the meter's mean
    // square: the dB figure (StereoLevelMeter::LevelOf at the meter's default
    // offset) is worked out when the slot is read, so a block does not take
    // a logarithm that nobody may look at.
    void StoreLevelSource(int index, float meanSquare) {
        const int k = LevelSourceOf(index);
        if (k < 0) return;
        levelSources_[k].store(meanSquare, std::memory_order_relaxed);
        slots_[index].store(std::bit_cast<float>(kLevelPending), std::memory_order_release);
    }

    // Held-note bit masks: integers below 2^24, exact in a float.
    void SetNote(int note, bool held) {
        if (note < 0 || note > 127) return;
        const int slot = kHeldNotes + note / 24;
        uint32_t mask = static_cast<uint32_t>(Load(slot));
        const uint32_t bit = 1u << (note % 24);
        mask = held ? (mask | bit) : (mask & ~bit);
        Store(slot, static_cast<float>(mask));
    }
    bool IsNoteHeld(int note) const {
        if (note < 0 || note > 127) return false;
        return (static_cast<uint32_t>(Get(kHeldNotes + note / 24)) >> (note % 24)) & 1u;
    }
    void ClearHeldNotes() {
        for (int i = 0; i < kHeldNoteSlots; ++i) Store(kHeldNotes + i, 0.0f);
    }

private:
    // A quiet NaN that no meter or script stores: "read the mean square".
    static constexpr uint32_t kLevelPending = 0x7FC0A11Eu;

    static int LevelSourceOf(int index) {
        switch (index) {
            case kOutputLevelLeft: return 0;
            case kOutputLevelRight: return 1;
            case kInputLevelLeft: return 2;
            case kInputLevelRight: return 3;
            default: return -1;
        }
    }
    float Resolved(int index, float value) const {
        if (std::bit_cast<uint32_t>(value) != kLevelPending) return value;
        const int k = LevelSourceOf(index);
        if (k < 0) return value;
        return StereoLevelMeter::LevelOf(levelSources_[k].load(std::memory_order_relaxed),
                                         StereoLevelMeter::kDefaultOffset);
    }

    std::atomic<float> slots_[kCount];
    std::atomic<float> levelSources_[4] = {};
};
