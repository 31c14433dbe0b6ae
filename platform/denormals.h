#pragma once
// Flush denormals to zero for the scope of an audio callback.
#include <xmmintrin.h>

namespace qvn {

class ScopedFlushDenormals {
public:
    // A host that already flushes keeps its mode untouched: writing the
    // control register stalls the pipeline, twice per block.
    ScopedFlushDenormals() noexcept : saved_(_mm_getcsr()) {
        if ((saved_ & kFlush) != kFlush) _mm_setcsr(saved_ | kFlush);
    }
    ~ScopedFlushDenormals() {
        if ((saved_ & kFlush) != kFlush) _mm_setcsr(saved_);
    }
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
    static constexpr unsigned kFlush = 0x8040u;  // FTZ | DAZ
    unsigned saved_;
};

}  // namespace qvn
