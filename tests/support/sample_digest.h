#pragma once
// A digest of rendered samples (FNV-1a over their bytes): tests that hold a
// kernel's output to what it was before a refactoring keep a table of these.
#include <cstdint>
#include <cstring>
#include <vector>

namespace xj3test {

class SampleDigest {
public:
    void Add(float x) noexcept {
        uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        for (int b = 0; b < 4; ++b) {
            hash_ ^= (bits >> (8 * b)) & 0xffu;
            hash_ *= 1099511628211ull;
        }
    }
    void Add(const std::vector<float>& samples) noexcept {
        for (float x : samples) Add(x);
    }
    uint64_t Value() const noexcept { return hash_; }

private:
    uint64_t hash_ = 1469598103934665603ull;
};

inline uint64_t DigestOf(const std::vector<float>& samples) noexcept {
    SampleDigest d;
    d.Add(samples);
    return d.Value();
}

}  // namespace xj3test
