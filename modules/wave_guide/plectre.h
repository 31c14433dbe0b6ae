#pragma once
// `plectre`: the force a finger or pick applies to a string while in
// contact. Each rise of the trigger input above 0.1 (or message 3) starts a
// pluck: the force moves toward its target d by the fraction b per sample
// and is released when it passes 80 % of d; the trigger must fall below 0.1
// before the next pluck. Stiffness sets b, strength d; inputs 2 to 4 scale
// them at the pluck's first sample only.
//
// Construction text "rate block stiffness strength name". Inputs: 1 trigger,
// 2 stiffness modulation, 3 inverse stiffness modulation, 4 strength
// modulation; output 1 the force. Messages (0..127): 1 stiffness, 2 strength,
// 3 trigger, 4 to 6 the weights of inputs 2 to 4.
#include <cstdint>

struct t_module;

t_module* create_plectre(const char* construction);

namespace qvn::wave_guide {

enum PlectreParameter : int32_t {
    PLECTRE_STIFFNESS = 1,
    PLECTRE_STRENGTH = 2,
    PLECTRE_TRIGGER = 3,
    PLECTRE_MOD1 = 4,  // weight of input 2
    PLECTRE_MOD2 = 5,  // weight of input 3
    PLECTRE_MOD3 = 6,  // weight of input 4
};

enum PlectrePhase : int32_t {
    PLECTRE_WAITING = 0,
    PLECTRE_CONTACT = 1,
    PLECTRE_RELEASED = 2,  // released while the trigger is still high
};

struct PlectreState {
    float sample_rate;
    float stiffness;
    float strength;
    float mod1;
    float mod2;
    float mod3;
    int32_t trigger_request;  // set by message 3, cleared after the next block
    int32_t phase;            // PlectrePhase
    float c;                  // b - 1
    float b;                  // fraction of the way to d per sample
    float d;                  // force target of the current pluck
    float y;                  // last output

    // Renders n samples; `trigger` and the modulation inputs may not be null.
    void Process(const float* trigger, const float* stiffness_mod, const float* inverse_stiffness_mod,
                 const float* strength_mod, float* out, int32_t n) noexcept;
};

// The parameter mappings between the 0..127 scale and the internal values.
float plectre_stiffness_from_old_school(float v) noexcept;
float plectre_stiffness_weight_from_old_school(float v) noexcept;  // mod1, mod2
float plectre_strength_weight_from_old_school(float v) noexcept;   // mod3

}  // namespace qvn::wave_guide
