/*
 * Gathers the module types of this family into one constant table that analog_module_types hands
 * out. Each row joins a type key to the factory that creates it, and where the words of the
 * construction text are restricted, to the ranges they may take. The ranges come from the same
 * constants that the factory header declares, so the table and the construction code share their
 * limits. A type that has no row here is not part of what the function returns.
 */
#include "modular/module_type_row.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/hp3_multimode_filter.h"
#include "modules/analog/midi_keyboard.h"
#include "modules/analog/zb_amp.h"
#include "modules/analog/zb_noise.h"
#include "modules/analog/zb_sync_lfo.h"
#include "modules/analog/zb_vadsr2.h"
#include "modules/analog/zb_vco.h"
#include "modules/analog/zr3_multimode_filter.h"
#include "modules/analog/zv2_filter_env.h"

namespace {

// What the factories take for their words, in the catalog's order (the
// first word of a keyboard, its pitch wheel's range, any number).
constexpr TakenRange kMixerWords[] = {kMixerInputsWord};
// One entry per word, in the order of the text: bend range, channel, voices. The empty first entry
// sets no limit but must stay, because it keeps the other two in their places. The rate and the
// second number at the start of the text have no entry.
constexpr TakenRange kPolyvkeyWords[] = {{}, kMidiChannelWord, VoiceCountWord(kPolyvkeyMaxVoices)};
// Differs from the list above only in its voice limit, 64 in place of 32.
constexpr TakenRange kItpolyvkeyWords[] = {{}, kMidiChannelWord, VoiceCountWord(kItpolyvkeyMaxVoices)};
// The monophonic keyboards have no voice count, so the list ends with the channel.
constexpr TakenRange kKeyboardWords[] = {{}, kMidiChannelWord};
// Controller sources have no bend range, so the channel comes first and needs no empty entry
// before it.
constexpr TakenRange kControllerWords[] = {kMidiChannelWord};

// Three forms of row appear. TypeRow with a type in angle brackets takes only the factory and
// leaves the rest to that type; TypeRow with a key is given the numbers of inputs and outputs,
// here from the constants of the related type; CatalogRow is given a key, the factory and the
// factory's name as text. That text repeats the identifier, so renaming a factory means changing
// both. Where one factory serves several catalog entries, as create_plus and create_selector do, a
// single row stands for them. To add a type, declare its factory in a header included above and
// add a row; if its words are limited, pass a list of ranges in the order of the text.
constexpr ModuleTypeRow kRows[] = {
    TypeRow<qvn::analog::HP3MultimodeFilter>(create_hp3_multimode_filter),
    TypeRow<qvn::analog::ZR3MultimodeFilter>(create_zr3_multimode_filter),
    CatalogRow("plus", create_plus, "create_plus", kMixerWords),  // plus, mix2..mix5, polymixer
    CatalogRow("selector2", create_selector, "create_selector", kMixerWords),  // selector2..selector4
    TypeRow<qvn::analog::ZbSyncLfoType>(create_zb_sync_lfo),
    // The analog voice: oscillator, amplifier, noise.
    CatalogRow("zb_vco", create_zb_vco, "create_zb_vco"),
    TypeRow("zb_vco_dc_fix", create_zb_vco_dc_fix, qvn::analog::ZbVcoType::kInputs, qvn::analog::ZbVcoType::kOutputs),
    CatalogRow("zb_amp", create_zb_amp, "create_zb_amp"),
    TypeRow("zb_amp_zr2", create_zb_amp_zr2, qvn::analog::ZbAmpType::kInputs, qvn::analog::ZbAmpType::kOutputs),
    TypeRow<qvn::analog::ZbNoiseType>(create_zb_noise),
    // Small records of the "Envelopes" catalog category.
    CatalogRow("volume", create_volume, "create_volume"),  // also "slider"
    CatalogRow("knob", create_knob, "create_knob"),
    CatalogRow("gain", create_gain, "create_gain"),
    CatalogRow("gain2", create_gain2, "create_gain2"),
    CatalogRow("gain3", create_gain3, "create_gain3"),
    CatalogRow("gain4", create_gain4, "create_gain4"),
    CatalogRow("lin_gain", create_lin_gain, "create_lin_gain"),
    CatalogRow("rms", create_rms, "create_rms"),
    CatalogRow("vca", create_vca, "create_vca"),
    CatalogRow("portamento", create_portamento, "create_portamento"),
    CatalogRow("adsr", create_adsr, "create_adsr"),
    CatalogRow("vadsr", create_vadsr, "create_vadsr"),
    CatalogRow("adar", create_adar, "create_adar"),
    CatalogRow("vadar", create_vadar, "create_vadar"),
    CatalogRow("zb_vadsr", create_zb_vadsr, "create_zb_vadsr"),
    TypeRow<qvn::analog::ZbVadsr2Module>(qvn::analog::create_zb_vadsr2),
    TypeRow<qvn::analog::Zentrova2FilterEnv>(qvn::analog::create_zv2_filter_env),
    // Fixed and voltage-controlled filters.
    CatalogRow("lowpass1", create_lowpass1, "create_lowpass1"),
    CatalogRow("highpass1", create_highpass1, "create_highpass1"),
    CatalogRow("lowpass2", create_lowpass2, "create_lowpass2"),
    CatalogRow("bandpass2", create_bandpass2, "create_bandpass2"),
    CatalogRow("sbandpass2", create_sbandpass2, "create_sbandpass2"),
    CatalogRow("vlowpass2", create_vlowpass2, "create_vlowpass2"),
    CatalogRow("vhighpass2", create_vhighpass2, "create_vhighpass2"),
    CatalogRow("vlowpass4", create_vlowpass4, "create_vlowpass4"),
    CatalogRow("vbandpass2", create_vbandpass2, "create_vbandpass2"),
    CatalogRow("comb", create_comb, "create_comb"),
    CatalogRow("zb_multimode_filter", create_zb_multimode_filter, "create_zb_multimode_filter"),
    // Logic, on/off switches and mono audio in/out.
    CatalogRow("not", create_logical_not, "create_logical_not"),
    CatalogRow("and", create_logical_and, "create_logical_and"),
    CatalogRow("nand", create_logical_nand, "create_logical_nand"),
    CatalogRow("or", create_logical_or, "create_logical_or"),
    CatalogRow("nor", create_logical_nor, "create_logical_nor"),
    CatalogRow("xor", create_logical_xor, "create_logical_xor"),
    CatalogRow("less", create_logical_less, "create_logical_less"),
    CatalogRow("toggle", create_toggle, "create_toggle"),
    CatalogRow("on_off", create_on_off, "create_on_off"),
    CatalogRow("on_off2", create_on_off2, "create_on_off2"),
    CatalogRow("on_off3", create_on_off3, "create_on_off3"),
    CatalogRow("on_off4", create_on_off4, "create_on_off4"),
    CatalogRow("audio_in", create_audio_in, "create_audio_in"),
    CatalogRow("audio_out", create_audio_out, "create_audio_out"),
    CatalogRow("master_recorder_trig", create_master_recorder_trig, "create_master_recorder_trig"),
    // MIDI keyboards and controller sources.
    CatalogRow("polyvkey", create_polyvkey, "create_polyvkey", kPolyvkeyWords),
    CatalogRow("polykey", create_polykey, "create_polykey", kPolyvkeyWords),
    CatalogRow("itpolyvkey", create_itpolyvkey, "create_itpolyvkey", kItpolyvkeyWords),
    CatalogRow("keyboard", create_keyboard, "create_keyboard", kKeyboardWords),
    CatalogRow("vkeyboard", create_vkeyboard, "create_vkeyboard", kKeyboardWords),
    CatalogRow("damper", create_damper, "create_damper", kControllerWords),
    CatalogRow("mod_wheel", create_mod_wheel, "create_mod_wheel", kControllerWords),
    CatalogRow("breath_ctrl", create_breath_ctrl, "create_breath_ctrl", kControllerWords),
    CatalogRow("pitch_wheel", create_pitch_wheel, "create_pitch_wheel", kControllerWords),
    CatalogRow("after_touch", create_after_touch, "create_after_touch", kControllerWords),
};

}  // namespace

// The table is a constant with static storage, so it exists for the whole run and the call builds
// no rows.
ModuleTypeRows analog_module_types() noexcept { return kRows; }
