#pragma once
// "plektor_sort_keyswitch": puts the keyswitch keys (notes below 40 and from
// 72 up) behind the other events of their frame offset, so that a chord
// played together with a keyswitch reaches the detector first.
#include "modular/standard_module.h"

namespace qvn::chords {

class PlektorSortKeyswitchModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "plektor_sort_keyswitch";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;

    void Declare(std::istream&) override { SetAllPortsEvents(); }
    void Process(uint32_t frames) override;
};

}  // namespace qvn::chords

t_module* create_plektor_sort_keyswitch(const char* construction);
