// The product keyboard: the zb keyboard with the instrument's own note
// behaviour (re-struck held keys move to a fresh voice, sustained re-strikes
// keep part of their loudness, a short gap under the pedal, bipolar velocity)
// and up to 128 voices.
#include "modules/keyboard/keyboard_factories.h"
#include "modules/keyboard/keyboard_module.h"

t_module* create_velmora_zb_polyvkey(const char* construction) {
    qvn::keyboard::KeyboardModuleConfig c = qvn::keyboard::ZbPolyvkeyConfig("create_velmora_zb_polyvkey");
    c.type_text = "velmora_zb_polyvkey";
    c.variant.max_capacity = 128;
    c.variant.keep_ringing = true;
    c.variant.velocity_memory = true;
    c.polyphony_max = 126;
    return qvn::keyboard::KeyboardModule::Create(c, construction);
}
