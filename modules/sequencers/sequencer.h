#pragma once
// The seven sequencer types, one record each over the shared step sequencer
// engine: "sequencer" (multi: gate, pitch, velocity, slide; with songs),
// "sequencer_dg" / "sequencer_dg_s" (two delayed gates), "sequencer_sg" /
// "sequencer_sg_s" (one gate), "sequencer_cv" / "sequencer_cv_s" (a bipolar
// control voltage with optional glide). Inputs: clock, start/stop, rewind;
// outputs 1 to 3 repeat the clock, the run state and the rewind pulse for
// chained sequencers, the type's own outputs follow.
#include <cstdint>

struct t_module;

namespace qvn::sequencers {
class StepSequencer;
// The engine inside a sequencer record (tests and tools).
StepSequencer* sequencer_engine(t_module* m) noexcept;
}  // namespace qvn::sequencers

t_module* create_sequencer(const char* construction);
t_module* create_sequencer_dg(const char* construction);
t_module* create_sequencer_dg_s(const char* construction);
t_module* create_sequencer_sg(const char* construction);
t_module* create_sequencer_sg_s(const char* construction);
t_module* create_sequencer_cv(const char* construction);
t_module* create_sequencer_cv_s(const char* construction);
