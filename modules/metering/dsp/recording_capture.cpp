#include "modules/metering/dsp/recording_capture.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

namespace qvn::metering {

namespace {
// The writer rests this long when the ring was empty, and goes on at once
// while frames come in (an offline bounce runs far faster than real time).
// The ring holds four seconds, far more than the writer falls behind.
constexpr auto kWriterRest = std::chrono::milliseconds(2);
constexpr uint64_t kRingSeconds = 4;
}  // namespace

bool RecordingCapture::Start(int sample_rate) {
    Stop();
    const uint64_t rate = static_cast<uint64_t>(sample_rate > 0 ? sample_rate : 44100);
    try {
        for (std::vector<float>& c : channels_) {
            c.clear();
            if (c.capacity() < rate * 10) {
                std::vector<float> fresh;
                fresh.reserve(rate * 10);
                c.swap(fresh);
            }
        }
        if (ring_frames_ != rate * kRingSeconds) {
            ring_.reset();
            ring_frames_ = 0;
            // Zero-filled, so its pages are in memory before the audio
            // thread first writes there.
            ring_.reset(new float[rate * kRingSeconds * 2]());
            ring_frames_ = rate * kRingSeconds;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    written_.store(0, std::memory_order_relaxed);
    read_.store(0, std::memory_order_relaxed);
    dropped_.store(0, std::memory_order_relaxed);
    out_of_memory_ = false;
    finish_.store(false, std::memory_order_relaxed);
    try {
        writer_ = std::thread([this] { WriterLoop(); });
    } catch (const std::system_error&) {
        return false;
    }
    state_.store(kRecording, std::memory_order_release);
    return true;
}

bool RecordingCapture::Stop() {
    if (state_.load(std::memory_order_acquire) == kIdle) return false;
    // A block being copied finishes first; it takes microseconds.
    for (;;) {
        int expected = kRecording;
        if (state_.compare_exchange_weak(expected, kIdle, std::memory_order_acq_rel)) break;
        std::this_thread::yield();
    }
    finish_.store(true, std::memory_order_release);
    if (writer_.joinable()) writer_.join();
    return true;
}

void RecordingCapture::Push(const float* left, const float* right, size_t n) noexcept {
    // Looked at before the exchange: a capture at rest costs no locked write.
    if (state_.load(std::memory_order_relaxed) != kRecording) return;
    int expected = kRecording;
    if (!state_.compare_exchange_strong(expected, kPushing, std::memory_order_acquire)) return;
    const uint64_t w = written_.load(std::memory_order_relaxed);
    const uint64_t r = read_.load(std::memory_order_acquire);
    const uint64_t room = ring_frames_ - (w - r);
    const uint64_t m = std::min<uint64_t>(n, room);
    // At most two runs: up to the ring's end, then from its start.
    const uint64_t at = w % ring_frames_;
    const uint64_t first = std::min<uint64_t>(m, ring_frames_ - at);
    for (uint64_t run = 0, done = 0; run < 2 && done < m; ++run) {
        const uint64_t length = run == 0 ? first : m - first;
        float* out = &ring_[(run == 0 ? at : 0) * 2];
        for (uint64_t i = 0; i < length; ++i) {
            out[2 * i] = left ? left[done + i] : 0.0f;
            out[2 * i + 1] = right ? right[done + i] : 0.0f;
        }
        done += length;
    }
    written_.store(w + m, std::memory_order_release);
    if (m < n) dropped_.fetch_add(n - m, std::memory_order_relaxed);
    state_.store(kRecording, std::memory_order_release);
}

bool RecordingCapture::Drain() {
    const uint64_t w = written_.load(std::memory_order_acquire);
    uint64_t r = read_.load(std::memory_order_relaxed);
    if (r == w) return false;
    for (; r < w; ++r) {
        const float* frame = &ring_[(r % ring_frames_) * 2];
        if (!out_of_memory_) {
            try {
                channels_[0].push_back(frame[0]);
                channels_[1].push_back(frame[1]);
            } catch (const std::bad_alloc&) {
                out_of_memory_ = true;
            }
        }
    }
    // Both sides always hold the same number of frames.
    if (channels_[1].size() < channels_[0].size()) channels_[0].resize(channels_[1].size());
    read_.store(w, std::memory_order_release);
    return true;
}

void RecordingCapture::WriterLoop() {
    while (!finish_.load(std::memory_order_acquire)) {
        if (!Drain()) std::this_thread::sleep_for(kWriterRest);
    }
    Drain();
}

}  // namespace qvn::metering
