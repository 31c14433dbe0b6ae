#pragma once
// hp3_multimode_filter: a mono voice filter with six families (two- and
// four-pole low-pass, band-pass, notch and high-pass; a three-formant vowel
// filter, alone or followed by a presence high-pass).
#include "modules/analog/multimode_filter_base.h"

namespace qvn::analog {

class HP3MultimodeFilter : public MultimodeFilterBase {
public:
    static constexpr const char* kTypeKey = "hp3_multimode_filter";

    HP3MultimodeFilter() noexcept = default;
};

}  // namespace qvn::analog
