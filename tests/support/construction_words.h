#pragma once
// The construction words the tests make each module type with: the catalog's
// default arguments, or, for a type whose words are required or whose
// defaults make no module, words it reads. Each is followed by one blank,
// as default_construction_arguments writes them.
#include <map>
#include <string>

#include "modular/type_repository.h"

namespace xj3test {

inline std::string ConstructionWordsFor(const char* key, const QVNModuleTypeUse& type) {
    static const std::map<std::string, std::string> kWords = {
        {"poly_keyboard", "0.5 1 2"},
        {"poly_keyboard_with_midi_input", "0.5 1 2"},
        {"poly_keyboard_w_velmora_behaviour", "0.5 1 2"},
        {"honest_polyvkey", "0.5 1 2"},
        {"zb_polyvkey_with_midi_input_wire", "0.5 1 2"},
        {"velmora_zb_polyvkey", "0.5 1 2"},
        {"stereo_multi_selector", "2"},
        {"passthrough", "2"},
        {"scaler_module", "1 2"},
        {"plektor_side_chain_mixer", "2"},
        {"electric_piano_xj3_voice_mix", "5"},
        {"electric_piano_xj3_voice_bank", "5"},
        {"velmora_xj3_guitar_amplifier_zr3", "0.02"},
        {"velmora_xj3_guitar_cabinet_2", "0.02"},
        {"velmora_xj3_multi_effect", "0.01 5"},
    };
    const auto it = kWords.find(key);
    if (it != kWords.end()) return it->second + " ";
    return default_construction_arguments(type);
}

}  // namespace xj3test
