#pragma once
// MIDI that scripts and the controller queue for the audio thread. Writers
// serialise on the ring's own lock; the single reader (the audio thread)
// takes no lock. A full ring refuses new entries rather than overwriting
// unread ones, so queued note-offs are never silently lost behind the
// reader's back.
#include <atomic>
#include <cstdint>

#include "modular/zeroed_buffer.h"
#include "platform/lock.h"

class InjectedMidiRing {
public:
    static constexpr uint32_t kSize = 65536;
    static constexpr uint32_t kSkipMarker = 0xFF000000u;
    // Set in the top byte of a message the controller queues again from the
    // values it remembers (a resume): the reader tells such a replay from
    // MIDI that came from anywhere else.
    static constexpr uint32_t kReplayed = 0x01000000u;

    // A page of entries becomes resident only when a writer first reaches it
    // (most instances never inject a message); the reader only reads
    // entries a writer has written.
    InjectedMidiRing() : messages_(kSize), times_(kSize), values_(kSize) {}
    InjectedMidiRing(const InjectedMidiRing&) = delete;
    InjectedMidiRing& operator=(const InjectedMidiRing&) = delete;

    static uint32_t Pack(uint8_t status, uint8_t data1, uint8_t data2) {
        return uint32_t(status) | (uint32_t(data1) << 8) | (uint32_t(data2) << 16);
    }

    // ---- writers ------------------------------------------------------------------
    // The writers' lock (recursive): hold it around a batch that must stay together.
    qvn::CriticalSection& Lock() { return lock_; }

    // time: seconds on the controller's clock at which the message is due; 0
    // means as soon as possible. False (and counted) when the ring is full.
    bool Push(uint32_t message, double time, float value) {
        qvn::ScopedCriticalSection hold(lock_);
        const uint32_t w = write_.load(std::memory_order_relaxed);
        if (w - read_.load(std::memory_order_acquire) >= kSize) {
            refused_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        Put(w, message, time, value);
        write_.store(w + 1, std::memory_order_release);
        return true;
    }

    // A skip marker followed by All Notes Off on channel 1: the reader drops
    // every entry queued before the marker. Both or neither are queued.
    bool PushSkip() {
        qvn::ScopedCriticalSection hold(lock_);
        const uint32_t w = write_.load(std::memory_order_relaxed);
        if (w - read_.load(std::memory_order_acquire) > kSize - 2) {
            refused_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        Put(w, kSkipMarker, 0.0, 0.0f);
        Put(w + 1, Pack(0xB0, 123, 0), 0.0, 0.0f);
        // Raised before the marker is published: a reader that sees the marker
        // also sees the count that belongs to it.
        skip_.fetch_add(1, std::memory_order_seq_cst);
        write_.store(w + 2, std::memory_order_release);
        return true;
    }

    // ---- the reader (audio thread) --------------------------------------------------
    // clear(): the reader's pending list must be emptied (a skip is pending).
    // deliver(message, time, value): one entry that survived the skips.
    template <class Clear, class Deliver>
    void Drain(Clear&& clear, Deliver&& deliver) {
        const uint32_t w = write_.load(std::memory_order_acquire);
        int32_t skips = skip_.load(std::memory_order_acquire);
        if (skips > 0) clear();
        uint32_t r = read_.load(std::memory_order_relaxed);
        int32_t consumed = 0;
        for (; r != w; ++r) {
            const uint32_t i = r % kSize;
            const uint32_t message = messages_[i];
            if (message == kSkipMarker) {
                ++consumed;
                if (skips > 0) --skips;
            } else if (skips <= 0) {
                deliver(message, times_[i], values_[i]);
            }
        }
        read_.store(r, std::memory_order_release);
        if (consumed) skip_.fetch_sub(consumed, std::memory_order_acq_rel);
    }

    uint32_t Pending() const { return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire); }
    uint64_t Refused() const { return refused_.load(std::memory_order_relaxed); }

private:
    void Put(uint32_t counter, uint32_t message, double time, float value) {
        const uint32_t i = counter % kSize;
        messages_[i] = message;
        times_[i] = time;
        values_[i] = value;
    }

    qvn::ZeroedBuffer<uint32_t> messages_;
    qvn::ZeroedBuffer<double> times_;
    qvn::ZeroedBuffer<float> values_;
    // Counters run freely; the entry is counter modulo kSize (kSize divides 2^32).
    std::atomic<uint32_t> write_{0};
    std::atomic<uint32_t> read_{0};
    std::atomic<int32_t> skip_{0};
    std::atomic<uint64_t> refused_{0};
    qvn::CriticalSection lock_;
};
