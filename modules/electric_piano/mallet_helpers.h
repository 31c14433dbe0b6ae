#pragma once
// The modules that serve the mallet and resonator models besides their
// voices: noise sources, pitch modulators and pitch modules, modulation
// sources, post-polyphony mixers, volumes and small routing helpers. Each
// type is a StandardModule class built from the construction text "rate
// block [words] name"; the factories return null (with a message on stderr)
// when the text is malformed.
#include "modular/module_type_row.h"

struct t_module;

t_module* create_mallet_noise_source(const char* construction);
t_module* create_mallet_pitch_modulator(const char* construction);
t_module* create_felmark_modulation_hub(const char* construction);
t_module* create_felmark_filter(const char* construction);
t_module* create_felmark_stereo_crossfade(const char* construction);
t_module* create_felmark_gain(const char* construction);
t_module* create_dunmere_stereo_amp(const char* construction);
t_module* create_dunmere_noise_source(const char* construction);
t_module* create_mallet_post_polyphony_mixer(const char* construction);
t_module* create_norvale_q_mallet_post_polyphony_mixer(const char* construction);
t_module* create_lyrofane_post_polyphony_mixer(const char* construction);
t_module* create_stereo_volume_with_side_chain(const char* construction);
t_module* create_dunmere_stereo_volume(const char* construction);
t_module* create_dunmere_pitch_module(const char* construction);
t_module* create_scaler_module(const char* construction);
t_module* create_dunmere_midi_modulation_source(const char* construction);
t_module* create_one_sample_pitch_wheel_source(const char* construction);
t_module* create_repeating_gate_signal(const char* construction);
t_module* create_res_2_input_mod(const char* construction);
t_module* create_res_mixer(const char* construction);
t_module* create_impulse_delay(const char* construction);
t_module* create_direct_param_proxy(const char* construction);

namespace qvn::electric_piano {

// A hundredth of the rate in frames: the helpers' 10 ms glides.
inline int32_t CentiRate(int rate) noexcept { return static_cast<int32_t>(static_cast<double>(rate) * 0.01); }

// Every helper type, in registration order (a part of the family's rows).
ModuleTypeRows MalletHelperTypes() noexcept;

}  // namespace qvn::electric_piano
