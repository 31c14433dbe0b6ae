#pragma once
// Values typed for every host parameter of the instrument as the parameter
// shows them: the two ends of its range and one value between (for a
// stepped parameter, a step between), in the units a player writes ("20ms",
// "5kHz", "-60 dB", a choice by its editor name), each with the plain value
// it names. The editor's value field and the render host's --param both
// read them; and the render host's reading of a set of them, as the plain
// values of the state it saves.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/shell_command.h"

namespace xj3test {

struct TypedRow {
    const char* name;     // as the host lists it
    const char* key;      // in the state text
    const char* low;      // the range's lower end, typed
    double lowPlain;
    const char* high;     // its upper end
    double highPlain;
    const char* between;  // nullptr for a switch of two choices
    double betweenPlain;
};

inline const std::vector<TypedRow>& TypedValues() {
    static const std::vector<TypedRow> rows = {
        {"Model", "model", "Tine", 0, "Reed", 1, nullptr, 0},
        {"Volume", "volume", "\xE2\x88\x92" "60 dB", -60, "+6dB", 6, "-12.5dB", -12.5},
        {"Tone", "tone", "0%", 0, "100 %", 1, "37.5%", 0.375},
        {"Decay", "decay", "0.5s", 0.5, "40 s", 40, "1s", 1},
        {"Release", "release", "20ms", 0.02, "3s", 3, "0.3 s", 0.3},
        {"Bell", "bell", "0%", 0, "200%", 2, "150%", 1.5},
        {"Pick-up Position", "pickup_position", "-100%", -1, "100%", 1, "25%", 0.25},
        {"Pick-up Drive", "pickup_drive", "0%", 0, "100%", 1, "80%", 0.8},
        {"Velocity Sensitivity", "velocity_sensitivity", "0%", 0, "100%", 1, "60%", 0.6},
        {"Stretch Tuning", "stretch", "0ct", 0, "9.6ct", 9.6, "4.8 ct", 4.8},
        {"Tuning A4", "tuning", "430Hz", 430, "450 Hz", 450, "442Hz", 442},
        {"Polyphony", "polyphony", "2", 2, "64", 64, "16", 16},
        {"Pitch Bend Range", "bend_range", "0 st", 0, "24st", 24, "12 st", 12},
        {"Stereo Width", "width", "0%", 0, "100%", 1, "25%", 0.25},
        {"Tremolo", "tremolo", "Off", 0, "On", 1, nullptr, 0},
        {"Tremolo Depth", "tremolo_depth", "0%", 0, "100%", 1, "50%", 0.5},
        {"Tremolo Rate", "tremolo_rate", "0.2Hz", 0.2, "12Hz", 12, "2.5 Hz", 2.5},
        {"Tremolo Sync", "tremolo_sync", "Free", 0, "1/8 D", 9, "1/4T", 6},
        {"EQ Low", "eq_low", "-15dB", -15, "15dB", 15, "-6dB", -6},
        {"EQ Mid", "eq_mid", "-15 dB", -15, "+15 dB", 15, "3dB", 3},
        {"EQ Mid Frequency", "eq_mid_freq", "200Hz", 200, "5kHz", 5000, "2kHz", 2000},
        {"EQ High", "eq_high", "-15dB", -15, "15dB", 15, "1.5dB", 1.5},
        {"Amp", "amp", "Off", 0, "On", 1, nullptr, 0},
        {"Amp Drive", "amp_drive", "-10dB", -10, "30dB", 30, "12dB", 12},
        {"Effect", "effect", "Off", 0, "Large Hall", 25, "Ping-Pong Delay", 6},
        {"Effect Sync", "effect_sync", "Off", 0, "1/64 T", 24, "1/8T", 18},
        {"Effect Param 1", "effect_param_1", "-100%", -1, "100%", 1, "-50%", -0.5},
        {"Effect Param 2", "effect_param_2", "-100%", -1, "100%", 1, "10%", 0.1},
        {"Effect Param 3", "effect_param_3", "-100%", -1, "100%", 1, "75%", 0.75},
    };
    return rows;
}

// Texts read as typed, or refused: a blank only between the number and its
// unit, a unit's prefix only on the units shown with one (s, Hz) and in the
// letter case typed (M mega, m milli), and a bare number for a parameter
// that shows whole numbers one it shows. `refusal` is the render host's
// reason (nullptr: taken, as `plain`).
struct TypedText {
    const char* name;
    const char* key;
    const char* text;
    const char* refusal;
    double plain;
};

inline const std::vector<TypedText>& StrictlyTyped() {
    static const std::vector<TypedText> rows = {
        {"Volume", "volume", "-1 2dB", "shows no value '-1 2dB'", 0},
        {"Volume", "volume", "-6mdB", "shows no value '-6mdB'", 0},
        {"Volume", "volume", "- 6dB", "shows no value '- 6dB'", 0},
        {"Tone", "tone", "50m%", "shows no value '50m%'", 0},
        {"Pitch Bend Range", "bend_range", "1 2 st", "shows no value '1 2 st'", 0},
        {"Effect", "effect", "Large Ha ll", "shows no value 'Large Ha ll'", 0},
        {"EQ Mid Frequency", "eq_mid_freq", "0.002MHz", nullptr, 2000},
        {"EQ Mid Frequency", "eq_mid_freq", "2 MHz", "cannot show '2 MHz'", 0},
        {"EQ Mid Frequency", "eq_mid_freq", "2KHz", "shows no value '2KHz'", 0},
        {"Release", "release", "  75  ms ", nullptr, 0.075},
        {"Tremolo Rate", "tremolo_rate", "500mHz", nullptr, 0.5},
        {"Polyphony", "polyphony", "0.5",
         "cannot show '0.5': it shows 2 .. 64; write 'Polyphony=norm:0.5' for the normalised value", 0},
        {"Pitch Bend Range", "bend_range", "0.5", "write 'Pitch Bend Range=norm:0.5' for the normalised value", 0},
    };
    return rows;
}

// The parameter values of the state the render host saves after setting
// `params` ("NAME=VALUE" each) on `plugin`, by key; empty, with the render
// host's words in `output`, when it refused. `folder` takes the files.
inline std::map<std::string, double> RenderedValues(const std::string& render, const std::string& plugin,
                                                    const std::vector<std::string>& params,
                                                    const std::filesystem::path& folder, std::string& output) {
    namespace fs = std::filesystem;
    const fs::path midi = folder / "one_note.mid", state = folder / "typed_state.txt", wav = folder / "typed.wav";
    // A quarter note of A4 at 96 ticks a quarter.
    const unsigned char bytes[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 12,
                                   0x00, 0x90, 69, 100, 0x60, 0x80, 69, 0, 0x00, 0xFF, 0x2F, 0x00};
    std::ofstream(midi, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    fs::remove(state);
    std::string command = Quote(render) + " --tail 0";
    for (const std::string& p : params) command += " --param " + Quote(p);
    command += " --save-state " + Quote(state.string()) + " " + Quote(plugin) + " " + Quote(midi.string()) + " " +
               Quote(wav.string());
    const CommandResult r = RunCommand(command);
    output = r.output;
    std::map<std::string, double> values;
    if (r.status != 0) return values;
    std::ifstream in(state);
    for (std::string key, value; in >> key >> value && key != "graph";) values[key] = std::strtod(value.c_str(), nullptr);
    return values;
}

}  // namespace xj3test
