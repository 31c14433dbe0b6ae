#pragma once
// Scripts bind MIDI controllers to synth parameters: per control id (CC 0-127,
// 128 channel pressure, 129 pitch bend) a list of links, each mapping the 7-bit
// controller value through a 128-point curve to a value of one parameter.
// Scripts edit the map on the control side; the audio thread walks it without
// a lock, so links are filled before they are published and unlinked links are
// freed only once the audio thread has finished every walk that could see them.
#include <atomic>
#include <cstdint>
#include <vector>

struct lua_State;

struct MidiLink {
    int32_t controlId = 0;
    int32_t channel = 16;   // 0-15, or 16 for any channel
    int32_t parameter = 0;  // 1-based host parameter index
    float curve[128] = {};
    std::atomic<MidiLink*> next{nullptr};
    std::atomic<bool> removed{false};
    std::atomic<bool> ready{false};
};

class MidiLinkMap {
public:
    static constexpr int kControlCount = 130;
    static constexpr int kChannelPressure = 128;
    static constexpr int kPitchBend = 129;
    static constexpr int kAnyChannel = 16;

    MidiLinkMap() = default;
    ~MidiLinkMap();
    MidiLinkMap(const MidiLinkMap&) = delete;
    MidiLinkMap& operator=(const MidiLinkMap&) = delete;

    // ---- control side -------------------------------------------------------
    // Reuses the link of control/channel/parameter or creates one at the head.
    // values: 1..128 entries resampled onto the 128-point curve. Null when the
    // link could not be created.
    MidiLink* Add(int controlId, int channel, int parameter, const float* values, size_t count);
    MidiLink* Add(int controlId, int channel, int parameter, const std::vector<float>& values) {
        return Add(controlId, channel, parameter, values.data(), values.size());
    }
    void RemoveAll();
    void Remove(int controlId, int channel, int parameter);
    void RemoveByParameter(int parameter);
    // Unlinks removed links; their memory is released once no block can still
    // be walking them.
    void Compact();

    bool enabled = true;

    // ---- audio thread -----------------------------------------------------------
    MidiLink* Head(int controlId) const {
        return controlId >= 0 && controlId < kControlCount ? heads_[controlId].load(std::memory_order_acquire) : nullptr;
    }
    // Call after each block's walk over the lists.
    // Only the block that holds the controller's word calls it, so the count
    // has one writer: a plain store (released after the walk's reads) does
    // what a locked add would.
    void BlockDone() {
        blocksDone_.store(blocksDone_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    size_t PendingFrees() const { return graveyard_.size(); }

private:
    void FreeSettled();

    std::atomic<MidiLink*> heads_[kControlCount] = {};
    std::atomic<uint64_t> blocksDone_{0};
    struct Grave {
        MidiLink* link;
        uint64_t blocksAtUnlink;
    };
    std::vector<Grave> graveyard_;
};

// Applies one link to a MIDI event: value becomes curve[7-bit value] when the
// channel and control match. True when the value changed.
bool ApplyMidiLink(const MidiLink& link, float& value, int defaultChannel, uint8_t status, uint8_t data1,
                   uint8_t data2);

// Pushes a userdata for the map (nil for a null map), registering its
// metatable "__QVN_LUA_MIDI_MAP_TYPE__" on first use in the state.
void PushMidiLinkMap(lua_State* L, MidiLinkMap* map);
