// The sequencer records: their ports, the state text (key lines, pattern
// lines in hexadecimal, songs, the older positional form), the pattern and
// song parts, and state texts that are out of range or damaged.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modular/catalog_builtin.h"
#include "modular/module.h"
#include "modules/module_families.h"
#include "modular/state_text.h"
#include "modules/sequencers/dsp/step_sequencer.h"
#include "modules/sequencers/sequencer.h"
#include "tests/support/record_state.h"

namespace sequencers_test {

using namespace qvn::sequencers;

namespace {

// Owns one record: the constructor builds it through the factory and the destructor frees it, so
// pass a Record by reference, because a copy would free the same pointer twice. seq() reaches the
// engine behind the record, which lets a test set fields directly and then look at them through
// Save, or load a text and read the fields.
struct Record {
    t_module* m;
    explicit Record(t_module* (*factory)(const char*)) : m(factory("48000 64 seq")) {}
    ~Record() { module_free(m); }
    StepSequencer& seq() const { return *sequencer_engine(m); }
    std::string Save() const { return xj3test::SaveBody(m); }
    void Load(const std::string& body) const { xj3test::LoadBody(m, body); }
};

// A newline at the end of the text adds no empty last line, so the size is the number of lines
// written.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The words of the first pattern line.
std::vector<std::string> FirstPatternWords(const std::string& body) {
    // Key lines are indented, so a "p " at position 0 picks out a pattern line. Word 0 is the "p"
    // itself, and the data words begin at 3. Without a pattern line the result is empty, which the
    // caller's size check catches before indexing.
    for (const std::string& l : Lines(body))
        if (l.rfind("p ", 0) == 0) {
            std::istringstream in(l);
            std::vector<std::string> words;
            for (std::string w; in >> w;) words.push_back(w);
            return words;
        }
    return {};
}

}  // namespace

TEST(SequencerTypes, PortsOfTheSevenTypes) {
    const struct {
        t_module* (*factory)(const char*);
        const char* key;
        int32_t outputs;
    } types[] = {
        {create_sequencer_dg_s, "sequencer_dg_s", 5}, {create_sequencer_dg, "sequencer_dg", 5},
        {create_sequencer_sg_s, "sequencer_sg_s", 4}, {create_sequencer_sg, "sequencer_sg", 4},
        {create_sequencer_cv_s, "sequencer_cv_s", 4}, {create_sequencer_cv, "sequencer_cv", 5},
        {create_sequencer, "sequencer", 7},
    };
    for (const auto& t : types) {
        Record r(t.factory);
        ASSERT_NE(r.m, nullptr) << t.key;
        EXPECT_EQ(r.m->n_inputs, 3) << t.key;
        EXPECT_EQ(r.m->n_outputs, t.outputs) << t.key;
        EXPECT_STREQ(r.m->type_key, t.key);
    }
    EXPECT_EQ(create_sequencer("48000 64"), nullptr) << "a construction text without a name is refused";

    // The catalog rows build these records.
    CTypeRepository repo;
    register_builtin_module_types(repo);
    register_module_families(repo);
    for (const auto& t : types) {
        QVNModuleTypeUse* type = repo.FindType(t.key);
        ASSERT_NE(type, nullptr) << t.key;
        t_module* m = type->Create("44100 1024 s");
        ASSERT_NE(m, nullptr) << t.key;
        EXPECT_EQ(m->n_outputs, t.outputs) << t.key;
        // This record has no Record around it and has to be freed by hand. The check above is an
        // EXPECT, which does not leave the test, so a wrong port count still reaches this line.
        module_free(m);
    }
}

// The 42 lines are ten key lines (0 to 9) and 32 pattern lines. Lines are compared whole, so the
// padding after a key and the space that ends a pattern line are part of the format.
TEST(SequencerTypes, NewDualGateBody) {
    Record r(create_sequencer_dg);
    const auto lines = Lines(r.Save());
    ASSERT_EQ(lines.size(), 42u);
    EXPECT_EQ(lines[0], "  current_state     0");
    EXPECT_EQ(lines[2], "  tempo_coarse      120");
    EXPECT_EQ(lines[9], "  patterns          32");
    std::string pattern = "p 7f fff ";
    for (int k = 0; k < 9; ++k) pattern += "0 ";
    for (size_t i = 10; i < 42; ++i) EXPECT_EQ(lines[i], pattern) << i;
}

// Shows where a message lands in the hexadecimal words. Earlier steps take the higher bits: step 0
// of sixteen gates gives 8000 and step 15 gives 1. Values go four to a word, the first in the top
// byte, so 64 (hex 40) at step 0 reads 40000000. Zeros in front are not written.
TEST(SequencerTypes, PatternWords) {
    struct Case {
        t_module* (*factory)(const char*);
        std::vector<std::pair<int32_t, float>> messages;
        size_t word;  // index among the line's words
        const char* expect;
    };
    const Case cases[] = {
        {create_sequencer_dg, {{208, 64.0f}, {176, 1.0f}}, 3, "40000000"},
        {create_sequencer_dg, {{208, 64.0f}, {176, 1.0f}}, 11, "80000000"},
        {create_sequencer_sg, {{96, 1.0f}}, 3, "8000"},
        {create_sequencer_sg, {{96 + 15, 1.0f}}, 3, "1"},
        {create_sequencer_cv, {}, 3, "40404040"},
        {create_sequencer_cv, {}, 6, "40404040"},
        {create_sequencer_cv, {{kMsgGlide, 1.0f}}, 2, "1fff"},
        {create_sequencer_dg, {{kMsgLastStep + 7, 1.0f}}, 1, "77"},
        {create_sequencer_dg, {{kMsgLastStep + 7, 1.0f}}, 2, "77f"},
        {create_sequencer, {}, 3, "3c3f0064"},
    };
    for (const Case& c : cases) {
        Record r(c.factory);
        for (const auto& [id, v] : c.messages) r.seq().SetMessage(id, v);
        const auto words = FirstPatternWords(r.Save());
        ASSERT_GT(words.size(), c.word);
        EXPECT_EQ(words[c.word], c.expect) << r.m->type_key << " word " << c.word;
    }
}

// Comparing two saved texts would miss a setting that Save leaves out of both, so two fields are
// also read straight from the loaded engine. The tempo message counts from zero: 89 is stored as
// 90.
TEST(SequencerTypes, BodiesReadBackTheSame) {
    for (auto factory : {create_sequencer, create_sequencer_dg_s, create_sequencer_cv_s, create_sequencer_sg}) {
        Record a(factory);
        StepSequencer& s = a.seq();
        s.SetMessage(kMsgTempoCoarse, 89.0f);
        s.SetMessage(kMsgTempoFine, 5.0f);
        s.SetMessage(kMsgSwing, 25.0f);
        s.SetMessage(kMsgPlayMode, 2.0f);
        s.SetMessage(kMsgPattern, 3.0f);
        // Visits steps 0, 3, 6, 9, 12 and 15. The ids come in blocks of sixteen, one per step, so
        // 15 is the highest offset that stays inside a block.
        for (int st = 0; st < 16; st += 3) {
            s.SetMessage(96 + st, 1.0f);
            s.SetMessage(176 + st, 1.0f);
            s.SetMessage(224 + st, 32.0f);
            s.SetMessage(160 + st, static_cast<float>(st * 8));
            // Two numbers in one value: 40 + st in the low seven bits and 70 above them. Step 0
            // sends 70 * 128 + 40 = 9000.
            s.SetMessage(16 + st, static_cast<float>(40 + st + 70 * 128));
            s.SetMessage(32 + st, 50.0f);
            s.SetMessage(80 + st, 1.0f);
        }
        if (s.has_songs()) {
            s.SetMessage(320, 4.0f);
            s.SetMessage(336, 1.0f);
            s.SetMessage(352, 3.0f);
            s.SetMessage(384 + 1, 2.0f);
        }
        const std::string body = a.Save();
        Record b(factory);
        b.Load(body);
        EXPECT_EQ(b.Save(), body) << a.m->type_key;
        EXPECT_EQ(b.seq().tempo_coarse, 90.0f);
        EXPECT_EQ(b.seq().get_pattern, 3);
    }
}

// The two counts act differently on what the text does not list. Songs past the count go back to
// pattern 0, while patterns past the count keep their contents.
TEST(SequencerTypes, KeyFormPatternsAndSongsCounts) {
    Record r(create_sequencer_sg_s);
    // Puts a 5 in each song first, so that a song the load skipped would not pass for one it had
    // cleared.
    for (int i = 0; i < 8; ++i) r.seq().songs[i].entries[0].pattern = 5;
    r.seq().patterns[2].steps[0].gate1 = 1;
    // The fourth number of the song line is the pattern of entry 0, here 7. The last bit of a gate
    // word is step 15, so 1 sets step 15 of pattern 0 and 2 sets step 14 of pattern 1.
    r.Load("songs 1\n0 0 0 7 0 0 1 0\nonce 1\npatterns 2\np 7f fff 1\np 7f fff 2\n");
    EXPECT_EQ(r.seq().songs[0].entries[0].pattern, 7);
    for (int i = 1; i < 8; ++i) EXPECT_EQ(r.seq().songs[i].entries[0].pattern, 0) << i;
    EXPECT_EQ(r.seq().patterns[0].steps[15].gate1, 1);
    EXPECT_EQ(r.seq().patterns[1].steps[14].gate1, 1);
    EXPECT_EQ(r.seq().patterns[2].steps[0].gate1, 1) << "pattern 2 untouched";
    EXPECT_EQ(r.seq().once, 1);
}

TEST(SequencerTypes, PositionalBody) {
    Record r(create_sequencer_sg);
    // Without keys, the order alone gives the meaning: state first, tempo 100 and 5 in third and
    // fourth place, then swing as a fraction, play mode, current pattern, and once in ninth place.
    std::string body = "1 0 100 5 0.25 1 2 2 1\n";
    for (int p = 0; p < 32; ++p) {
        // Each pattern is twenty decimal numbers, four settings and then one gate per step. A
        // number too many or too few would shift the patterns after it, which the gate checked in
        // pattern 4 would show.
        body += "7 7 119 7";
        for (int s = 0; s < 16; ++s) body += (p == 4 && s == 3) ? " 1" : " 0";
        body += "\n";
    }
    r.Load(body);
    EXPECT_EQ(r.seq().current_state, 1);
    EXPECT_EQ(r.seq().tempo_coarse, 100.0f);
    EXPECT_EQ(r.seq().tempo_fine, 5.0f);
    EXPECT_FLOAT_EQ(r.seq().swing, 0.25f);
    EXPECT_EQ(r.seq().play_mode, 1);
    EXPECT_EQ(r.seq().current_pattern, 2);
    EXPECT_EQ(r.seq().once, 1);
    EXPECT_EQ(r.seq().patterns[0].active_last, 7);
    EXPECT_EQ(r.seq().patterns[4].steps[3].gate1, 1);
}

// Each text must leave indices that stay inside the engine's arrays and a clock that still runs,
// whatever numbers it holds or wherever it breaks off.
TEST(SequencerTypes, DamagedAndOutOfRangeTextsStayWithinTheData) {
    const char* bodies[] = {
        "patterns 99\np 7f fff 1\n",
        "songs 50\n0 5000 0 1 0 0 1 0\n",
        "songs 2\n3 -7 2\n0 2000000000 0 1 1 1 1 1\n",
        "current_pattern 77\nget_pattern -4\nplay_mode 9\ncurrent_song 12\ntempo_coarse 0\ntempo_fine 1e30\n",
        "patterns 1\np zz\n",
        "patterns 1\nq 1 2 3\nonce 1\n",
        "play_mode",
        "1 0 0 0 0 77 99 -3 55 1 2 3",
    };
    for (const char* body : bodies) {
        Record r(create_sequencer_dg_s);
        r.Load(body);
        const StepSequencer& s = r.seq();
        // The playing pattern may equal kSilentPattern, so its limit is inclusive. The edited
        // pattern below has to be one of the kPatterns stored ones.
        EXPECT_LE(s.current_pattern, kSilentPattern) << body;
        EXPECT_GE(s.current_pattern, 0) << body;
        EXPECT_LT(s.get_pattern, kPatterns) << body;
        EXPECT_GE(s.get_pattern, 0) << body;
        EXPECT_LE(s.play_mode, kRandom) << body;
        EXPECT_LT(s.current_song, kSongs) << body;
        // Covers the text with tempo 0 and tenths of 1e30: neither may bring the half period down
        // to zero.
        EXPECT_GT(s.half_period(), 0.0f) << body;
        for (const Song& g : s.songs) EXPECT_LT(g.last_used, kSongEntries) << body;
        // It still plays.
        float in[3][64] = {};
        float out[5][64];
        r.seq().SetMessage(kMsgPlay, 1.0f);
        // This type has five outputs, so the last two of the seven slots stay null. The 200 blocks
        // of 64 make 12800 samples; nothing is asserted about them, the run just has to get
        // through.
        float* outs[7] = {out[0], out[1], out[2], out[3], out[4]};
        for (int k = 0; k < 200; ++k) r.seq().Process(in[0], in[1], in[2], outs, 64);
    }
    // A truncated pattern line keeps the pattern and is reported.
    Record r(create_sequencer_sg);
    // A gate set beforehand shows whether the broken line was partly applied, since an overwritten
    // step would read 0.
    r.seq().patterns[0].steps[0].gate1 = 1;
    // The fault count is shared by the loads of the whole program, so the test compares it with
    // its value just before instead of with a fixed number.
    const int before = state_load_faults();
    r.Load("patterns 1\np 7f\n");
    EXPECT_EQ(r.seq().patterns[0].steps[0].gate1, 1);
    EXPECT_GT(state_load_faults(), before);
}

// Part 10000 is a pattern and 10001 a song. Both calls return 0 when done and 1 for a part number
// they do not know, in which case saving writes nothing.
TEST(SequencerTypes, PatternAndSongParts) {
    Record a(create_sequencer_dg_s);
    a.seq().SetMessage(176 + 2, 1.0f);
    a.seq().SetMessage(320, 6.0f);
    a.seq().SetMessage(320 + 1, 7.0f);
    std::ostringstream none;
    EXPECT_EQ(a.m->save_part(a.m, none, "  ", 10002), 1);
    EXPECT_TRUE(none.str().empty());

    std::ostringstream pattern, song;
    ASSERT_EQ(a.m->save_part(a.m, pattern, "  ", 10000), 0);
    ASSERT_EQ(a.m->save_part(a.m, song, "  ", 10001), 0);
    EXPECT_EQ(Lines(song.str()).size(), 5u);

    Record b(create_sequencer_dg_s);
    // Selects song 3 as the target, although the part was saved from song 0 of the other record.
    // The old play position and the entry in song 4 are set so that the checks can tell a reset
    // song from an untouched neighbour.
    b.seq().SetMessage(kMsgSong, 3.0f);
    b.seq().songs[3].play_position = 9;
    b.seq().songs[4].entries[0].pattern = 2;
    std::istringstream pin(pattern.str()), sin(song.str());
    ASSERT_EQ(b.m->load_part(b.m, pin, 10000), 0);
    ASSERT_EQ(b.m->load_part(b.m, sin, 10001), 0);
    EXPECT_EQ(b.seq().patterns[0].steps[2].gate1, 1);
    EXPECT_EQ(b.seq().songs[3].entries[1].pattern, 7);
    EXPECT_EQ(b.seq().songs[3].play_position, 0) << "a song part starts as a new song";
    EXPECT_EQ(b.seq().songs[4].entries[0].pattern, 2) << "other songs untouched";
    // The stream holds readable numbers, so the 1 comes from the part number and not from the
    // text.
    std::istringstream other("1 2 3");
    EXPECT_EQ(b.m->load_part(b.m, other, 10003), 1);
}

}  // namespace sequencers_test
