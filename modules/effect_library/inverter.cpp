/*
 * Negates a mono signal; the state is empty because the record factory asks for a state type.
 */
#include "modules/effect_library/inverter.h"

#include "modules/effect_library/library_record.h"

namespace qvn::effect_library {
namespace {

struct State {};

void Process(t_module* m, int32_t frames) {
    const MonoPorts p = MonoPortsOf(m, frames);
    if (!p.ok) return;
    for (int32_t i = 0; i < frames; ++i) p.out[i] = -p.in[i];
}

// A tick is a block of one frame, so both paths share the port checks.
void Tick(t_module* m) { Process(m, 1); }

}  // namespace
}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_inverter(const char* construction) {
    return NewLibraryRecord<InverterType, State>("create_inverter", construction, {.process = Process, .tick = Tick},
                                                 [](State&, float) {});
}
