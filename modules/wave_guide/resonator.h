#pragma once
// Records built on a wave-guide network (the tube models, the tube reverb,
// the container "resonator"): the network is the record's state, and they
// share one "decay" parameter (id 1, 0..127, the damping of the waves
// returning to the cylinders' left ends) and one state key, damping_coef.
//
// "resonator" itself is a container that tube-type instruments create
// directly (it is not in the catalog): construction text "rate block
// inputs outputs name"; n = max(inputs, outputs) cylinders "init1".. of
// radius 0.02 m and length 0.3 m, each open at its right end, input i a
// pressure source at the left end of cylinder i, output i the pressure at
// its right end; damping 0.8.
#include <cstdint>
#include <functional>
#include <iosfwd>

#include "modular/module.h"
#include "modules/wave_guide/dsp/network.h"

namespace qvn::wave_guide {

struct ResonatorState {
    Network net;
};

// Steps the network once per frame: the record's inputs to the network's
// inputs, its outputs to the record's outputs.
void resonator_process(t_module* m, int32_t frames);

// A record of `inputs`/`outputs` ports whose state is a ResonatorState at
// `rate`, its network made by `build` (false when it cannot be), with the
// shared callbacks below and `process`. Null when the build fails, or (with
// a message naming `factory`) when memory is short.
t_module* NewResonatorRecord(const char* factory, const char* type_key, const char* name, float rate,
                             int32_t inputs, int32_t outputs, const std::function<bool(Network&)>& build,
                             module_process_fn process = resonator_process);
Network& NetworkOf(t_module* m) noexcept;

int32_t resonator_set_parameter(t_module* m, param_message* msg);
int32_t resonator_get_parameter(t_module* m, int32_t id, param_message* out);
int32_t resonator_write_state(t_module* m, std::ostream& out, const char* indent);
int32_t resonator_read_state(t_module* m, std::istream& in);

}  // namespace qvn::wave_guide

t_module* create_resonator(const char* construction);
