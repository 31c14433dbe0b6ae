#pragma once
// Reduces a signal to one (maximum, minimum) pair per block of frames and
// scrolls the pairs into a float array, oldest first, newest at the end.
// The block count carries over from call to call, so each pair covers
// exactly `block` frames whatever the processing block size.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace qvn::metering {

class MinMaxReducer {
public:
    void SetBlockLength(int32_t frames) noexcept { block_ = frames > 0 ? frames : 1; }
    int32_t block_length() const noexcept { return block_; }

    // `array` holds `length` floats read as length / 2 pairs; null or a
    // length below 2 skips the frames (the running block stays as it is).
    void Process(float* array, int32_t length, const float* x, size_t n) noexcept {
        if (!array || length < 2) return;
        for (size_t i = 0; i < n; ++i) {
            if (count_ == block_) Publish(array, length);
            const float v = x[i];
            if (!(max_ >= v)) max_ = v;
            if (!(v >= min_)) min_ = v;
            ++count_;
        }
    }

    int32_t count() const noexcept { return count_; }
    float minimum() const noexcept { return min_; }
    float maximum() const noexcept { return max_; }

private:
    void Publish(float* array, int32_t length) noexcept {
        const int32_t used = length & ~1;  // an odd last float is left alone
        for (int32_t k = 0; k + 2 < used; ++k) Store(array[k], Load(array[k + 2]));
        Store(array[used - 2], max_);
        Store(array[used - 1], min_);
        max_ = std::numeric_limits<float>::lowest();
        min_ = std::numeric_limits<float>::max();
        count_ = 0;
    }
    static float Load(float& f) noexcept { return std::atomic_ref<float>(f).load(std::memory_order_relaxed); }
    static void Store(float& f, float v) noexcept { std::atomic_ref<float>(f).store(v, std::memory_order_relaxed); }

    int32_t block_ = 2000;
    int32_t count_ = 0;
    float min_ = std::numeric_limits<float>::max();
    float max_ = std::numeric_limits<float>::lowest();
};

}  // namespace qvn::metering
