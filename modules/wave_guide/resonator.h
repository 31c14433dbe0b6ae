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
#include <iosfwd>

#include "modules/wave_guide/dsp/network.h"

struct t_module;
struct param_message;

namespace qvn::wave_guide {

struct ResonatorState {
    Network net;
};

// A record of `inputs`/`outputs` ports whose state is a ResonatorState at
// `rate`, with the shared callbacks below and a process that steps the
// network once per frame (inputs to its inputs, its outputs to outputs).
// Null, with a message, when memory is short.
t_module* NewResonatorRecord(const char* type_key, const char* name, float rate, int32_t inputs, int32_t outputs);
Network& NetworkOf(t_module* m) noexcept;

int32_t resonator_set_parameter(t_module* m, param_message* msg);
int32_t resonator_get_parameter(t_module* m, int32_t id, param_message* out);
int32_t resonator_write_state(t_module* m, std::ostream& out, const char* indent);
int32_t resonator_read_state(t_module* m, std::istream& in);

}  // namespace qvn::wave_guide

t_module* create_resonator(const char* construction);
