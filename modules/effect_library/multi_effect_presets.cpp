/*
 * Holds the built-in module states as string literals in one constant table, each entry pairing a
 * slot number with a complete text block. A block opens with a type key, a module name and a
 * version, followed by key and value pairs between braces; the keys have to match what that module
 * type reads. Several slots share a type and differ only in values: slots 0 and 1 are both
 * zb_sync_chorus in mode 1, with spread 0.5 against 0.826772. Because the macro centres come from
 * the values these texts leave behind, editing a number here can change both the starting sound
 * and a knob's range.
 */
#include "modules/effect_library/multi_effect_presets.h"

namespace qvn::effect_library {

namespace {

// The texts as they were written: keys padded to one column, and a tab after
// one value of the Chorus (Stereo) text that the reader must not mind.
constexpr MultiEffectPreset kPresets[] = {
    {kClockPreset,
     "transport Clock version 1\n"
     "{\n"
     "  tempo               120\n"
     "  sync_on_off         1\n"
     "  }\n"},
    {0,
     "zb_sync_chorus Chorus version 1\n"
     "{\n"
     "  clock_source_param  0\n"
     "  tempo_coarse_param  35\n"
     "  tempo_fine_param    0\n"
     "  steps_param         0\n"
     "  delay               0.00313981\n"
     "  mix                 0.5\n"
     "  spread              0.5\n"
     "  depth               0.000554384\n"
     "  feedback            0.0160206\n"
     "  mode                1\n"
     "  }\n"},
    {1,
     "zb_sync_chorus Chorus version 1\n"
     "{\n"
     "  clock_source_param  0\t\n"
     "  tempo_coarse_param  35\n"
     "  tempo_fine_param    0\n"
     "  steps_param         0\n"
     "  delay               0.00313981\n"
     "  mix                 0.5\n"
     "  spread              0.826772\n"
     "  depth               0.000554384\n"
     "  feedback            0.0160206\n"
     "  mode                1\n"
     "  }\n"},
    {2,
     "zb_sync_chorus Chorus version 1\n"
     "{\n"
     "  clock_source_param  0\n"
     "  tempo_coarse_param  5\n"
     "  tempo_fine_param    4\n"
     "  steps_param         0\n"
     "  delay               0.009477\n"
     "  mix                 0.5\n"
     "  spread              0.5\n"
     "  depth               0.0140096\n"
     "  feedback            0.646592\n"
     "  mode                2\n"
     "  }\n"},
    {3,
     "zb_sync_chorus Chorus version 1\n"
     "{\n"
     "  clock_source_param  0\n"
     "  tempo_coarse_param  5\n"
     "  tempo_fine_param    4\n"
     "  steps_param         0\n"
     "  delay               0.009477\n"
     "  mix                 0.5\n"
     "  spread              0.893701\n"
     "  depth               0.0140096\n"
     "  feedback            0.646592\n"
     "  mode                0\n"
     "  }\n"},
    {4,
     "zb_sync_chorus Chorus version 1\n"
     "{\n"
     "  clock_source_param  0\n"
     "  tempo_coarse_param  160\n"
     "  tempo_fine_param    0\n"
     "  steps_param         0\n"
     "  delay               0.0054549\n"
     "  mix                 1\n"
     "  spread              1\n"
     "  depth               0.000241285\n"
     "  feedback            0.0160206\n"
     "  mode                2\n"
     "  }\n"},
    {5,
     "sync_ping_pong_delay Delay version 1\n"
     "{\n"
     "  steps_param         0\n"
     "  delay               22050\n"
     "  feedback            0.390625\n"
     "  cutoff              3309.29\n"
     "  angle               0.85\n"
     "  dry                 1.0\n"
     "  wet                 0.5\n"
     "  sync                0\n"
     "  bypass              0\n"
     "  }\n"},
    {6,
     "sync_ping_pong_delay Delay version 1\n"
     "{\n"
     "  steps_param         0\n"
     "  delay               22050\n"
     "  feedback            0.33\n"
     "  cutoff              13962.1\n"
     "  angle               0.5\n"
     "  dry                 1.0\n"
     "  wet                 0.5\n"
     "  sync                0\n"
     "  bypass              0\n"
     "  }\n"},
    {7,
     "sync_ping_pong_delay Delay version 1\n"
     "{\n"
     "  steps_param         0\n"
     "  delay               22050\n"
     "  feedback            0.484375\n"
     "  cutoff              500.0\n"
     "  angle               0.5\n"
     "  dry                 1.0\n"
     "  wet                 0.5\n"
     "  sync                0\n"
     "  bypass              0\n"
     "  }\n"},
    {8,
     "phaser Phaser version 2\n"
     "{\n"
     "  frequency           120\n"
     "  feedback            0.5\n"
     "  modulation          2\n"
     "  inverter            1\n"
     "  depth               0.503937\n"
     "  on_off              1\n"
     "  sync_index          0\n"
     "  speed               43\n"
     "  external_lfo        0\n"
     "  }\n"},
    {9,
     "auto_wah AutoWah version 1\n"
     "{\n"
     "  on_off              1\n"
     "  cutoff              400\n"
     "  resonance           4.21163\n"
     "  depth               4\n"
     "  env_follow_freq     20\n"
     "  filter_selector     0\n"
     "  }\n"},
    {10,
     "wah WahWah version 1\n"
     "{\n"
     "  on_off              1\n"
     "  cutoff              600\n"
     "  resonance           4.21163\n"
     "  depth               0.6\n"
     "  sync_index          0\n"
     "  speed               120\n"
     "  filter_selector     0\n"
     "  }\n"},
    {11,
     "wah WahWah version 1\n"
     "{\n"
     "  on_off              1\n"
     "  cutoff              600\n"
     "  resonance           0.5\n"
     "  depth               0.6\n"
     "  sync_index          0\n"
     "  speed               60\n"
     "  filter_selector     4\n"
     "  }\n"},
    {12,
     "distortion Disto version 1\n"
     "{\n"
     "  on_off              1\n"
     "  drive               2.79574\n"
     "  tone                1\n"
     "  level               0.431645\n"
     "  distortion_type     6\n"
     "  bank                0\n"
     "  }\n"},
    {13,
     "tremolo MonoTremolo version 3\n"
     "{\n"
     "  on_off              1\n"
     "  speed               240.0\n"
     "  depth               0.5\n"
     "  mono_stereo         0\n"
     "  wave_mix            0.5\n"
     "  }\n"},
    {14,
     "tremolo StereoTremolo version 3\n"
     "{\n"
     "  on_off              1\n"
     "  speed               240.0\n"
     "  depth               0.5\n"
     "  mono_stereo         1\n"
     "  wave_mix            0.5\n"
     "  }\n"},
    {16,
     "wah WahWah version 1\n"
     "{\n"
     "  on_off              1\n"
     "  cutoff              972.6\n"
     "  resonance           4.21163\n"
     "  depth               0.6\n"
     "  sync_index          0\n"
     "  speed               120\n"
     "  filter_selector     5\n"
     "  }\n"},
    {15,
     "auto_wah AutoWah version 1\n"
     "{\n"
     "  on_off              1\n"
     "  cutoff              972.6\n"
     "  resonance           4.21163\n"
     "  depth               1\n"
     "  env_follow_freq     20\n"
     "  filter_selector     5\n"
     "  }\n"},
    {17,
     "auto_wah AutoWah version 1\n"
     "{\n"
     "  on_off              1\n"
     "  cutoff              972.6\n"
     "  resonance           4.21163\n"
     "  depth               1\n"
     "  env_follow_freq     20\n"
     "  filter_selector     6\n"
     "  }\n"},
    {19,
     "dist_waveshaper_with_tone Distortion2 version 1\n"
     "{\n"
     "  shape               7\n"
     "  tone                1\n"
     "  pre_gain            1\n"
     "  post_gain           1\n"
     "  bias                0\n"
     "  oversampling        3\n"
     "  }\n"},
    {20,
     "dist_waveshaper_with_tone Distortion3 version 1\n"
     "{\n"
     "  shape               4\n"
     "  tone                1\n"
     "  pre_gain            1\n"
     "  post_gain           1\n"
     "  bias                0\n"
     "  oversampling        3\n"
     "  }\n"},
    {21,
     "dist_waveshaper_with_tone Distortion4 version 1\n"
     "{\n"
     "  shape               3\n"
     "  tone                1\n"
     "  pre_gain            1\n"
     "  post_gain           1\n"
     "  bias                0\n"
     "  oversampling        3\n"
     "  }\n"},
    {22,
     "reverberator ReverbClub version 1\n"
     "{\n"
     "  decay               1.60371\n"
     "  cutoff              0.187834\n"
     "  diffusion           -0.390787\n"
     "  size                0.377953\n"
     "  size_ratio          1\n"
     "  low_freq_cutoff     61.0036\n"
     "  mix                 0.346317\n"
     "  bypass              0\n"
     "  }\n"},
    {23,
     "reverberator ReverbHall version 1\n"
     "{\n"
     "  decay               1.75926\n"
     "  cutoff              0.17789\n"
     "  diffusion           -0.512835\n"
     "  size                0.629921\n"
     "  size_ratio          1.5\n"
     "  low_freq_cutoff     69.2457\n"
     "  mix                 0.346317\n"
     "  bypass              0\n"
     "  }\n"},
    {24,
     "reverberator ReverbLargeHall version 1\n"
     "{\n"
     "  decay               2.7948\n"
     "  cutoff              0.135532\n"
     "  diffusion           -0.493307\n"
     "  size                0.88189\n"
     "  size_ratio          2\n"
     "  low_freq_cutoff     74.7162\n"
     "  mix                 0.346317\n"
     "  bypass              0\n"
     "  }\n"},
};

}  // namespace

// The span views the constant table, so nothing is copied or allocated and both it and the text
// pointers stay valid for the whole program. It has 25 elements, the clock and 24 effects, which
// equals the number of slots only by coincidence: slot 18 has no entry. An index is therefore not
// a slot number. Index 0 is the clock, index 1 is slot 0, index 15 is slot 14, index 16 is slot
// 16, index 17 is slot 15, and index 18 is slot 17. Look entries up by their slot field, and keep
// the order documented in the header when adding or moving one.
std::span<const MultiEffectPreset> multi_effect_presets() noexcept { return kPresets; }

}  // namespace qvn::effect_library
