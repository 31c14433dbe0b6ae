#pragma once
// Factories of the keyboard module types and the family's registration. Each
// factory takes the construction text "rate block bend-range channel
// polyphony name" and returns a new record, or null (with a message on
// stderr) when the text is malformed.
#include "modular/midi_channel_binding.h"
#include "modular/module_type_row.h"
#include "modules/keyboard/dsp/poly_keyboard_core.h"

struct t_module;

t_module* create_poly_keyboard(const char* construction);
t_module* create_poly_keyboard_with_midi_input(const char* construction);
t_module* create_poly_keyboard_w_velmora_behaviour(const char* construction);
t_module* create_zb_polyvkey(const char* construction);
t_module* create_honest_polyvkey(const char* construction);
t_module* create_zb_polyvkey_with_midi_input_wire(const char* construction);
t_module* create_velmora_zb_polyvkey(const char* construction);

namespace qvn::keyboard {

// The keyboards. "zb_polyvkey" is a row of the built-in catalog; the others
// take their ports from the polyphony word.
// The words every keyboard reads, its largest voice count last.
#define XJ3_KEYBOARD_WORDS(voices)                                                                       \
    "`bend range` (number, required): the pitch bend's range in octaves; `MIDI channel` (whole number, " \
    "required, 0 .. 17): 0 follows the synth's channel, and so does 1 (the graph writes the block size "  \
    "before the words), 17 hears every channel, a channel beyond is "                                      \
    "clamped, with a message; `voices` (whole number, required, 1 .. " voices                              \
    "): a count beyond is clamped, with a message"
constexpr const char* kKeyboardWords = XJ3_KEYBOARD_WORDS("64");
constexpr const char* kLargeKeyboardWords = XJ3_KEYBOARD_WORDS("128");
#undef XJ3_KEYBOARD_WORDS

// What zb_polyvkey's factory takes for the catalog's words (its pitch
// wheel's range: any number).
constexpr TakenRange kZbPolyvkeyWords[] = {{}, kMidiChannelWord, VoiceCountWord(PolyKeyboardVariant{}.max_capacity)};

constexpr ModuleTypeRow kKeyboardModuleTypes[] = {
    TypeRow("poly_keyboard", create_poly_keyboard, kPortsFromWords, kPortsFromWords, kKeyboardWords),
    TypeRow("poly_keyboard_with_midi_input", create_poly_keyboard_with_midi_input, kPortsFromWords, kPortsFromWords,
            kKeyboardWords),
    TypeRow("poly_keyboard_w_velmora_behaviour", create_poly_keyboard_w_velmora_behaviour, kPortsFromWords,
            kPortsFromWords, kKeyboardWords),
    CatalogRow("zb_polyvkey", create_zb_polyvkey, "create_zb_polyvkey", kZbPolyvkeyWords),
    TypeRow("honest_polyvkey", create_honest_polyvkey, kPortsFromWords, kPortsFromWords, kKeyboardWords),
    TypeRow("zb_polyvkey_with_midi_input_wire", create_zb_polyvkey_with_midi_input_wire, kPortsFromWords,
            kPortsFromWords, kKeyboardWords),
    TypeRow("velmora_zb_polyvkey", create_velmora_zb_polyvkey, kPortsFromWords, kPortsFromWords, kLargeKeyboardWords),
};

}  // namespace qvn::keyboard

// Every type of the family: keyboards, I/O, MIDI to control
// (keyboard_registration.cpp).
ModuleTypeRows keyboard_module_types() noexcept;
