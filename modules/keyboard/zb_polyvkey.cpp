// The "zb_polyvkey" family: three outputs per voice, the pitch bend always
// from the channel's wheel; "honest_polyvkey" raises gates without the
// retrigger delay on silent voices.
#include "modules/keyboard/keyboard_factories.h"
#include "modules/keyboard/keyboard_module.h"

namespace qvn::keyboard {

KeyboardModuleConfig ZbPolyvkeyConfig(const char* factory) {
    KeyboardModuleConfig c;
    c.factory_name = factory;
    c.type_text = "zb_polyvkey";
    c.variant.outputs_per_voice = 3;
    c.variant.pitch_wheel_source = false;
    c.variant.clamp_unison_detune = false;
    c.poly_family_parameters = false;
    return c;
}

}  // namespace qvn::keyboard

t_module* create_zb_polyvkey(const char* construction) {
    return qvn::keyboard::KeyboardModule::Create(qvn::keyboard::ZbPolyvkeyConfig("create_zb_polyvkey"), construction);
}

t_module* create_honest_polyvkey(const char* construction) {
    qvn::keyboard::KeyboardModuleConfig c = qvn::keyboard::ZbPolyvkeyConfig("create_honest_polyvkey");
    c.variant.honest_gate = true;
    return qvn::keyboard::KeyboardModule::Create(c, construction);
}

t_module* create_zb_polyvkey_with_midi_input_wire(const char* construction) {
    qvn::keyboard::KeyboardModuleConfig c = qvn::keyboard::ZbPolyvkeyConfig("create_zb_polyvkey_with_midi_input_wire");
    c.own_midi_input = true;
    return qvn::keyboard::KeyboardModule::Create(c, construction);
}
