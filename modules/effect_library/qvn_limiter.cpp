/*
 * Puts the stereo limiter kernel into a module record. The factory initialises the kernel at the
 * record's sample rate; each block then goes through Process, which also gives it an event sink,
 * and Reset is passed on to the same kernel.
 */
#include "modules/effect_library/qvn_limiter.h"

#include "modular/record_events.h"
#include "modular/record_install.h"
#include "modules/effect_library/dsp/limiter.h"
#include "modules/effect_library/library_record.h"

namespace qvn::effect_library {
namespace {

struct State {
    Limiter kernel;
};

Limiter& K(t_module* m) noexcept { return qvn::RecordState<State>(m).kernel; }

void Process(t_module* m, int32_t frames) {
    const StereoPorts p = StereoPortsOf(m, 1, frames);
    // Without usable ports the kernel does not run, so its state stays as it was.
    if (!p.ok) return;
    qvn::RecordEvents events(m);
    K(m).Process(p.in_l, p.in_r, p.out_l, p.out_r, frames, events);
}

void Reset(t_module* m) { K(m).Reset(); }

}  // namespace

const Limiter& QvnLimiterOf(t_module* m) noexcept { return K(m); }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_qvn_limiter(const char* construction) {
    return NewLibraryRecord<QvnLimiterType, State>("create_qvn_limiter", construction,
                                                   {.process = Process, .reset = Reset},
                                                   [](State& s, float rate) { s.kernel.Init(rate); });
}
