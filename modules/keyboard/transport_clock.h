#pragma once
// The graph's tempo clock ("transport"): a square wave of 240 periods per
// quarter note, a play gate and a restart pulse, at a typed, tapped or
// modulated tempo, or following the host's transport through the synth's
// sync port (attach kind 8). Beside it the clock follower ("master_sync_input",
// records "transport_slave") that copies three clock buffers the synth hands
// it (attach kind 9), and the tap timer.
//
// Messages of "transport" (set_parameter / get_parameter ids): 2 tempo whole
// part minus 1, 3 tenths digit, 4 and 9 sync switch, 5 play, 6 stop and
// restart, 8 tempo (internal value), 10 tempo modulator in octaves, 100 tap
// (1 press, 0 release), 101 the tapped tempo.
#include <cstdint>

struct t_module;

namespace qvn::keyboard {

// ---- tap timer ----------------------------------------------------------------------------
// Measures the time between taps on the platform's monotonic clock. The clock
// is a function so that tests can drive it.
using timer_clock_fn = uint64_t (*)();  // nanoseconds

struct t_timer {
    uint64_t start;
    timer_clock_fn clock;
};

// The platform's monotonic clock, stamp 0.
void timer_init(t_timer* timer) noexcept;
void timer_start(t_timer* timer) noexcept;
// Seconds since the last start.
double timer_elapsed(const t_timer* timer) noexcept;

// ---- transport ---------------------------------------------------------------------------------
// The module itself when its type text is "transport", else null.
t_module* module_as_transport(t_module* m) noexcept;
// The effective tempo of a transport module; 120 for null or any other module.
float transport_tempo(const t_module* transport) noexcept;
// Replaces the tap timer's clock (tests); null restores the platform clock.
void transport_set_tap_clock(t_module* transport, timer_clock_fn clock) noexcept;
// The clock's half period in samples (sample rate x 30 / (tempo x 240)).
float transport_half_period(const t_module* transport) noexcept;

}  // namespace qvn::keyboard
