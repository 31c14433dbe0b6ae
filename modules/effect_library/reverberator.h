#pragma once
// "reverberator": the library's stereo reverb (inputs 1 left, 2 right;
// outputs 1 left, 2 right) over the Reverberator network. Message style with
// five registered parameters that modulators reach:
//   1 size (0..3 picks a room zone: ratio 0.65, 1, 1.5, 2), 2 decay (s),
//   3 low_freq_cutoff (Hz), 4 cutoff (reversed knob), 5 diffusion, 6 mix,
//   7 on switch, 11 size ratio (0..127 onto 0.25..2).
// The state text holds internal values under keys padded to 17 columns.
#include <cstdint>

struct t_module;
class Parameter;

namespace qvn::effect_library {
class Reverberator;
struct ReverberatorType {
    static constexpr const char* kTypeKey = "reverberator";
    static constexpr int32_t kInputs = 2, kOutputs = 2;
};
// The network of a record made by create_reverberator.
Reverberator& ReverberatorOf(t_module* m) noexcept;
float ReverberatorRatio(t_module* m) noexcept;
float ReverberatorSize(t_module* m) noexcept;
// A room control's message (the reverberator's and the soundboard's): kind 7
// sets the internal value, other kinds the old-school value trunc(v), or
// 127 − trunc(v) for the reversed cutoff knob.
void SetRoomKnob(Parameter& p, bool internal, float v, bool reversed) noexcept;
// What a new room does before its parameters are registered: size messages
// for zone 0 and then zone 1, through the record's own set_parameter, which
// leaves size 48/127 and the zone-1 ratio with a built network.
void SelectFirstRoomZones(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_reverberator(const char* construction);
