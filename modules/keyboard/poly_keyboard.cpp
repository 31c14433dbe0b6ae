// The "poly_keyboard" family: four outputs per voice (gate, pitch, velocity and
// a note-event port or, with the velmora behaviour, the note's MIDI channel).
#include "modules/keyboard/keyboard_factories.h"
#include "modules/keyboard/keyboard_module.h"

namespace {

qvn::keyboard::KeyboardModuleConfig PolyKeyboardConfig(const char* factory) {
    qvn::keyboard::KeyboardModuleConfig c;
    c.factory_name = factory;
    c.type_text = "poly_keyboard";
    c.note_event_output = true;
    return c;
}

}  // namespace

t_module* create_poly_keyboard(const char* construction) {
    return qvn::keyboard::KeyboardModule::Create(PolyKeyboardConfig("create_poly_keyboard"), construction);
}

t_module* create_poly_keyboard_with_midi_input(const char* construction) {
    qvn::keyboard::KeyboardModuleConfig c = PolyKeyboardConfig("create_poly_keyboard_with_midi_input");
    c.own_midi_input = true;
    return qvn::keyboard::KeyboardModule::Create(c, construction);
}

t_module* create_poly_keyboard_w_velmora_behaviour(const char* construction) {
    qvn::keyboard::KeyboardModuleConfig c = PolyKeyboardConfig("create_poly_keyboard_w_velmora_behaviour");
    c.note_event_output = false;
    c.variant.keep_ringing = true;
    c.variant.velocity_memory = true;
    c.variant.channel_output = true;
    return qvn::keyboard::KeyboardModule::Create(c, construction);
}
