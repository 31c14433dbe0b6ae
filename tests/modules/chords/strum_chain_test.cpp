// A keyboard chord through the whole guitar chain, built as a script builds
// it: modules made by type key with the catalog's default words, partners
// attached through the pointer kind, event wires from the detector to the
// strummer to MIDI-to-control, and six string models on its signal outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modular/catalog_builtin.h"
#include "modular/midi_event.h"
#include "modular/module.h"
#include "modular/type_repository.h"
#include "modular/wires.h"
#include "modules/chords/plektor_2_chord_detector.h"
#include "modules/module_families.h"
#include "tests/support/module_rig.h"
#include "tests/support/sound_measures.h"

namespace chords_test {

namespace {

using qvn::chords::Plektor2ChordDetectorModule;
using xj3test::OutEvent;

constexpr int32_t kFrames = 512;
constexpr int kStrings = 6;

// keyboard → detector → strummer → MIDI-to-control → six strings, run block
// by block in that order as the synth runs its modules.
struct Chain {
    Chain(const char* detector_key, const char* strummer_key) {
        register_builtin_module_types(repo);
        register_module_families(repo);
        root = container_new("44100 1024 0 0 main_synth root");
        keyboard = module_alloc(0);
        module_init(keyboard, 0, 1);
        module_set_output_events(keyboard, 1);
        module_add_child(root, keyboard);
        detector = Add(detector_key, "chords");
        strummer = Add(strummer_key, "strummer");
        cv = Add("plektor_midi_to_cv", "cv");
        for (int s = 0; s < kStrings; ++s)
            strings.push_back(Add("guitar_string", ("string" + std::to_string(s)).c_str()));
        if (!detector || !strummer || !cv) return;
        for (t_module* s : strings)
            if (!s) return;
        sink = module_alloc(0);
        module_init(sink, kStrings, 0);
        module_add_child(root, sink);
        wired = connect_ports(keyboard, 1, detector, 1) == 1 && connect_ports(detector, 1, strummer, 1) == 1 &&
                connect_ports(strummer, 1, cv, 1) == 1;
        for (int s = 0; s < kStrings; ++s) {
            for (int k = 1; k <= 7; ++k) wired = wired && connect_ports(cv, 7 * s + k, strings[s], k) == 1;
            wired = wired && connect_ports(strings[s], 1, sink, s + 1) == 1;
        }
        // What a script's graph.pointer calls do: the strummer follows the
        // detector's playing mode, the detector knows its MIDI-to-control.
        wired = wired && Point(strummer, detector) && Point(detector, cv);
        pool = buffer_pool_new(kFrames);
        module_tree_bind_buffers(pool, root);
    }
    ~Chain() {
        module_free(root);
        if (pool) buffer_pool_free(pool);
    }

    t_module* Add(const char* key, const char* name) {
        QVNModuleTypeUse* type = repo.FindType(key);
        if (!type) return nullptr;
        const std::string text = "44100 1024 " + default_construction_arguments(*type) + name;
        t_module* m = type->Create(text.c_str());
        if (m) module_add_child(root, m);
        return m;
    }
    static bool Point(t_module* m, t_module* partner) {
        return m->attach && m->attach(m, ATTACH_POINTER, reinterpret_cast<intptr_t>(partner)) == 1;
    }

    static void Set(t_module* m, int id, float value) {
        param_message msg{};
        msg.kind = PARAM_INTERNAL;
        msg.param_id = id;
        msg.value.as_float = value;
        module_dispatch_message(m, &msg);
    }

    void Key(uint32_t at, int status, int note, int velocity) {
        module_output_events(keyboard, 1)->Add(at, static_cast<uint8_t>(status), static_cast<uint8_t>(note),
                                              static_cast<uint8_t>(velocity));
    }

    // `blocks` blocks; keeps each string's sound and the strummer's events.
    void Play(int blocks) {
        for (int b = 0; b < blocks; ++b) {
            for (t_module* m : {detector, strummer, cv}) m->process(m, kFrames);
            const MidiEventList* out = module_output_events(strummer, 1);
            for (uint64_t k = 0; k < out->Count(); ++k) {
                const MidiEvent& e = out->GetConst(k);
                if (e.frame_offset >= static_cast<uint32_t>(kFrames)) break;
                strummed.push_back({now + e.frame_offset, e.status, e.data1, e.data2});
            }
            for (int s = 0; s < kStrings; ++s) {
                strings[s]->process(strings[s], kFrames);
                const float* y = module_output_buffer(strings[s], 1);
                sound[s].insert(sound[s].end(), y, y + kFrames);
            }
            buffer_pool_advance_events(pool, kFrames);
            now += kFrames;
        }
    }

    CTypeRepository repo;
    t_module* root = nullptr;
    t_module* keyboard = nullptr;
    t_module* detector = nullptr;
    t_module* strummer = nullptr;
    t_module* cv = nullptr;
    t_module* sink = nullptr;
    std::vector<t_module*> strings;
    t_buffer_pool* pool = nullptr;
    bool wired = false;
    int64_t now = 0;
    std::vector<OutEvent> strummed;
    std::vector<float> sound[kStrings];
};

// The keys of an open E major chord, one for each string, high to low.
constexpr int kChord[kStrings] = {64, 59, 56, 52, 47, 40};

// Plays the chord from frame 100; with `stroke`, a down stroke command
// follows on the control channel while the detector waits. Every string is
// tuned to the lowest key: a string's delay from pick to sound grows with its
// open length, so one tuning lets the onsets show the hits' own spacing.
void PlayChord(Chain& c, bool stroke) {
    for (t_module* s : c.strings) Chain::Set(s, 110, kChord[5] - 60.0f);  // semitone_offset: the open string, from C4
    for (int note : kChord) c.Key(100, 0x90, note, 100);
    if (stroke) c.Key(300, 0xB6, 16, 100);
    c.Play(24);
}

std::vector<OutEvent> Hits(const Chain& c) {
    std::vector<OutEvent> out;
    for (const OutEvent& e : c.strummed)
        if (e.status == 0xB6 && e.data1 >= 30 && e.data1 <= 35) out.push_back(e);
    return out;
}

double OnsetFrame(const Chain& c, int s) { return xj3test::OnsetSeconds(c.sound[s], 0, 44100.0, 0.05) * 44100.0; }

TEST(PlektorStrumChain, AKeyboardChordStrumsSixStringsOneStepApart) {
    // Without a stroke command the keyboard voicing picks every string at
    // once when it detects the chord, 1102 frames after the first key.
    Chain picked("plektor_2_chord_detector", "plektor_strummer");
    ASSERT_TRUE(picked.wired) << last_connection_message();
    PlayChord(picked, false);
    std::vector<OutEvent> want;
    for (int s = 0; s < kStrings; ++s) want.push_back({1202, 0xB6, 30 + s, 100});
    ASSERT_EQ(Hits(picked), want);
    const double together = OnsetFrame(picked, 5);
    EXPECT_GT(together, 1202.0);
    EXPECT_LT(together, 1202.0 + 441.0);  // the pluck builds within 10 ms
    for (int s = 0; s < kStrings; ++s) EXPECT_NEAR(OnsetFrame(picked, s), together, 1.0) << "string " << s + 1;

    struct Case {
        const char* detector;
        const char* strummer;
        int64_t stroke;  // where the stroke starts
    } cases[] = {
        // In keyboard mode a stroke command during the wait restarts it and
        // takes the place of the picks.
        {"plektor_2_chord_detector", "plektor_strummer", 300 + 1102},
        {"plektor_2_chord_detector", "plektor_2_strummer", 300 + 1102},
        // The older detector voices the chord at once and passes the
        // command on one frame later.
        {"plektor_chord_detector", "plektor_strummer", 301},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.detector) + " " + k.strummer);
        Chain c(k.detector, k.strummer);
        ASSERT_TRUE(c.wired) << last_connection_message();
        PlayChord(c, true);
        want.clear();
        for (int i = 0; i < kStrings; ++i) want.push_back({k.stroke + 551 * i, 0xB6, 35 - i, 100});  // low to high
        EXPECT_EQ(Hits(c), want);
        // The same pick-to-sound delay as above, then one string every 551 frames.
        EXPECT_NEAR(OnsetFrame(c, 5), together - 1202.0 + static_cast<double>(k.stroke), 1.0);
        for (int s = 4; s >= 0; --s)
            EXPECT_NEAR(OnsetFrame(c, s) - OnsetFrame(c, s + 1), 551.0, 2.0) << "string " << s + 1;
        // Each string sounds the key the detector gave it.
        for (int s = 0; s < kStrings; ++s) {
            const double hz = 440.0 * std::pow(2.0, (kChord[s] - 69) / 12.0);
            EXPECT_NEAR(xj3test::FundamentalHz(c.sound[s], 5000, 2048, 44100.0), hz, 0.01 * hz) << "string " << s + 1;
        }
    }
}

}  // namespace

}  // namespace chords_test
