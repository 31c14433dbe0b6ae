/*
 * Parses construction words and maps note events to voices of an allocator. Both readers pull
 * their words in a fixed order and leave the verdict to Finish, because a stream that has failed
 * once stays failed through the later extractions.
 */
#include "modules/analog/midi_keyboard.h"

#include <cstdio>
#include <locale>
#include <sstream>
#include <string>

#include "modular/record_protocol.h"
#include "modular/time_saver.h"

namespace qvn::analog {

namespace {

// On failure out.name is left alone, but numbers already read stay in out, so a caller must not
// use it after false.
bool Finish(const char* factory, const char* text, std::istringstream& in, const std::string& name,
            KeyboardConstruction& out) {
    if (!in || !std::isfinite(out.sample_rate) || !std::isfinite(out.bend_range)) {
        report_malformed_construction(factory, text);
        return false;
    }
    // Cuts a longer name to 63 characters and still ends it with a zero.
    std::snprintf(out.name, sizeof out.name, "%s", name.c_str());
    return true;
}

}  // namespace

bool read_keyboard_construction(const char* factory, const char* text, bool with_voices, KeyboardConstruction& out) {
    std::istringstream in{std::string(text ? text : "")};
    // Keeps the decimal point a '.' whatever global locale the host has set.
    in.imbue(std::locale::classic());
    std::string name;
    in >> out.sample_rate >> out.second >> out.bend_range >> out.channel;
    // Without this word out.voices keeps the caller's value, 1 by default.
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

int32_t limit_voice_count(const char* factory, int32_t voices, const TakenRange& taken) noexcept {
    return static_cast<int32_t>(clamp_taken(factory, taken, voices));
}

int32_t keyboard_assign_note(keyboard::VoiceAllocator& allocator, const MidiChannelBinding& b,
                             const t_midi_note_record& e, int32_t voices) {
    // In MIDI a note-on with velocity 0 means note-off.
    if (e.velocity == 0) {
        const int32_t voice = allocator.NoteOff(e.note);
        return voice < voices ? voice : -1;
    }
    const int32_t voice = allocator.NoteOn(e.note);
    if (voice < 0 || voice >= voices) return -1;
    const time_saver_set* savers = b.time_savers;
    if (savers && savers->groups && voice < savers->group_count) time_saver_wake(&savers->groups[voice]);
    return voice;
}

}  // namespace qvn::analog
