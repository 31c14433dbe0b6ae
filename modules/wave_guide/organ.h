#pragma once
// "organ": a street organ of 61 open pipes (notes 36 to 96), each note with
// its own mouth voicing and level; see flute_resonator.h for the ports, the
// messages and the state. Every note change starts the chosen pipe and the
// jet from silence, so the organ is played one voice per note.
#include <cstdint>

struct t_module;

namespace qvn::wave_guide {
struct OrganType {
    static constexpr const char* kTypeKey = "organ";
    static constexpr int32_t kInputs = 3, kOutputs = 1;
};
}  // namespace qvn::wave_guide

t_module* create_organ(const char* construction);
