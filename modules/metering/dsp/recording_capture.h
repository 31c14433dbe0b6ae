#pragma once
// Collects two channels of audio for a recording without the audio thread
// ever allocating, locking or waiting: the audio thread copies each block
// into a preallocated ring, and a writer thread moves the frames from the
// ring into growing per-channel arrays. Start and stop come from a control
// thread; a stop waits (briefly, never the audio thread) until no block is
// being copied, then lets the writer drain the ring and end.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace qvn::metering {

class RecordingCapture {
public:
    RecordingCapture() = default;
    ~RecordingCapture() { Stop(); }
    RecordingCapture(const RecordingCapture&) = delete;
    RecordingCapture& operator=(const RecordingCapture&) = delete;

    // ---- control thread (one at a time) ----
    // Discards what was collected, reserves ten seconds per channel and a
    // four-second ring, starts the writer. False (nothing recording) when
    // memory or a thread cannot be had.
    bool Start(int sample_rate);
    // Ends the capture and waits for the writer: channel() then holds every
    // frame. False when nothing was being recorded.
    bool Stop();
    bool Recording() const noexcept { return state_.load(std::memory_order_acquire) != kIdle; }

    // After Stop: the collected channels (0 left, 1 right), the frames the
    // ring had no room for, and whether the arrays ran out of memory.
    std::vector<float>& channel(int c) noexcept { return channels_[c]; }
    uint64_t dropped_frames() const noexcept { return dropped_.load(std::memory_order_relaxed); }
    bool out_of_memory() const noexcept { return out_of_memory_; }
    // Frames in the ring the writer has not collected yet.
    uint64_t pending_frames() const noexcept {
        return written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
    }

    // ---- audio thread ----
    // Appends n frames while recording; a null side records silence.
    void Push(const float* left, const float* right, size_t n) noexcept;

private:
    enum State : int { kIdle = 0, kRecording = 1, kPushing = 2 };
    bool Drain();  // false when the ring was empty
    void WriterLoop();

    std::atomic<int> state_{kIdle};
    std::unique_ptr<float[]> ring_;  // interleaved frames
    uint64_t ring_frames_ = 0;
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> read_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<bool> finish_{false};
    std::thread writer_;
    std::vector<float> channels_[2];
    bool out_of_memory_ = false;
};

}  // namespace qvn::metering
