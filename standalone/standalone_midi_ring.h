#pragma once
// The lock-free hand-over of MIDI messages from the MIDI input thread (one
// writer) to the audio thread (one reader): fixed slots of at most three
// bytes, and the filter a message passes before it is queued.
#include <atomic>
#include <cstdint>

#include "platform/vst2/aeffect.h"

namespace qvn {

// Whether an incoming message is passed on to the plug-in: no system
// exclusive, no active sensing, 1 to 3 bytes, and, with a channel chosen
// (1 to 16; 0 means all), only channel messages of that channel.
inline bool StandaloneMidiFilterPasses(const uint8_t* data, int size, int32_t channel) noexcept {
    if (size < 1 || !data) return false;
    if (data[0] == 0xF0) return false;
    if (size > 3) return false;
    if (data[0] == 0xFE) return false;
    if (channel != 0) {
        if (data[0] >= 0xF0) return false;
        if ((data[0] & 0x0F) != channel - 1) return false;
    }
    return true;
}

class StandaloneMidiRing {
public:
    static constexpr int32_t kSlots = 10000;
    struct Slot {
        uint8_t status;
        uint8_t data1;
        uint8_t data2;
        uint8_t length;  // 1 to 3
    };

    StandaloneMidiRing() noexcept : slots_{} {}
    StandaloneMidiRing(const StandaloneMidiRing&) = delete;
    StandaloneMidiRing& operator=(const StandaloneMidiRing&) = delete;

    // Writer side. A full ring (kSlots - 1 messages waiting) keeps what the
    // reader has not taken yet and drops the new message: false then.
    bool Write(const uint8_t* bytes, int length) noexcept {
        if (length < 1 || length > 3) return false;
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const int32_t w = writeIndex_.load(std::memory_order_relaxed);
        const int32_t next = (w + 1) % kSlots;
        if (next == readIndex_.load(std::memory_order_acquire)) return false;
        Slot& slot = slots_[w];
        slot.length = static_cast<uint8_t>(length);
        slot.status = bytes[0];
        if (length >= 2) slot.data1 = bytes[1];
        if (length == 3) slot.data2 = bytes[2];
        writeIndex_.store(next, std::memory_order_release);
        return true;
    }

    // Reader side: hands every waiting message, oldest first, to
    // take(const Slot&) and frees their slots. Messages written meanwhile
    // wait for the next call. Answers the number handed over.
    template <class Take>
    int32_t Drain(Take&& take) noexcept {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const int32_t r = readIndex_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const int32_t w = writeIndex_.load(std::memory_order_acquire);
        int32_t count = 0;
        for (int32_t i = r; i != w; i = (i + 1) % kSlots, ++count) take(slots_[i]);
        readIndex_.store(w, std::memory_order_release);
        return count;
    }

    int32_t Waiting() const noexcept {
        const int32_t n = writeIndex_.load() - readIndex_.load();
        return n < 0 ? n + kSlots : n;
    }

    // Places both positions at one slot (an empty ring); for tests of the
    // wrap-around. Not to be called while either side runs.
    void ResetTo(int32_t position) noexcept {
        readIndex_.store(position % kSlots);
        writeIndex_.store(position % kSlots);
    }

private:
    Slot slots_[kSlots];
    std::atomic<int32_t> readIndex_{0};
    std::atomic<int32_t> writeIndex_{0};
};

// Fills a VST 2.4 MIDI event from a ring slot: delta frame 0, real-time,
// the message's bytes as far as its length goes, the rest 0.
inline void FillStandaloneMidiEvent(vst2::VstMidiEvent& e, const StandaloneMidiRing::Slot& slot) noexcept {
    constexpr vst2::VstInt32 kRealtime = 1;
    e.type = vst2::kVstMidiType;
    e.byteSize = static_cast<vst2::VstInt32>(sizeof(vst2::VstMidiEvent));
    e.deltaFrames = 0;
    e.flags = kRealtime;
    e.noteLength = 0;
    e.noteOffset = 0;
    e.midiData[0] = static_cast<char>(slot.status);
    e.midiData[1] = static_cast<char>(slot.length >= 2 ? slot.data1 : 0);
    e.midiData[2] = static_cast<char>(slot.length == 3 ? slot.data2 : 0);
    e.midiData[3] = 0;
    e.detune = 0;
    e.noteOffVelocity = 0;
    e.reserved1 = 0;
    e.reserved2 = 0;
}

}  // namespace qvn
