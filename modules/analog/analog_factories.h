#pragma once
// Factories of the analog voice, filter and envelope module types. Each factory takes the construction text
// "rate block-size instance-name" and returns a new record, or null (with a
// message on stderr) when the text is malformed.
#include "modular/module_type_row.h"

struct t_module;

t_module* create_hp3_multimode_filter(const char* construction);
t_module* create_zr3_multimode_filter(const char* construction);

// The mixers and selectors: "rate block n name", n inputs and one output.
// The summing mixer (plus, mix2..mix5, polymixer) records itself as "plus",
// the selector as "selector" followed by n.
constexpr int kMaxMixerInputs = 1024;
// Their one word as read_mixer_construction takes it, whatever the catalog
// offers for each key.
constexpr TakenRange kMixerInputsWord{.what = "number of inputs", .min = 1, .max = kMaxMixerInputs};
t_module* create_plus(const char* construction);
// Reads "rate block n name" for both; false (with a message) when kMixerInputsWord does not take n.
struct ConstructionText;
bool read_mixer_construction(const char* factory, const char* construction, ConstructionText& text, int32_t& n);
t_module* create_selector(const char* construction);

// The most voices of the polyphonic keyboards (polyvkey and polykey;
// itpolyvkey), whose voice-count word takes 1 up to these.
constexpr int32_t kPolyvkeyMaxVoices = 32;
constexpr int32_t kItpolyvkeyMaxVoices = 64;

// The small records of the "Envelopes" catalog category: volume (also
// "slider") and knob, gain .. gain4, lin_gain, rms, vca, portamento.
t_module* create_volume(const char* construction);
t_module* create_knob(const char* construction);
t_module* create_gain(const char* construction);
t_module* create_gain2(const char* construction);
t_module* create_gain3(const char* construction);
t_module* create_gain4(const char* construction);
t_module* create_lin_gain(const char* construction);
t_module* create_rms(const char* construction);
t_module* create_vca(const char* construction);
t_module* create_portamento(const char* construction);
// The gate-driven envelopes: adsr, vadsr, adar, vadar, zb_vadsr.
t_module* create_adsr(const char* construction);
t_module* create_vadsr(const char* construction);
t_module* create_adar(const char* construction);
t_module* create_vadar(const char* construction);
// "rate block attack decay sustain release [pass-through] name".
t_module* create_zb_vadsr(const char* construction);
// The follower coefficient 2 pi fc / rate, held in 0 .. 1 so that the
// follower stays stable for any corner frequency.
float rms_follower_coefficient(float sample_rate, float cutoff) noexcept;
// The first-order and two-pole filters: "rate block frequency name" for
// lowpass1 and highpass1, "rate block frequency resonance name" for the
// others (sbandpass2 takes the damping ratio itself in place of the resonance).
t_module* create_lowpass1(const char* construction);
t_module* create_highpass1(const char* construction);
t_module* create_lowpass2(const char* construction);
t_module* create_bandpass2(const char* construction);
t_module* create_sbandpass2(const char* construction);
t_module* create_vlowpass2(const char* construction);
t_module* create_vhighpass2(const char* construction);
t_module* create_vlowpass4(const char* construction);
t_module* create_vbandpass2(const char* construction);
// The tuned feedback comb: "rate block name".
t_module* create_comb(const char* construction);
// The multimode filter with its vowel types, "rate block name"; seven inputs
// (audio, cutoff and resonance modulation), one output.
t_module* create_zb_multimode_filter(const char* construction);

// Gate logic, "rate block name": not, and, nand, or, nor, xor, less (recorded
// as "logical_<key>") and the flip-flop toggle.
t_module* create_logical_not(const char* construction);
t_module* create_logical_and(const char* construction);
t_module* create_logical_nand(const char* construction);
t_module* create_logical_or(const char* construction);
t_module* create_logical_nor(const char* construction);
t_module* create_logical_xor(const char* construction);
t_module* create_logical_less(const char* construction);
t_module* create_toggle(const char* construction);

// Click-free switches of one to four channels, "rate block name".
t_module* create_on_off(const char* construction);
t_module* create_on_off2(const char* construction);
t_module* create_on_off3(const char* construction);
t_module* create_on_off4(const char* construction);

// Mono audio in and out and the recorder trigger, "rate block name";
// audio_out records itself as "audio_send", master_recorder_trig as
// "start_stop_send".
t_module* create_audio_in(const char* construction);
t_module* create_audio_out(const char* construction);
t_module* create_master_recorder_trig(const char* construction);

// Every type of the family (analog_registration.cpp).
ModuleTypeRows analog_module_types() noexcept;

// The MIDI keyboards and controller sources; each reads one channel tracker
// of the synth's MIDI input (modular/midi_channel_binding.h).
// "rate second bend-range channel voices name": polyvkey, polykey (1..32
// voices), itpolyvkey (1..64 voices).
t_module* create_polyvkey(const char* construction);
t_module* create_polykey(const char* construction);
t_module* create_itpolyvkey(const char* construction);
// "rate second bend-range channel name": the monophonic keyboards.
t_module* create_keyboard(const char* construction);
t_module* create_vkeyboard(const char* construction);
// "rate second channel name": the controller sources.
t_module* create_damper(const char* construction);
t_module* create_mod_wheel(const char* construction);
t_module* create_breath_ctrl(const char* construction);
t_module* create_pitch_wheel(const char* construction);
t_module* create_after_touch(const char* construction);
