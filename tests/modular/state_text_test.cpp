/*
 * Checks the text form in which a module graph's state is saved and read back. Most tests build a
 * small graph under a root container, load a good, altered or damaged text into it, and compare
 * parameter values, stderr output, load notes and the fault count. The graph holds plain pointers
 * to parameters that the test owns, so values are set and read directly on those objects. Tests
 * put a marker value such as 0 or 7 into a parameter first, so that a load which did nothing
 * cannot pass for one that worked. Notes and faults come from free functions that take no graph,
 * so each test asks for them right after the load they describe.
 */
#include "modular/state_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <locale>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "modular/module.h"
#include "parameters/direct_parameter.h"
#include "parameters/string_parameter.h"
#include "test_modules.h"

using test_modules::CallsOf;
using test_modules::MakeModule;
using test_modules::RecordingWriter;

namespace {

// The spacing is part of what is tested: a child header is indented by two spaces and a key by
// five. Many tests derive their input from this text by replacing a piece of it, so a change here
// also changes what those replacements find.
const char* const kWorkedExample =
    "main_synth MainSynth version 1\n"
    "{\n"
    "  tone_module tone1 version 3\n"
    "  {\n"
    "     gain 0.5\n"
    "     mode 2\n"
    "  }\n"
    "}\n";

// The length is 1 + 8 + 1 + 4 + 1 + 4 + 1 + 4 + 1 + 12 = 37: an underscore, then five groups
// joined by underscores. A test that builds on this needs a name behind it, because the bare 37
// characters count as an ordinary name.
const std::string kPrefix = "_12345678_1234_1234_1234_123456789abc";  // 37 characters

// The range of -1000 to 1000 is wide enough for nearly all values used here. A test that needs a
// larger value has to raise max itself, as the locale test does for 1234.5.
DirectParameter Direct(int id, const char* name, float value) {
    DirectParameter p;
    p.id = id;
    p.name = name;
    p.min = -1000.0f;
    p.max = 1000.0f;
    p.value = value;
    return p;
}

// The graph of the worked example: a root container holding tone1 with the
// parameters gain and mode.
struct ExampleGraph {
    // The members below are already initialised when this body runs, so the addresses of gain and
    // mode can be registered. The graph keeps those addresses, so an ExampleGraph must not be
    // copied or moved.
    ExampleGraph() {
        module_set_saved(root, 1);
        module_add_child(root, tone);
        module_set_version(tone, 3);
        module_register_parameter(tone, &gain, 0);
        module_register_parameter(tone, &mode, 0);
        // Drops whatever the set-up recorded, so that a test which looks at changed sees only the
        // calls made by its own load.
        CallsOf(tone).changed.clear();
    }
    // This body runs before the members are destroyed, so gain and mode still exist while the
    // modules that point to them are freed.
    ~ExampleGraph() { module_free(root); }

    std::string Save() {
        std::ostringstream out;
        module_save_state(root, &out);
        return out.str();
    }
    // Loads and returns what was reported on stderr.
    std::string Load(const std::string& text) {
        std::istringstream in(text);
        // GoogleTest allows one stderr capture at a time, so a test must not call Load while it
        // has a capture of its own open.
        testing::internal::CaptureStderr();
        module_load_state(root, &in);
        return testing::internal::GetCapturedStderr();
    }

    // The last two words of this string come back as the first two words of the saved root header.
    t_module* root = container_new("44100 1024 0 0 main_synth MainSynth");
    t_module* tone = MakeModule("tone_module", "tone1");
    // The ids 1 and 2 are what the recorded change calls and the interface messages are checked
    // against.
    DirectParameter gain = Direct(1, "gain", 0.5f);
    DirectParameter mode = Direct(2, "mode", 2.0f);
};

// The worked example's state with a second child after tone1.
std::string ExampleWithASecondChild() {
    ExampleGraph source;
    t_module* other = MakeModule("x", "other");
    DirectParameter level = Direct(1, "level", 3.0f);
    module_register_parameter(other, &level, 0);
    module_add_child(source.root, other);
    // Only the text leaves this function; the graph is freed on return. The second block gives the
    // truncation tests cuts that fall after tone1 has closed but before the root has.
    return source.Save();
}

// Changes the first match only, and returns the text unchanged when there is none. "version 3"
// therefore hits the child's header, and "tone1" its name. A misspelt search string makes a case
// test the unaltered text without any warning.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A numpunct that writes "1.234,5": what a host's German locale would do.
struct CommaNumpunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Groups of three digits: under this facet a plain stream would write 12345 as "12.345" and
    // 1234.5 as "1.234,5", neither of which would read back as the same number in the C locale.
    std::string do_grouping() const override { return "\3"; }
};

}  // namespace

TEST(StateText, WorkedExampleIsWrittenByteForByte) {
    ExampleGraph g;
    EXPECT_EQ(g.Save(), kWorkedExample);
}

TEST(StateText, WorkedExampleLoadsBackWithTheSameCalls) {
    ExampleGraph g;
    // Both values are cleared so that the 0.5 and 2 checked below can only come from the text.
    g.gain.value = 0.0f;
    g.mode.value = 0.0f;
    EXPECT_EQ(g.Load(kWorkedExample), "");
    EXPECT_EQ(g.gain.value, 0.5f);
    EXPECT_EQ(g.mode.value, 2.0f);
    // One call for each key in the block, in the order of the text: parameter 1 for gain, then
    // parameter 2 for mode.
    EXPECT_EQ(CallsOf(g.tone).changed, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}}));
    EXPECT_EQ(g.tone->loaded_version, 3);

    // The loaded version never exceeds the module's own.
    module_set_version(g.tone, 2);
    // The text still says version 3 while the module is now at 2, so the smaller of the two is
    // kept.
    g.Load(kWorkedExample);
    EXPECT_EQ(g.tone->loaded_version, 2);
}

TEST(StateText, NumbersIgnoreTheProcessAndStreamLocale) {
    // The locale takes ownership of the facet, since it is created with a reference count of zero;
    // nothing here has to delete it.
    const std::locale comma(std::locale::classic(), new CommaNumpunct);
    const std::locale before = std::locale::global(comma);
    {
        ExampleGraph g;
        module_set_version(g.tone, 12345);
        // 1234.5 lies above the default maximum of 1000. It needs four digits before the point, so
        // that a thousands separator would show up.
        g.gain.max = 100000.0f;
        g.gain.value = 1234.5f;
        std::ostringstream out;
        // The stream already took over the global locale when it was created; imbuing it as well
        // covers a caller who chooses the locale on the stream itself.
        out.imbue(comma);
        module_save_state(g.root, &out);
        EXPECT_NE(out.str().find("tone_module tone1 version 12345\n"), std::string::npos) << out.str();
        EXPECT_NE(out.str().find(" gain 1234.5\n"), std::string::npos) << out.str();
        EXPECT_EQ(out.getloc(), comma);  // the caller's stream keeps its locale

        g.gain.value = 0.0f;
        std::istringstream in(out.str());
        in.imbue(comma);
        module_load_state(g.root, &in);
        EXPECT_EQ(g.gain.value, 1234.5f);
        EXPECT_EQ(g.tone->loaded_version, 12345);
    }
    // The global locale is shared by the whole test process, so it has to be put back for later
    // tests. The checks above are EXPECT and not ASSERT, so a failed one does not return before
    // this line.
    std::locale::global(before);
}

TEST(StateText, HeaderVariantsNamesAndTypeKeys) {
    struct Case {
        const char* what;
        std::string text;
        float gain;
        int loaded_version;
        const char* note;  // what the load notes of the block ("" nothing)
    };
    // A note is spelled as kind, name and type and version from the text, then the module's own
    // type and version. Kind 0 appears for a name the graph lacks, 1 for a different type and 2
    // for a newer version. For tone2 there is no own module, hence the empty type (two spaces) and
    // the 0. A different type or a newer version does not stop the values from being read: gain
    // still becomes 0.5, and version 4 is capped at the module's 3.
    const Case cases[] = {
        {"no version word", Replace(kWorkedExample, "tone1 version 3", "tone1"), 0.5f, 1, ""},
        {"prefixed block name", Replace(kWorkedExample, "tone1", kPrefix + "tone1"), 0.5f, 3, ""},
        {"other type key", Replace(kWorkedExample, "tone_module tone1", "other_module tone1"), 0.5f, 3,
         "1 tone1 other_module 3 tone_module 3"},
        {"older version", Replace(kWorkedExample, "version 3", "version 2"), 0.5f, 2, ""},
        {"newer version", Replace(kWorkedExample, "tone1 version 3", "tone1 version 4"), 0.5f, 3,
         "2 tone1 tone_module 4 tone_module 3"},
        {"unknown name", Replace(kWorkedExample, "tone1", "tone2"), 7.0f, 1, "0 tone2 tone_module 3  0"},
    };
    for (const Case& c : cases) {
        ExampleGraph g;
        // Both start values differ from what the unaltered example gives (0.5 and 3), so the
        // unknown-name case shows that the module was left alone.
        g.gain.value = 7.0f;
        g.tone->loaded_version = 1;
        // Not damage: nothing is reported, but the loader can tell.
        EXPECT_EQ(g.Load(c.text), "") << c.what;
        EXPECT_EQ(g.gain.value, c.gain) << c.what;
        EXPECT_EQ(g.tone->loaded_version, c.loaded_version) << c.what;
        std::string notes;
        // The notes are joined without a separator, so a second, unexpected note would also make
        // the comparison fail.
        for (const StateLoadNote& n : state_load_notes())
            notes += std::to_string(n.kind) + " " + n.name + " " + n.type_key + " " + std::to_string(n.version) + " " +
                     n.own_type + " " + std::to_string(n.own_version);
        EXPECT_EQ(notes, c.note) << c.what;
        EXPECT_EQ(state_load_faults(), 0) << c.what;
    }
}

TEST(StateText, PrefixedNamesMatch) {
    const std::string a = kPrefix + "tone1";
    const std::string b = kPrefix + "other";
    const std::string c = "_abcdefgh_1234_1234_1234_123456789abctone1";
    EXPECT_TRUE(module_name_equal(a.c_str(), "tone1"));
    EXPECT_TRUE(module_name_equal("tone1", a.c_str()));
    EXPECT_TRUE(module_name_equal(a.c_str(), b.c_str()));  // equal prefixes, whatever follows
    // Both names end in tone1, yet they differ: when each side carries a prefix, the prefixes
    // decide. What follows the prefix counts only against a plain name.
    EXPECT_FALSE(module_name_equal(a.c_str(), c.c_str()));
    EXPECT_FALSE(module_name_equal("tone1", "tone2"));
    EXPECT_FALSE(module_name_equal(nullptr, "x"));
    EXPECT_TRUE(module_name_equal(nullptr, nullptr));
    // A 37-character prefix with no name behind it is no prefix; nor are short names.
    EXPECT_STREQ(module_name_without_prefix(kPrefix.c_str()), kPrefix.c_str());
    EXPECT_STREQ(module_name_without_prefix("_"), "_");
    EXPECT_STREQ(module_name_without_prefix(a.c_str()), "tone1");

    // A module whose name carries a prefix reads the block of its plain name.
    ExampleGraph g;
    // The reverse of the prefixed block name above: here the graph has the prefix and the text has
    // the plain name.
    module_set_instance_name(g.tone, a.c_str());
    g.gain.value = 0.0f;
    g.Load(kWorkedExample);
    EXPECT_EQ(g.gain.value, 0.5f);
}

TEST(StateText, VoiceCopiesReadTheMastersBlockAgain) {
    ExampleGraph g;
    t_module* copies[2] = {MakeModule("tone_module", "tone1_v1"), MakeModule("tone_module", "tone1_v2")};
    DirectParameter copy_gain[2] = {Direct(1, "gain", 0.0f), Direct(1, "gain", 0.0f)};
    // The lambda below captures nothing, so it can only reach a variable of static storage. Such a
    // variable outlives the test, which is why it is cleared first when tests are repeated in one
    // process.
    static std::vector<std::string> order;
    order.clear();
    auto recording_load = [](t_module* m, std::istream& in) -> int32_t {
        order.push_back(CallsOf(m).name);
        return module_default_load_state(m, in);
    };
    for (int i = 0; i < 2; ++i) {
        // Unsaved copies get no block of their own. Their values can only come from tone1's block,
        // which is read once more for each of them.
        copies[i]->saved = 0;
        // A copy registers gain but not mode, so the key "mode 2" is unknown to it. The empty
        // stderr expected below shows that this is not reported.
        module_register_parameter(copies[i], &copy_gain[i], 0);
        copies[i]->load_state = recording_load;
        module_add_child(g.root, copies[i]);
        module_enslave(g.tone, copies[i]);
    }
    g.tone->load_state = recording_load;
    const std::string text = g.Save();  // copies are not written
    EXPECT_EQ(text, kWorkedExample);
    // The input is two root blocks in a row, and one load call reads both. Each copy therefore
    // ends at the 0.25 of the second block.
    EXPECT_EQ(g.Load(text + Replace(kWorkedExample, "0.5", "0.25")), "");
    // Within each round the master comes first, then its copies with the last enslaved one in
    // front: v2 before v1.
    EXPECT_EQ(order, (std::vector<std::string>{"tone1", "tone1_v2", "tone1_v1", "tone1", "tone1_v2", "tone1_v1"}));
    EXPECT_EQ(copy_gain[0].value, 0.25f);
    EXPECT_EQ(copy_gain[1].value, 0.25f);
    EXPECT_EQ(g.gain.value, 0.25f);
}

TEST(StateText, SkipsUnknownNestedBlocksAndLockedOrUnsavedModules) {
    ExampleGraph g;
    t_module* other = MakeModule("x", "other");
    DirectParameter level = Direct(1, "level", 0.0f);
    module_register_parameter(other, &level, 0);
    module_add_child(g.root, other);
    // The unknown ghost block holds a nested block and a bare pair of braces. The skip has to
    // match them all to find the end of ghost; stopping at the first '}' would lose tone1 and
    // other. The inner block gets no note of its own, only g1 does.
    const std::string text =
        "main_synth MainSynth version 1\n{\n"
        "  ghost g1 version 1\n  {\n    a 1\n    inner x\n    {\n      { b }\n    }\n  }\n"
        "  tone_module tone1 version 3\n  {\n     gain 0.5\n  }\n"
        "  x other version 1\n  {\n     level 9\n  }\n}\n";
    g.gain.value = 0.0f;
    EXPECT_EQ(g.Load(text), "");
    ASSERT_EQ(state_load_notes().size(), 1u);
    EXPECT_EQ(state_load_notes()[0].name, "g1");
    EXPECT_EQ(g.gain.value, 0.5f);
    EXPECT_EQ(level.value, 9.0f);

    // Unsaved, or locked during an ordinary load: the block is skipped whole.
    g.gain.value = 0.0f;
    // Both values are reset because the first load filled them; otherwise a skipped block could
    // not be told from one that was read.
    level.value = 0.0f;
    other->saved = 0;
    module_set_state_locked(g.tone, 1);
    g.Load(text);
    EXPECT_EQ(g.gain.value, 0.0f);
    EXPECT_EQ(level.value, 0.0f);
    module_clear_ordinary_load(g.tone);  // a structure reload reads locked modules
    g.Load(text);
    EXPECT_EQ(g.gain.value, 0.5f);
}

// What a module's name may hold, as the graph and the readers take it: one
// word of well-formed UTF-8, no brace, no control character.
TEST(StateText, ANameIsOneWordOfUtf8WithoutBracesOrControls) {
    // The accepted names cover UTF-8 characters of one to four bytes. The no-break space U+00A0 is
    // taken, although an ordinary space would split the word.
    for (const char* name : {"a", "level_2", "x.y-z", "caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x8e\xb9",
                             "\xc2\xa0", "\xef\xbf\xbd"})
        EXPECT_TRUE(state_name_is_carried(name)) << name;
    // These are string_views so that "a\0b" can be given with its length of 3; as a C string it
    // would end after the a and pass as a good name.
    const std::string_view refused[] = {
        "", "x{", "}", "a b", "a\tb", "a\nb", "a\x01", "\x7f", std::string_view("a\0b", 3),
        "caf\xe9",              // Latin-1: no UTF-8
        "\xa9", "\xc3",         // a continuation byte alone, a character cut short
        "\xc2\x85",             // a C1 control (U+0085)
        "\xc0\xaf", "\xe0\x80\xaf", "\xf0\x80\x80\xaf",  // overlong forms
        "\xed\xa0\x80",         // a surrogate
        "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80",  // beyond U+10FFFF
    };
    for (const std::string_view name : refused) EXPECT_FALSE(state_name_is_carried(name)) << name;
}

// Modules under a root, each with its own gain; a name starting with '-' is
// a module that is not saved.
struct NamedGraph {
    explicit NamedGraph(const std::vector<std::string>& names) {
        module_set_saved(root, 1);
        for (const std::string& name : names) {
            const bool saved = name[0] != '-';
            // The '-' only marks the entry; it is cut off here, so "-tone1" creates an unsaved
            // module named tone1.
            t_module* m = MakeModule("tone_module", saved ? name.c_str() : name.c_str() + 1);
            m->saved = saved ? 1 : 0;
            // Each parameter is allocated on its own because the module keeps its address. Stored
            // directly in the vector, the parameters would move when it grows.
            gains.push_back(std::make_unique<DirectParameter>(Direct(1, "gain", 0.0f)));
            module_register_parameter(m, gains.back().get(), 0);
            module_add_child(root, m);
        }
    }
    ~NamedGraph() { module_free(root); }
    // The values come in the order of the names given to the constructor, with unsaved modules
    // included, so an expected list needs an entry for those too.
    std::vector<float> Gains() const {
        std::vector<float> values;
        for (const auto& g : gains) values.push_back(g->value);
        return values;
    }

    t_module* root = container_new("44100 1024 0 0 main_synth MainSynth");
    std::vector<std::unique_ptr<DirectParameter>> gains;
};

std::string TextOfBlocks(const std::vector<std::pair<std::string, float>>& blocks) {
    std::string text = "main_synth MainSynth version 1\n{\n";
    for (const auto& [name, gain] : blocks) {
        std::ostringstream value;
        // Streaming writes 1.0f as "1", as the save does. std::to_string would give "1.000000" and
        // break the exact comparison with saved text.
        value << gain;
        text += "  tone_module " + name + " version 1\n  {\n     gain " + value.str() + "\n  }\n";
    }
    return text + "}\n";
}

// Two modules of one name save a block each. Read back, the n-th block of a
// name goes to the n-th module of that name the save writes (names counted
// as they are matched, identifier prefixes included), so each keeps its own
// values; a block beyond the last such module is left out, and texts of
// unique names read as ever.
TEST(StateText, TheBlocksOfARepeatedNameGoToItsModulesInOrder) {
    {
        NamedGraph g({"tone1", "other", "tone1"});
        for (size_t i = 0; i < g.gains.size(); ++i) g.gains[i]->value = static_cast<float>(i + 1);
        std::ostringstream out;
        module_save_state(g.root, &out);
        EXPECT_EQ(out.str(), TextOfBlocks({{"tone1", 1.0f}, {"other", 2.0f}, {"tone1", 3.0f}}));
        // Cleared between saving and loading, so the 1, 2, 3 checked below must have come through
        // the text.
        for (auto& gain : g.gains) gain->value = 0.0f;
        std::istringstream in(out.str());
        module_load_state(g.root, &in);
        EXPECT_EQ(g.Gains(), (std::vector<float>{1.0f, 2.0f, 3.0f}));
    }
    struct Case {
        const char* what;
        std::vector<std::string> modules;
        std::vector<std::pair<std::string, float>> blocks;
        std::vector<float> gains;
    };
    // In the first case "tone1" is block one of the name and goes to the first module, and the
    // prefixed block counts as the second. With modules -tone1, tone1, tone1 the count starts at
    // the second module, because the save would have written no block for the first. Surplus
    // blocks and blocks of unsaved modules are dropped without a message or a fault.
    const Case cases[] = {
        {"a prefixed block counts as the name it matches", {kPrefix + "tone1", kPrefix + "tone1"},
         {{"tone1", 1.0f}, {kPrefix + "tone1", 2.0f}}, {1.0f, 2.0f}},
        {"blocks beyond the modules of the name", {"tone1", "other"}, {{"tone1", 1.0f}, {"tone1", 2.0f}},
         {1.0f, 0.0f}},
        {"an unsaved module of the name is passed over", {"-tone1", "tone1", "tone1"},
         {{"tone1", 1.0f}, {"tone1", 2.0f}}, {0.0f, 1.0f, 2.0f}},
        {"unique names in another order", {"a", "b"}, {{"b", 2.0f}, {"a", 1.0f}}, {1.0f, 2.0f}},
        {"a unique name of an unsaved module", {"-a", "b"}, {{"a", 1.0f}, {"b", 2.0f}}, {0.0f, 2.0f}},
        // A name the graph takes is one the text carries back: UTF-8 too.
        {"a name in UTF-8", {"caf\xc3\xa9", "cafe"}, {{"caf\xc3\xa9", 1.0f}, {"cafe", 2.0f}}, {1.0f, 2.0f}},
    };
    for (const Case& c : cases) {
        NamedGraph g(c.modules);
        std::istringstream in(TextOfBlocks(c.blocks));
        testing::internal::CaptureStderr();
        module_load_state(g.root, &in);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
        EXPECT_EQ(g.Gains(), c.gains) << c.what;
        EXPECT_EQ(state_load_faults(), 0) << c.what;
    }
}

TEST(StateText, UnsavedModulesAreLeftOutWithTheirSubtree) {
    ExampleGraph g;
    g.tone->saved = 0;
    // The root still writes its header and an empty body; once the root itself is unsaved, nothing
    // at all is written.
    EXPECT_EQ(g.Save(), "main_synth MainSynth version 1\n{\n}\n");
    g.root->saved = 0;
    EXPECT_EQ(g.Save(), "");
    // Passes if it returns: a null stream is accepted when saving.
    module_save_state(g.root, nullptr);
}

TEST(StateText, TheMinimalRootTextReadsNoValues) {
    ExampleGraph g;
    // The header has no version word, and its name is not the root's MainSynth.
    std::istringstream in("main_synth ls\n{\n}\n");
    module_load_state(g.root, &in);
    EXPECT_TRUE(CallsOf(g.tone).changed.empty());
    in >> std::ws;
    // After trailing white space nothing is left, so the load consumed the text up to and
    // including its closing brace.
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(module_load_state(g.root, nullptr), 0);
}

TEST(StateText, DefaultReaderAndWriterHonourTheParameterFlags) {
    ExampleGraph g;
    DirectParameter no_load = Direct(3, "no_load", 1.0f), reload = Direct(4, "reload", 1.0f),
                    no_save = Direct(5, "no_save", 1.0f), unnamed = Direct(6, "", 1.0f);
    module_register_parameter(g.tone, &no_load, PARAM_NO_LOAD);
    module_register_parameter(g.tone, &reload, PARAM_RELOAD_ONLY);
    module_register_parameter(g.tone, &no_save, PARAM_NO_SAVE);
    module_register_parameter(g.tone, &unnamed, 0);
    const std::string saved = g.Save();
    EXPECT_EQ(saved.find("no_save"), std::string::npos);
    EXPECT_NE(saved.find("     reload 1\n"), std::string::npos);

    // All the flagged keys appear in the text with 5, while the parameters hold 1, so each result
    // shows whether the key was read. PARAM_NO_SAVE affects writing only: its value becomes 5.
    const std::string text = Replace(kWorkedExample, "     mode 2\n",
                                     "     mode 2\n     no_load 5\n     reload 5\n     no_save 5\n     unknown 5\n");
    g.Load(text);
    EXPECT_EQ(no_load.value, 1.0f);
    EXPECT_EQ(reload.value, 1.0f);
    EXPECT_EQ(no_save.value, 5.0f);
    // From here the load no longer counts as an ordinary one for this module, which is what
    // PARAM_RELOAD_ONLY waits for. PARAM_NO_LOAD still keeps its value out.
    module_clear_ordinary_load(g.tone);
    g.Load(text);
    EXPECT_EQ(reload.value, 5.0f);
    EXPECT_EQ(no_load.value, 1.0f);
}

TEST(StateText, LoadingTellsTheInterfaceAboutEveryParameter) {
    ExampleGraph g;
    RecordingWriter writer;
    g.tone->gui_writer = &writer;
    g.tone->module_id = 600;
    StringParameter name;
    name.Init(3, 8, "abc", "name");
    DirectParameter hidden = Direct(4, "hidden", 1.0f);
    module_register_parameter(g.tone, &name, PARAM_TEXT_VALUE);
    module_register_parameter(g.tone, &hidden, PARAM_NO_GET);
    // The text names only gain and mode, but the string parameter is sent as well: messages follow
    // the registered parameters, not the keys that were read. The one with PARAM_NO_GET is left
    // out, which makes three.
    g.Load(kWorkedExample);
    // ASSERT, because the lines below index into the messages.
    ASSERT_EQ(writer.messages.size(), 3u);
    EXPECT_EQ(writer.messages[0].kind, PARAM_OLD_SCHOOL_FLOAT);
    EXPECT_EQ(writer.messages[0].value.as_float, 0.5f);
    EXPECT_EQ(writer.messages[0].module_id, 600u);
    EXPECT_EQ(writer.messages[1].param_id, 2);
    EXPECT_EQ(writer.messages[2].kind, PARAM_TEXT);
    EXPECT_STREQ(static_cast<const char*>(writer.messages[2].value.as_ptr), "abc");
}

TEST(StateText, BlockEndAndBoundedWords) {
    struct Case {
        const char* text;
        bool end;
        int next;  // the character left in the stream, or EOF
    };
    // A '}' is consumed, leaving the newline behind it. Any other character stays in the stream
    // after the white space before it is skipped. The end of the text counts as the end of a
    // block, so a reader that loops until the block ends also stops on a text that was cut short.
    const Case cases[] = {
        {"  }\nnext", true, '\n'}, {"key value }", false, 'k'}, {"", true, EOF}, {" \n\t ", true, EOF},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        EXPECT_EQ(state_block_end(in), c.end) << c.text;
        // peek returns EOF on a stream whose state is not good, whatever is still in the buffer.
        // Clearing first makes the check see the characters really left.
        in.clear();
        EXPECT_EQ(in.peek(), c.next) << c.text;
    }
    std::istringstream in("short " + std::string(5000, 'x') + " after 123 12x 99999999999");
    std::string word;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(state_read_word(in, word));
    EXPECT_EQ(word, "short");
    ASSERT_TRUE(state_read_word(in, word));
    // The 5000 characters are cut to the limit and the rest of the word is discarded, so the next
    // read gives "after" and not more of the x.
    EXPECT_EQ(word.size(), kStateWordMax);
    ASSERT_TRUE(state_read_word(in, word));
    EXPECT_EQ(word, "after");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR"), std::string::npos);
    int32_t v = 0;
    EXPECT_TRUE(state_read_int(in, v));
    EXPECT_EQ(v, 123);
    // "12x" is refused as a whole, not read as 12. It is consumed all the same, so the next call
    // sees 99999999999, which exceeds the 32-bit maximum of 2147483647. Neither failure touches v.
    EXPECT_FALSE(state_read_int(in, v));
    EXPECT_FALSE(state_read_int(in, v));  // out of range
    EXPECT_EQ(v, 123);
    EXPECT_FALSE(state_read_word(in, word));
}

// Texts from a damaged project file: each loads what it can, says so on
// stderr where something was lost, and never crashes, overruns or hangs.
TEST(StateText, MalformedTextsLoadWhatTheyCan) {
    // The braces pair up, so the text is valid and tone1 after them must still load. A skip that
    // called itself for each '{' would go 100000 calls deep here.
    const std::string deep = "main_synth MainSynth version 1\n{\n  ghost g version 1\n  {\n" + std::string(100000, '{') +
                             std::string(100000, '}') + "\n  }\n" +
                             std::string(kWorkedExample).substr(std::string(kWorkedExample).find("  tone_module"));
    std::string binary;
    // A fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) binary.push_back(static_cast<char>(rng() & 0xFF));
    struct Case {
        const char* what;
        std::string text;
        float gain;         // what the text leaves in gain (was 7)
        int reports;        // a message on stderr: 1 yes, 0 no, -1 either
    };
    // What was read before the damage stays: cut before "mode", the text still gives gain 0.5. An
    // unclosed ghost swallows tone1, so gain remains 7. A megabyte of zeros behind 0.5 does not
    // change the number and loses nothing, whereas a name of that length is reported. The text
    // with a NUL is built with its length of 14, since the literal would otherwise end after "to".
    const Case cases[] = {
        {"ends inside the child", std::string(kWorkedExample).substr(0, std::string(kWorkedExample).find("mode")), 0.5f,
         1},
        {"ends inside a header", "main_synth MainSynth version 1\n{\n  tone_module tone1", 7.0f, 1},
        {"ends after version", "main_synth MainSynth version", 7.0f, 1},
        {"no closing braces", Replace(Replace(kWorkedExample, "  }\n", ""), "}\n", ""), 0.5f, 1},
        {"extra closing brace", std::string(kWorkedExample) + "}\n", 0.5f, 1},
        {"unknown block never closes", Replace(kWorkedExample, "  tone_module", "  ghost g version 1\n  {\n"), 7.0f,
         1},
        {"key without value", Replace(kWorkedExample, "     mode 2\n", "     mode\n"), 0.5f, 1},
        {"version is no number", Replace(kWorkedExample, "version 3", "version x3"), 0.5f, 1},
        {"deep nesting in an unknown block", deep, 0.5f, 0},
        {"enormous value", Replace(kWorkedExample, "gain 0.5", "gain 0.5" + std::string(1 << 20, '0')), 0.5f, 0},
        {"enormous name", Replace(kWorkedExample, "tone1", std::string(1 << 20, 't')), 7.0f, 1},
        {"binary", binary, 7.0f, 1},
        {"binary inside the body", Replace(kWorkedExample, "     mode 2\n", binary.substr(0, 500)), 0.5f, -1},
        // A byte no saved text holds marks damage, not another version's name.
        {"nul bytes", Replace(kWorkedExample, "tone1 version", std::string("to\0ne1 version", 14)), 7.0f, 1},
        {"value is no number", Replace(kWorkedExample, "gain 0.5", "gain \xce"), 7.0f, 1},
        {"value with a damaged digit", Replace(kWorkedExample, "gain 0.5", "gain 0.\xca"), 7.0f, 1},
        {"damaged key", Replace(kWorkedExample, "gain 0.5", "g\x9ein 0.5"), 7.0f, 1},
        {"only braces", "}}}}{{{{", 7.0f, 1},
        {"empty", "", 7.0f, 0},
    };
    for (const Case& c : cases) {
        ExampleGraph g;
        g.gain.value = 7.0f;
        const std::string err = g.Load(c.text);
        EXPECT_EQ(g.gain.value, c.gain) << c.what;
        // The random bytes inside the body may or may not produce a message, so that case checks
        // only the value and the general rules below.
        if (c.reports >= 0) {
            EXPECT_EQ(err.find("ERROR") != std::string::npos, c.reports == 1) << c.what << ": " << err;
        }
        // Bounds the output per load, so that thousands of damaged bytes cannot flood stderr.
        EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 8) << c.what;
        // Every load that said something counts as damaged for the caller.
        EXPECT_EQ(state_load_faults() > 0, err.find("ERROR") != std::string::npos) << c.what;
        // What the look without a graph refuses, the graph refuses too (the
        // empty text aside, which it takes and loads nothing from).
        if (!c.text.empty() && c.text.find('\0') == std::string::npos) {
            // This holds in one direction only, as the graph may report damage that the look
            // without it does not find. Texts with a NUL are left out because c_str() would show
            // the look just the part before it.
            EXPECT_TRUE(state_text_problem(c.text.c_str()).empty() || state_load_faults() > 0) << c.what;
        }
    }
}

// A text is looked at without a graph before it waits for one: every text
// cut short of its last '}' is found, as the graph would refuse each, and so
// is a first header the graph cannot read; a text the graph takes is never
// refused but for one that holds no block at all.
TEST(StateText, AStateIsLookedAtWithoutAGraphAsTheGraphReadsIt) {
    const std::string text = ExampleWithASecondChild();
    // Starts at 1 because the empty text is the one point where the two differ: the look calls it
    // a problem, the load does not count a fault.
    for (size_t n = 1; n <= text.size(); ++n) {
        const std::string cut = text.substr(0, n);
        ExampleGraph g;
        g.Load(cut);
        // The text ends in '}' and a newline, so the last two lengths are complete and every
        // shorter one lacks the root's closing brace.
        EXPECT_EQ(!state_text_problem(cut.c_str()).empty(), state_load_faults() > 0) << n << ": " << cut;
    }
    struct Case {
        std::string text;
        const char* problem;  // a part of what is said; "" none
    };
    // The pair count in the message is '{' against '}': the example has two of each, and the added
    // one makes 2 against 3. The last case shows that line breaks are not required and that a
    // version may carry a plus sign.
    const Case cases[] = {
        {"", "it is empty"},
        {" \n\t\r\n", "it is empty"},
        {"garbage\n{{{", "it ends inside the header of its first block"},
        {"main_synth MainSynth version", "it ends inside the header of its first block"},
        {"main_synth MainSynth version x1\n{\n}\n", "the version of its first block is no number"},
        {"main_synth MainSynth version 1\nopen\n}\n", "its first block does not open with '{'"},
        {"main_synth Main\x01Synth version 1\n{\n}\n", "the header of its first block is damaged"},
        {"main_synth M{a}in version 1\n{\n}\n", "the header of its first block is damaged"},
        {"main_synth Main\xc3\xa9 version 1\n{\n}\n", ""},
        {"main_synth Main\xe9 version 1\n{\n}\n", "the header of its first block is damaged"},
        {"main_synth " + std::string(2000, 'M') + " version 1\n{\n}\n", "the header of its first block is damaged"},
        {std::string(kWorkedExample) + "}\n", "its '{' and '}' do not pair up (2 against 3)"},
        {kWorkedExample, ""},
        {"main_synth MainSynth {\n}\n", ""},
        {"  main_synth MainSynth version +1 {\n tone_module tone1 version 3 { gain 4 } }", ""},
    };
    for (const Case& c : cases) {
        const std::string problem = state_text_problem(c.text.c_str());
        if (*c.problem) {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.text << ": " << problem;
        } else {
            EXPECT_EQ(problem, "") << c.text;
        }
        ExampleGraph g;
        g.Load(c.text);
        // For blank texts the look and the graph disagree by design, so they are compared only
        // when something other than white space is present.
        if (c.text.find_first_not_of(" \t\r\n") != std::string::npos) {
            EXPECT_EQ(state_load_faults() > 0, !problem.empty()) << c.text;
        }
    }
    EXPECT_NE(state_text_problem(nullptr), "");
}

TEST(StateText, EveryTruncationOfAStateLoadsSafely) {
    const std::string text = ExampleWithASecondChild();
    // Runs from the empty text to the whole one, each time on a fresh graph, so no value carries
    // over from the previous length.
    for (size_t n = 0; n <= text.size(); ++n) {
        ExampleGraph g;
        g.gain.value = 7.0f;
        g.mode.value = 9.0f;
        g.Load(text.substr(0, n));
        // Values are applied whole or not at all, never cut short.
        EXPECT_TRUE(g.gain.value == 7.0f || g.gain.value == 0.5f) << n << ": " << g.gain.value;
        EXPECT_TRUE(g.mode.value == 9.0f || g.mode.value == 2.0f) << n << ": " << g.mode.value;
    }
}

TEST(StateText, PartTextsCarryASelectedPart) {
    ExampleGraph g;
    static std::vector<std::string> read;
    read.clear();
    // Only the selector 10000 writes anything. The header and braces come from module_save_part,
    // and the callback puts the indent it is given in front of its own line.
    g.tone->save_part = [](t_module*, std::ostream& out, const char* indent, int32_t selector) -> int32_t {
        if (selector == 10000) out << indent << "pattern 1 2 3\n";
        return 0;
    };
    g.tone->load_part = [](t_module* m, std::istream& in, int32_t selector) -> int32_t {
        // The block end is tested before each word, because reading a word first would take the
        // closing '}' as data. The selector is recorded last and marks where one module's read
        // finished.
        std::string word;
        while (!state_block_end(in) && state_read_word(in, word)) read.push_back(CallsOf(m).name + ":" + word);
        read.push_back(std::to_string(selector));
        return 0;
    };
    std::ostringstream out;
    module_save_part(g.tone, &out, 10000);
    EXPECT_EQ(out.str(), "tone_module tone1\n{\n  pattern 1 2 3\n}\n");

    t_module* copy = MakeModule("tone_module", "copy");
    copy->load_part = g.tone->load_part;
    // The enslaved copy reads the same part text again after its master, which is why the expected
    // list holds the words twice, first for tone1 and then for copy.
    module_enslave(g.tone, copy);
    std::istringstream in(out.str());
    module_read_part(g.tone, &in, 10000);
    EXPECT_EQ(read, (std::vector<std::string>{"tone1:pattern", "tone1:1", "tone1:2", "tone1:3", "10000", "copy:pattern",
                                              "copy:1", "copy:2", "copy:3", "10000"}));

    // Without a module the text is consumed; damaged part texts end quietly or with a report.
    std::istringstream rest("a b { c } d");
    module_read_part(nullptr, &rest, 1);
    EXPECT_TRUE(rest.eof());
    // Any outcome is accepted as long as the call returns, so the captured output is thrown away.
    // The last text is given with its length because it starts with a NUL.
    for (const std::string& bad : std::vector<std::string>{"x", "x y", "x y {" + std::string(100, '{'),
                                                         std::string("\0\xff\x01", 3)}) {
        std::istringstream in2(bad);
        testing::internal::CaptureStderr();
        module_read_part(g.tone, &in2, 10000);
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(module_read_part(g.tone, nullptr, 1), 0);
    module_free_slaves(g.tone);
    // The copy was never added under the root, so the graph's destructor does not deal with it and
    // it is freed here.
    module_free(copy);
}
