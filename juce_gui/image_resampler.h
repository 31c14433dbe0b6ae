#pragma once
// A separable, high-quality image resampler over rows of floats: sixteen
// named filter kernels, contributor lists per axis with edge rules, and a
// line pipeline that keeps only the source rows still needed. It knows no
// toolkit; qvn::resampleImage (resample_image.h) runs it over JUCE images.
#include <cstdint>
#include <memory>
#include <vector>

namespace qvn::resampler {

enum class Status { kOk = 0, kOutOfMemory = 1, kBadFilterName = 2, kScanBufferFull = 3 };
enum class Edge { kWrap = 0, kReflect = 1, kClamp = 2 };

// The most source rows the pipeline holds at once.
inline constexpr int kMaxScanRows = 16384;
inline constexpr const char* kDefaultFilter = "lanczos4";

struct Contributor {
    uint16_t index;
    float weight;
};
// One list per destination sample of an axis.
using ContributorLists = std::vector<std::vector<Contributor>>;
using SharedLists = std::shared_ptr<const ContributorLists>;

// The filter table: number of filters, names, and a kernel value.
int FilterCount();
const char* FilterName(int filter);
// Index of a filter by name (null: the default), or -1.
int FindFilter(const char* name);
double FilterSupport(int filter);
double FilterValue(int filter, double t);

// Contributor lists of one axis; null when some destination sample gets no
// weight or a size is out of range.
SharedLists BuildContributors(int sourceSize, int destSize, Edge edge, int filter, double filterScale,
                              double sourceOffset);

class Resampler {
public:
    // filterName null means the default filter. Borrowed lists (those of
    // another channel's resampler) are shared instead of built again.
    Resampler(int sourceWidth, int sourceHeight, int destWidth, int destHeight, Edge edge, float sampleLow,
              float sampleHigh, const char* filterName, SharedLists borrowedX = nullptr,
              SharedLists borrowedY = nullptr, float filterScaleX = 1.0f, float filterScaleY = 1.0f,
              float sourceOffsetX = 0.0f, float sourceOffsetY = 0.0f);
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    Status status() const { return status_; }
    // The next source row (sourceWidth floats), in order from row 0; false
    // when the status is not ok or the scan buffer is full.
    bool putLine(const float* row);
    // The next finished destination row (destWidth floats), or null while
    // more source rows are needed. Valid until the next call.
    const float* getLine();

    const SharedLists& xLists() const { return xLists_; }
    const SharedLists& yLists() const { return yLists_; }
    // Whether rows stay at the source width until after the vertical pass.
    bool delaysHorizontalPass() const { return delayX_; }

private:
    void filterHorizontally(const float* in, float* out) const;

    Status status_ = Status::kOk;
    int sourceWidth_ = 0, sourceHeight_ = 0, destWidth_ = 0, destHeight_ = 0;
    float low_ = 0, high_ = 0;
    SharedLists xLists_, yLists_;
    bool delayX_ = false;
    int intermediateWidth_ = 0;
    int nextSourceRow_ = 0;
    int nextDestRow_ = 0;
    std::vector<int> pendingUses_;  // per source row
    std::vector<int> slotOfRow_;    // per source row: scan slot, or -1 when absent
    std::vector<std::vector<float>> slots_;
    std::vector<int> freeSlots_;
    std::vector<float> sum_, destRow_;
};

}  // namespace qvn::resampler
