// The click-free switches `on_off` (one channel) and `on_off2`..`on_off4`
// (two to four independent channels). Parameter k switches channel k; the
// interface reads each channel back under an indicator id of its own. The
// state text keeps every channel's gain target.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/state_text.h"
#include "modular/synth_queues.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/dsp/on_off_channel.h"

namespace {

using qvn::analog::OnOffChannel;

constexpr int32_t kMaxChannels = 4;
constexpr int kKeyWidth = 12;

struct OnOffState {
    float sample_rate;
    int32_t channels;
    OnOffChannel channel[kMaxChannels];
};

OnOffState& StateOf(t_module* m) { return *module_state_as<OnOffState>(m); }

// The indicator of channel 0 (the others follow): 2 for one channel, 3 for
// two, 5 for three and four.
int32_t FirstIndicator(int32_t channels) { return channels == 1 ? 2 : channels == 2 ? 3 : 5; }

// The channel a parameter id addresses (switch or indicator), or -1.
int32_t ChannelOf(const OnOffState& s, int32_t id) {
    if (id >= 1 && id <= s.channels) return id - 1;
    const int32_t first = FirstIndicator(s.channels);
    if (id >= first && id < first + s.channels) return id - first;
    return -1;
}

void OnOffTick(t_module* m) {
    OnOffState& s = StateOf(m);
    for (int32_t k = 0; k < s.channels; ++k)
        m->buffer_table[s.channels + k].buffer[0] = s.channel[k].Tick(m->buffer_table[k].buffer[0]);
}

void OnOffProcess(t_module* m, int32_t frames) {
    OnOffState& s = StateOf(m);
    if (s.channels == 1) {
        s.channel[0].Chunk(m->buffer_table[0].buffer, m->buffer_table[1].buffer, frames);
        return;
    }
    for (int32_t j = 0; j < frames; ++j)
        for (int32_t k = 0; k < s.channels; ++k)
            m->buffer_table[s.channels + k].buffer[j] = s.channel[k].BlockSample(m->buffer_table[k].buffer[j]);
}

int32_t OnOffSetParameter(t_module* m, param_message* msg) {
    OnOffState& s = StateOf(m);
    // Only the old-school kinds carry a value; any other kind switches off.
    const float v = record_message_value(msg);
    if (msg->param_id < 1 || msg->param_id > s.channels) return 0;
    const int32_t k = msg->param_id - 1;
    const bool on = !std::isnan(v) && std::trunc(v) != 0.0f;
    s.channel[k].SwitchTo(on ? 1.0f : 0.0f);
    // The indicator follows every switch, saved module or not.
    if (m->gui_writer) m->gui_writer->PostParameter(m, FirstIndicator(s.channels) + k);
    return 0;
}

int32_t OnOffGetParameter(t_module* m, int32_t id, param_message* out) {
    const OnOffState& s = StateOf(m);
    const int32_t k = ChannelOf(s, id);
    if (k < 0) {
        record_answer(m, id, 0, out);
        return 1;
    }
    return record_answer(m, id, s.channel[k].On() ? 1 : 0, out);
}

// The one-channel switch writes its key after a blank like every record; the
// wider ones write theirs without it ("on_off", "on_off2", ...).
int32_t OnOffSaveState(t_module* m, std::ostream& out, const char* indent) {
    const OnOffState& s = StateOf(m);
    if (s.channels == 1) {
        record_write_float(out, indent, "on_off", kKeyWidth, s.channel[0].gain.target);
        return 0;
    }
    ClassicLocaleScope classic(out);
    for (int32_t k = 0; k < s.channels; ++k) {
        char key[24];
        if (k == 0)
            std::snprintf(key, sizeof key, "on_off");
        else
            std::snprintf(key, sizeof key, "on_off%d", static_cast<int>(k + 1));
        char field[kKeyWidth + 1];
        std::snprintf(field, sizeof field, "%-*.*s", kKeyWidth, kKeyWidth, key);
        out << indent << field << s.channel[k].gain.target << '\n';
    }
    out.flush();
    return 0;
}

// "on_off" names channel 1, "on_offk" channel k; -1 for any other key.
int32_t ChannelOfKey(const std::string& key, int32_t channels) {
    if (key.rfind("on_off", 0) != 0) return -1;
    if (key.size() == 6) return 0;
    if (key.size() != 7 || key[6] < '2' || key[6] > '0' + channels) return -1;
    return key[6] - '1';
}

// Posts every id get_parameter answers (saved modules only).
void PostAll(t_module* m) {
    const OnOffState& s = StateOf(m);
    for (int32_t k = 0; k < s.channels; ++k) {
        record_post(m, k + 1);
        record_post(m, FirstIndicator(s.channels) + k);
    }
}

// Older texts hold bare numbers, N per group, channel 1 first. The
// two-channel switch takes them at once; the three- and four-channel switches
// ramp toward them. A count that is not a multiple of N fills the channels in
// turn until the block ends.
void ReadBareNumbers(OnOffState& s, std::istream& in) {
    std::string word;
    for (int32_t k = 0; !state_block_end(in); k = (k + 1) % s.channels) {
        if (!state_read_word(in, word, 127)) break;
        const float value = record_parse_float(word);
        if (s.channels == 2)
            s.channel[k].Set(value);
        else
            s.channel[k].SwitchTo(value);
    }
}

int32_t OnOffLoadState(t_module* m, std::istream& in) {
    OnOffState& s = StateOf(m);
    if (s.channels > 1) {
        in >> std::ws;
        const int first = in.peek();
        if (first != EOF && std::isdigit(first)) {
            ReadBareNumbers(s, in);
            PostAll(m);
            return 0;
        }
    }
    record_read_pairs(in, [&s](const std::string& key, const std::string& value) {
        const int32_t k = ChannelOfKey(key, s.channels);
        if (k >= 0) s.channel[k].Set(record_parse_float(value));
    });
    PostAll(m);
    return 0;
}

void OnOffSetSampleRate(t_module* m, int32_t rate) { StateOf(m).sample_rate = static_cast<float>(rate); }

t_module* CreateOnOff(const char* factory, const char* type_text, int32_t channels, const char* construction) {
    ConstructionText text;
    if (!read_construction_text(factory, construction, 0, false, text)) return nullptr;
    return qvn::NewRecord<OnOffState>({.factory = factory,
                                       .type_key = type_text,
                                       .inputs = channels,
                                       .outputs = channels,
                                       .name = text.name,
                                       .callbacks = {.process = OnOffProcess,
                                                     .tick = OnOffTick,
                                                     .set_parameter = OnOffSetParameter,
                                                     .save_state = OnOffSaveState,
                                                     .load_state = OnOffLoadState,
                                                     .get_parameter = OnOffGetParameter,
                                                     .set_sample_rate = OnOffSetSampleRate}},
                                      OnOffState{text.sample_rate, channels, {}});
}

}  // namespace

t_module* create_on_off(const char* construction) { return CreateOnOff("create_on_off", "on_off", 1, construction); }
t_module* create_on_off2(const char* construction) { return CreateOnOff("create_on_off2", "on_off2", 2, construction); }
t_module* create_on_off3(const char* construction) { return CreateOnOff("create_on_off3", "on_off3", 3, construction); }
t_module* create_on_off4(const char* construction) { return CreateOnOff("create_on_off4", "on_off4", 4, construction); }
