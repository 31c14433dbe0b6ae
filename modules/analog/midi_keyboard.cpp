#include "modules/analog/midi_keyboard.h"

#include <cstdio>
#include <locale>
#include <sstream>
#include <string>

#include "modular/time_saver.h"

namespace qvn::analog {

namespace {

bool Finish(const char* factory, const char* text, std::istringstream& in, const std::string& name,
            KeyboardConstruction& out) {
    if (!in || !std::isfinite(out.sample_rate) || !std::isfinite(out.bend_range)) {
        std::fprintf(stderr, "ERROR %s: malformed construction text \"%.80s\"\n", factory, text ? text : "");
        return false;
    }
    std::snprintf(out.name, sizeof out.name, "%s", name.c_str());
    return true;
}

}  // namespace

bool read_keyboard_construction(const char* factory, const char* text, bool with_voices, KeyboardConstruction& out) {
    std::istringstream in{std::string(text ? text : "")};
    in.imbue(std::locale::classic());
    std::string name;
    in >> out.sample_rate >> out.second >> out.bend_range >> out.channel;
    if (with_voices) in >> out.voices;
    in >> name;
    return Finish(factory, text, in, name, out);
}

bool read_controller_construction(const char* factory, const char* text, KeyboardConstruction& out) {
    std::istringstream in{std::string(text ? text : "")};
    in.imbue(std::locale::classic());
    std::string name;
    in >> out.sample_rate >> out.second >> out.channel >> name;
    return Finish(factory, text, in, name, out);
}

void keyboard_wake_voice(const MidiChannelBinding& b, int32_t voice) noexcept {
    const time_saver_set* savers = b.time_savers;
    if (!savers || !savers->groups || voice < 0 || voice >= savers->group_count) return;
    time_saver_wake(&savers->groups[voice]);
}

}  // namespace qvn::analog
