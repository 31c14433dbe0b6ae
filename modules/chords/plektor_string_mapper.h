#pragma once
#include "modular/standard_module.h"

namespace qvn::chords {

// "plektor_string_mapper": kept for scripts that still add it; its output
// stays empty.
class PlektorStringMapperModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "plektor_string_mapper";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;

    void Declare(std::istream&) override { SetAllPortsEvents(); }
    void Process(uint32_t) override {}
};

}  // namespace qvn::chords

t_module* create_plektor_string_mapper(const char* construction);
