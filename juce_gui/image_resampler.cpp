/*
 * Resizes an image one row of float samples at a time, treating the two axes separately. The
 * constructor builds or borrows, for each destination column and row, a list of source indices and
 * weights, and picks the cheaper order of the two passes. The caller then feeds source rows from
 * the top through putLine and takes finished rows from getLine, which returns null while a row it
 * needs is not stored. Stored rows sit in reusable slots until their last use, and an error
 * status, once set, stops both methods.
 */
#include "juce_gui/image_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace qvn::resampler {

namespace {

constexpr double kPi = 3.14159265358979323846;

double Sinc(double x) {
    x *= kPi;
    // Near zero the power series stands in for sin(x) / x, which would be 0 / 0 at the centre of a
    // kernel.
    if (std::fabs(x) < 0.01) return 1.0 - x * x / 6.0 + x * x * x * x / 120.0;
    return std::sin(x) / x;
}

// Windowed kernels drop the tiny tails that only cost time.
double Clean(double v) { return std::fabs(v) < 0.0000125 ? 0.0 : v; }

// Sums the power series of the modified Bessel function I0, making each term from the one before;
// for x = 2 the terms are 1, 1, 0.25, 0.028 and so on. The loop ends once a term is too small to
// matter in a double.
double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    const double half = x / 2.0;
    for (int k = 1; k < 500; ++k) {
        const double factor = half / k;
        term *= factor * factor;
        sum += term;
        if (term <= 1e-16 * sum) break;
    }
    return sum;
}

// Half-open, so that of two source samples exactly 0.5 to either side of the centre just one
// counts.
double Box(double t) { return t >= -0.5 && t < 0.5 ? 1.0 : 0.0; }
double Tent(double t) {
    t = std::fabs(t);
    return t < 1.0 ? 1.0 - t : 0.0;
}
double Bell(double t) {
    t = std::fabs(t);
    if (t < 0.5) return 0.75 - t * t;
    if (t < 1.5) return 0.5 * (t - 1.5) * (t - 1.5);
    return 0.0;
}
double BSpline(double t) {
    t = std::fabs(t);
    if (t < 1.0) return 0.5 * t * t * t - t * t + 2.0 / 3.0;
    if (t < 2.0) return (2.0 - t) * (2.0 - t) * (2.0 - t) / 6.0;
    return 0.0;
}
// Mitchell-Netravali cubics of parameters B and C.
double Cubic(double t, double b, double c) {
    t = std::fabs(t);
    const double t2 = t * t, t3 = t2 * t;
    if (t < 1.0)
        return ((12 - 9 * b - 6 * c) * t3 + (-18 + 12 * b + 6 * c) * t2 + (6 - 2 * b)) / 6.0;
    if (t < 2.0)
        return ((-b - 6 * c) * t3 + (6 * b + 30 * c) * t2 + (-12 * b - 48 * c) * t + (8 * b + 24 * c)) / 6.0;
    return 0.0;
}
double Mitchell(double t) { return Cubic(t, 1.0 / 3.0, 1.0 / 3.0); }
// With B = 0 and C = 0.5 the kernel is 1 at 0 and 0 at 1 and 2, so it passes through the source
// samples; Mitchell is 8/9 at 0 and smooths a little.
double CatmullRom(double t) { return Cubic(t, 0.0, 0.5); }
double Lanczos(double t, double n) { return std::fabs(t) < n ? Clean(Sinc(t) * Sinc(t / n)) : 0.0; }
double Lanczos3(double t) { return Lanczos(t, 3.0); }
double Lanczos4(double t) { return Lanczos(t, 4.0); }
double Lanczos6(double t) { return Lanczos(t, 6.0); }
double Lanczos12(double t) { return Lanczos(t, 12.0); }
double Blackman(double t) {
    if (std::fabs(t) >= 3.0) return 0.0;
    return Clean(Sinc(t) * (0.42659071 + 0.49656062 * std::cos(kPi * t / 3.0) + 0.07684867 * std::cos(2.0 * kPi * t / 3.0)));
}
double Kaiser(double t) {
    // This return also keeps 1 - r * r above zero for the square root below.
    if (std::fabs(t) >= 3.0) return 0.0;
    constexpr double alpha = 2.0612938;
    const double r = t / 3.0;
    return Clean(Sinc(t) * BesselI0(2.0 * alpha * std::sqrt(1.0 - r * r)) / BesselI0(2.0 * alpha));
}
double Gaussian(double t) {
    if (std::fabs(t) >= 1.25) return 0.0;
    return Clean(std::exp(-2.0 * t * t) * std::sqrt(2.0 / kPi) *
                 (0.42659071 + 0.49656062 * std::cos(0.8 * kPi * t) + 0.07684867 * std::cos(1.6 * kPi * t)));
}
// The two pieces meet at the value 0.5 when t is 0.5, whatever r is, and the outer one reaches 0
// at 1.5. The peak is (r + 1) / 2, so r = 1 gives 1.
double Quadratic(double t, double r) {
    t = std::fabs(t);
    if (t >= 1.5) return 0.0;
    if (t <= 0.5) return -2.0 * r * t * t + 0.5 * (r + 1.0);
    return r * t * t + (-2.0 * r - 0.5) * t + 0.75 * (r + 1.0);
}
double QuadraticInterp(double t) { return Quadratic(t, 1.0); }
double QuadraticApprox(double t) { return Quadratic(t, 0.5); }
double QuadraticMix(double t) { return Quadratic(t, 0.8); }

struct Filter {
    const char* name;
    double (*kernel)(double);
    // Distance from the centre beyond which the kernel is 0. BuildContributors searches no further
    // than this, so too small a value would cut the kernel short.
    double support;
};

// A filter's number is its position here, so an entry inserted in the middle renumbers those after
// it.
const Filter kFilters[] = {
    {"box", Box, 0.5},
    {"tent", Tent, 1.0},
    {"bell", Bell, 1.5},
    {"b-spline", BSpline, 2.0},
    {"mitchell", Mitchell, 2.0},
    {"lanczos3", Lanczos3, 3.0},
    {"blackman", Blackman, 3.0},
    {"lanczos4", Lanczos4, 4.0},
    {"lanczos6", Lanczos6, 6.0},
    {"lanczos12", Lanczos12, 12.0},
    {"kaiser", Kaiser, 3.0},
    {"gaussian", Gaussian, 1.25},
    {"catmullrom", CatmullRom, 2.0},
    {"quadratic_interp", QuadraticInterp, 1.5},
    {"quadratic_approx", QuadraticApprox, 1.5},
    {"quadratic_mix", QuadraticMix, 1.5},
};
constexpr int kFilterCount = static_cast<int>(sizeof(kFilters) / sizeof(kFilters[0]));

int EdgeIndex(int j, int size, Edge edge) {
    if (j >= 0 && j < size) return j;
    switch (edge) {
        case Edge::kWrap: {
            // The remainder takes the sign of j: for j = -1 and size 5 it is -1, which the next
            // line turns into 4.
            const int m = j % size;
            return m < 0 ? m + size : m;
        }
        case Edge::kReflect:
            if (j < 0) return std::min(-j, size - 1);
            return std::max(2 * size - 1 - j, 0);
        case Edge::kClamp:
        default: return j < 0 ? 0 : size - 1;
    }
}

}  // namespace

int FilterCount() { return kFilterCount; }
const char* FilterName(int filter) { return filter >= 0 && filter < kFilterCount ? kFilters[filter].name : nullptr; }

// Matches the exact name, with null standing for kDefaultFilter. The -1 for an unknown name must
// be caught before FilterSupport or FilterValue, which index the table directly.
int FindFilter(const char* name) {
    if (!name) name = kDefaultFilter;
    for (int i = 0; i < kFilterCount; ++i)
        if (std::strcmp(kFilters[i].name, name) == 0) return i;
    return -1;
}

double FilterSupport(int filter) { return kFilters[filter].support; }
double FilterValue(int filter, double t) { return kFilters[filter].kernel(t); }

SharedLists BuildContributors(int sourceSize, int destSize, Edge edge, int filter, double filterScale,
                              double sourceOffset) {
    // Source indices are 16-bit.
    if (sourceSize < 1 || destSize < 1 || sourceSize > 65536 || filter < 0 || filter >= kFilterCount) return nullptr;
    // Written as a negated comparison so that NaN is refused too.
    if (!(filterScale > 0) || !std::isfinite(filterScale) || !std::isfinite(sourceOffset)) return nullptr;
    const double scale = static_cast<double>(destSize) / sourceSize;
    const bool enlarging = destSize >= sourceSize;
    const double support = kFilters[filter].support;
    // When reducing, the kernel is widened so that every source sample still contributes: a tent
    // going from 4 samples to 2 reaches 2 source samples each way instead of 1.
    const double halfWidth = enlarging ? support * filterScale : (support / scale) * filterScale;
    auto lists = std::make_shared<ContributorLists>(static_cast<size_t>(destSize));
    std::vector<double> weights;
    for (int i = 0; i < destSize; ++i) {
        // Lines up pixel centres, not pixel edges. From 4 samples to 2, destination 0 lies at 0.5
        // / 0.5 - 0.5 = 0.5, midway between sources 0 and 1.
        const double centre = (i + 0.5) / scale - 0.5 + sourceOffset;
        const int left = static_cast<int>(std::floor(centre - halfWidth));
        const int right = static_cast<int>(std::ceil(centre + halfWidth));
        weights.assign(static_cast<size_t>(right - left + 1), 0.0);
        double total = 0;
        for (int j = left; j <= right; ++j) {
            // In that 4 to 2 case with a tent, sources -1 to 2 are at distances 0.75, 0.25, 0.25
            // and 0.75, giving weights 0.25, 0.75, 0.75 and 0.25. Their total of 2 turns them into
            // 0.125, 0.375, 0.375 and 0.125.
            const double t = enlarging ? (centre - j) / filterScale : (centre - j) * scale / filterScale;
            const double w = kFilters[filter].kernel(t);
            weights[static_cast<size_t>(j - left)] = w;
            total += w;
        }
        if (total == 0) return nullptr;
        std::vector<Contributor>& list = (*lists)[static_cast<size_t>(i)];
        float kept = 0, largest = 0;
        size_t largestAt = 0;
        for (int j = left; j <= right; ++j) {
            const auto w = static_cast<float>(weights[static_cast<size_t>(j - left)] / total);
            if (w == 0.0f) continue;
            // Indices beyond the edge are folded back here, so one source index can appear several
            // times in a list; clamping turns -1 into a second entry for 0.
            list.push_back({static_cast<uint16_t>(EdgeIndex(j, sourceSize, edge)), w});
            kept += w;
            if (list.size() == 1 || w > largest) {
                largest = w;
                largestAt = list.size() - 1;
            }
        }
        if (list.empty()) return nullptr;
        // The rounding error goes to the largest weight, where it shows least, so that flat areas
        // keep their level.
        if (kept != 1.0f) list[largestAt].weight += 1.0f - kept;
    }
    return lists;
}

// A borrowed list must have been built for the same source and destination sizes; the edge, scale
// and offset then have no effect on that axis. The filter name is still checked first, even when
// both lists are borrowed.
Resampler::Resampler(int sourceWidth, int sourceHeight, int destWidth, int destHeight, Edge edge, float sampleLow,
                     float sampleHigh, const char* filterName, SharedLists borrowedX, SharedLists borrowedY,
                     float filterScaleX, float filterScaleY, float sourceOffsetX, float sourceOffsetY)
    : sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      destWidth_(destWidth),
      destHeight_(destHeight),
      low_(sampleLow),
      high_(sampleHigh) {
    const int filter = FindFilter(filterName);
    if (filter < 0) {
        status_ = Status::kBadFilterName;
        return;
    }
    try {
        xLists_ = borrowedX ? std::move(borrowedX)
                            : BuildContributors(sourceWidth, destWidth, edge, filter, filterScaleX, sourceOffsetX);
        yLists_ = borrowedY ? std::move(borrowedY)
                            : BuildContributors(sourceHeight, destHeight, edge, filter, filterScaleY, sourceOffsetY);
        if (!xLists_ || !yLists_ || xLists_->size() != static_cast<size_t>(destWidth) ||
            yLists_->size() != static_cast<size_t>(destHeight)) {
            // Arguments that BuildContributors refuses and borrowed lists of the wrong length end
            // here too, so this status covers more than a failed allocation.
            status_ = Status::kOutOfMemory;
            return;
        }
        int64_t xOps = 0, yOps = 0;
        for (const auto& l : *xLists_) xOps += static_cast<int64_t>(l.size());
        for (const auto& l : *yLists_) yOps += static_cast<int64_t>(l.size());
        // Estimates the multiplications of each order, with a vertical one weighted 4/3. For a
        // tent from 100 x 100 to 200 x 50, xOps is 400 and yOps 200: horizontal first costs 93333
        // and vertical first 46666, so the horizontal pass is delayed.
        const int64_t horizontalFirst = xOps * sourceHeight + (4 * yOps * destWidth) / 3;
        const int64_t verticalFirst = (4 * yOps * sourceWidth) / 3 + xOps * destHeight;
        delayX_ = horizontalFirst > verticalFirst || (horizontalFirst == verticalFirst && sourceWidth < destWidth);
        intermediateWidth_ = delayX_ ? sourceWidth : destWidth;

        pendingUses_.assign(static_cast<size_t>(sourceHeight), 0);
        slotOfRow_.assign(static_cast<size_t>(sourceHeight), -1);
        // Counts the list entries that use each source row. putLine skips rows with none, and
        // getLine counts down to know when a slot is free.
        for (const auto& l : *yLists_)
            for (const Contributor& c : l) ++pendingUses_[c.index];
        sum_.assign(static_cast<size_t>(intermediateWidth_), 0.0f);
        destRow_.assign(static_cast<size_t>(destWidth), 0.0f);
    } catch (const std::bad_alloc&) {
        status_ = Status::kOutOfMemory;
    }
}

// The two buffers must not overlap, since later columns read input samples again.
void Resampler::filterHorizontally(const float* in, float* out) const {
    const ContributorLists& lists = *xLists_;
    for (int x = 0; x < destWidth_; ++x) {
        float v = 0;
        for (const Contributor& c : lists[static_cast<size_t>(x)]) v += in[c.index] * c.weight;
        out[x] = v;
    }
}

// Takes the next source row of sourceWidth_ samples and copies or filters it at once, so the
// caller may reuse its buffer. False means the row was not taken.
bool Resampler::putLine(const float* row) {
    if (status_ != Status::kOk || nextSourceRow_ >= sourceHeight_) return false;
    const int y = nextSourceRow_;
    if (pendingUses_[static_cast<size_t>(y)] == 0) {
        ++nextSourceRow_;
        return true;
    }
    int slot;
    if (!freeSlots_.empty()) {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        // Slots are added just when none is free. Calling getLine until it returns null after each
        // putLine releases rows early and keeps the count low.
        if (static_cast<int>(slots_.size()) >= kMaxScanRows) {
            status_ = Status::kScanBufferFull;
            return false;
        }
        try {
            slots_.emplace_back(static_cast<size_t>(intermediateWidth_));
        } catch (const std::bad_alloc&) {
            status_ = Status::kOutOfMemory;
            return false;
        }
        slot = static_cast<int>(slots_.size()) - 1;
    }
    float* stored = slots_[static_cast<size_t>(slot)].data();
    if (delayX_) std::copy(row, row + sourceWidth_, stored);
    else filterHorizontally(row, stored);
    slotOfRow_[static_cast<size_t>(y)] = slot;
    ++nextSourceRow_;
    return true;
}

// Null can mean an error, the end of the image or a source row still to come; in the last case
// nothing has changed and the call can be repeated after putLine. The returned row is overwritten
// by the next one produced.
const float* Resampler::getLine() {
    if (status_ != Status::kOk || nextDestRow_ >= destHeight_) return nullptr;
    const std::vector<Contributor>& list = (*yLists_)[static_cast<size_t>(nextDestRow_)];
    for (const Contributor& c : list)
        if (slotOfRow_[c.index] < 0) return nullptr;
    std::fill(sum_.begin(), sum_.end(), 0.0f);
    for (const Contributor& c : list) {
        const float* row = slots_[static_cast<size_t>(slotOfRow_[c.index])].data();
        for (int x = 0; x < intermediateWidth_; ++x) sum_[static_cast<size_t>(x)] += row[x] * c.weight;
    }
    // Release the rows this was their last use of.
    for (const Contributor& c : list) {
        // Counts down once per entry, matching the constructor's count, so a row listed twice is
        // released at its second entry. The sums above must be complete before this, as a freed
        // slot is open to the next putLine.
        if (--pendingUses_[c.index] == 0) {
            freeSlots_.push_back(slotOfRow_[c.index]);
            slotOfRow_[c.index] = -1;
        }
    }
    if (delayX_) filterHorizontally(sum_.data(), destRow_.data());
    else std::copy(sum_.begin(), sum_.end(), destRow_.begin());
    // Kernels with negative parts can overshoot the range of the source samples. Passing a low
    // limit not below the high one turns clamping off.
    if (low_ < high_)
        for (float& v : destRow_) v = std::clamp(v, low_, high_);
    ++nextDestRow_;
    return destRow_.data();
}

}  // namespace qvn::resampler
