// One sweep over every type a complete repository lists (the built-in catalog
// plus every module family): each is created by key or refused with the
// clear "not available" error; a created record has the ports its entry
// declares and its instance name, turns silence into finite output and runs
// its audio path (blocks, input events, a message to every parameter,
// resets, idle blocks) without allocating. This program counts operator new
// while a flag is set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "modular/catalog_builtin.h"
#include "modules/module_families.h"
#include "parameters/parameter.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/construction_words.h"
#include "tests/support/module_rig.h"

namespace families_test {

namespace {

using xj3test::g_allocations;
using xj3test::g_counting;

struct Complete {
    Complete() {
        register_builtin_module_types(repo);
        register_module_families(repo);
    }
    CTypeRepository repo;
};

TEST(ModuleFamilies, EveryRowIsListedOnceAndEveryListedKeyHasItsPorts) {
    std::set<std::string> keys;
    for (const ModuleFamily& f : module_families())
        for (const ModuleTypeRow& row : f.types()) {
            EXPECT_TRUE(keys.insert(row.type_key).second) << row.type_key << " is a row of two families";
            EXPECT_NE(row.factory, nullptr) << row.type_key;
            EXPECT_EQ(find_module_type_row(row.type_key), &row);
        }
    EXPECT_FALSE(module_family_types("keyboard").empty());
    // The multi-effect's phaser has no key (the multi-effect, swept below,
    // calls its factory).
    EXPECT_EQ(find_module_type_row("sync_phaser_with_settings"), nullptr);
    EXPECT_TRUE(module_family_types("no_such_family").empty());
    testing::internal::CaptureStderr();
    Complete c;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no listed key lacks its row
    // The custom category holds each listed key and each family's own
    // (non-catalog) row once, except the keys the catalog holds already.
    const QVNCategoryUse* custom = c.repo.FindCategory(kCustomModuleCategory);
    ASSERT_NE(custom, nullptr);
    std::set<std::string> in_custom;
    for (uint32_t i = 0; i < custom->GetTypeCount(); ++i)
        EXPECT_TRUE(in_custom.insert(custom->GetTypeByIndex(i)->GetKey()).second)
            << custom->GetTypeByIndex(i)->GetKey() << " is listed twice";
    std::set<std::string> extra;
    for (const ListedModuleType& t : listed_module_types()) extra.insert(t.key);
    for (const ModuleFamily& f : module_families())
        for (const ModuleTypeRow& row : f.types())
            if (!row.catalog_factory_name) extra.insert(row.type_key);
    CTypeRepository catalog;
    register_builtin_module_types(catalog);
    for (const std::string& key : extra)
        EXPECT_NE(in_custom.count(key) == 1, catalog.FindType(key.c_str()) != nullptr)
            << key << ": in the custom category unless the catalog holds it, never both";
    for (const std::string& key : in_custom) EXPECT_TRUE(extra.count(key)) << key << " is neither listed nor a family's row";
    for (const ListedModuleType& t : listed_module_types()) {
        SCOPED_TRACE(t.key);
        const QVNModuleTypeUse* type = c.repo.FindType(t.key);
        ASSERT_NE(type, nullptr);
        const ModuleTypeRow* row = find_module_type_row(t.key);
        if (!row || row->catalog_factory_name) continue;
        const int32_t inputs = row->inputs == kPortsFromWords ? 0 : row->inputs;
        const int32_t outputs = row->outputs == kPortsFromWords ? 0 : row->outputs;
        EXPECT_EQ(type->GetInputCount(), static_cast<uint32_t>(inputs));
        EXPECT_EQ(type->GetOutputCount(), static_cast<uint32_t>(outputs));
    }
}

// The number of "; "-separated entries of a row's words.
size_t WordCount(const char* words) {
    if (!words || !*words) return 0;
    size_t n = 1;
    for (const char* at = std::strstr(words, "; "); at; at = std::strstr(at + 2, "; ")) ++n;
    return n;
}

// Every family type the graph can make lists the construction words its
// factory reads, for the reference: made with numbered words before its
// instance name, the first word it left unread is the name it takes (a
// type that reads none is named "2").
TEST(ModuleFamilies, EveryTypeListsTheConstructionWordsItsFactoryReads) {
    const char* numbered[] = {"2", "3", "4", "5", "6", "7", "8", "9"};
    std::string text = "44100 1024";
    for (const char* w : numbered) text += std::string(" ") + w;
    text += " probe";
    std::string fractional = "44100 1024";
    for (const char* w : numbered) fractional += std::string(" 0.00") + w;
    fractional += " probe";
    for (const ModuleFamily& f : module_families())
        for (const ModuleTypeRow& row : f.types()) {
            if (row.catalog_factory_name || !row.factory) continue;
            SCOPED_TRACE(row.type_key);
            testing::internal::CaptureStderr();
            t_module* m = row.factory(text.c_str());
            // A type whose words are fractions of a second refuses whole
            // numbers: numbered in thousandths instead.
            const bool fractions = m == nullptr;
            if (fractions) m = row.factory(fractional.c_str());
            testing::internal::GetCapturedStderr();
            ASSERT_NE(m, nullptr);
            std::string name = m->instance_name ? m->instance_name : "";
            module_free(m);
            size_t read = 0;
            while (read < std::size(numbered) && name != (fractions ? "0.00" : "") + std::string(numbered[read])) ++read;
            EXPECT_EQ(read, WordCount(row.words)) << "takes the name \"" << name << "\"; its words: "
                                                  << (row.words ? row.words : "none");
        }
}

// The graph refuses more construction words than a type names, so every type
// a script can make must name exactly the words its factory reads before the
// instance name: made with that many words and then a name, the module
// carries that name (a factory reading fewer would take a word as its name,
// one reading more would take the name as a word).
TEST(ModuleFamilies, EveryCreatableTypeNamesTheWordsItsFactoryReadsBeforeTheName) {
    Complete c;
    size_t creatable = 0;
    for (uint32_t i = 0; i < c.repo.GetTypeCount(); ++i) {
        const QVNModuleTypeUse& type = *c.repo.GetTypeByIndex(i);
        if (!catalog_factory_available(type)) continue;
        ++creatable;
        SCOPED_TRACE(type.GetKey());
        const std::vector<std::string> names = construction_word_names(type);
        // The words the sweep below makes it with, numbered up to the count
        // where they stop short (a family's optional words).
        std::vector<std::string> words;
        {
            std::istringstream in(xj3test::ConstructionWordsFor(type.GetKey(), type));
            for (std::string w; in >> w;) words.push_back(w);
        }
        ASSERT_LE(words.size(), names.size());
        while (words.size() < names.size()) words.push_back(std::to_string(words.size() + 2));
        std::string text = "44100 1024";
        for (const std::string& w : words) text += " " + w;
        text += " probe";
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        t_module* m = type.Create(text.c_str());
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(m, nullptr) << text << ": " << err;
        EXPECT_STREQ(m->instance_name, "probe") << text;
        module_free(m);
    }
    EXPECT_GT(creatable, 250u);
}

// A module made from the given words with one of them replaced: whether the
// factory made it, and what it said.
struct Probed {
    bool made;
    bool said;
    std::string text;
};

Probed MakeWith(t_module_factory factory, std::vector<std::string> words, size_t at, double value, bool whole) {
    char word[40];
    std::snprintf(word, sizeof word, whole ? "%.0f" : "%.9g", value);
    while (words.size() <= at) words.push_back(std::to_string(words.size() + 2));
    words[at] = word;
    std::string text = "44100 1024";
    for (const std::string& w : words) text += " " + w;
    text += " probe";
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    t_module* m = factory(text.c_str());
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    if (m) module_free(m);
    return {m != nullptr, !err.empty(), err};
}

// What the reference says a factory takes for one word: its ends (a side
// without one open), whether an end itself is refused, and whether a value
// beyond is clamped with a message rather than refused.
struct Said {
    TakenRange range;
    double catalog_min, catalog_max;  // where the catalog gives them, else the range's own
    // A family row's word: its refusal names the word and the ends the row
    // gives (the catalog's factories word theirs from the range itself).
    std::string family_word;
};

// Whether `line` holds `word`, regardless of case.
bool Names(const std::string& line, const std::string& word) {
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    return lower(line).find(lower(word)) != std::string::npos;
}
// Whether `line` holds `end` as a number of its own ("0" is not in "0.01"
// or "10").
bool HoldsNumber(const std::string& line, double end) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", end);
    const std::string number = std::regex_replace(text, std::regex(R"([.+])"), R"(\$&)");
    return std::regex_search(line, std::regex("(^|[^0-9.])" + number + R"(($|[^0-9.]|\.(?![0-9])))"));
}

// The step to just beyond an end: one for a whole number, a thousandth of
// the end's size (at least of 1) for any number.
double Step(double end, bool whole) { return whole ? 1.0 : std::max(std::fabs(end), 1.0) * 1e-3; }

void ExpectTakes(t_module_factory factory, const std::vector<std::string>& words, size_t at, bool whole,
                 const Said& said) {
    const TakenRange& r = said.range;
    auto taken = [&](double v) {
        const Probed p = MakeWith(factory, words, at, v, whole);
        EXPECT_TRUE(p.made && !p.said) << v << " is not taken silently";
    };
    // Just beyond: refused; for a family row's word, the factory's first
    // line names the word and the ends of its range (never only a text or
    // port counts).
    auto beyond = [&](double v) {
        const Probed p = MakeWith(factory, words, at, v, whole);
        if (r.clamped) {
            EXPECT_TRUE(p.made && p.said) << v << " is not clamped with a message";
            return;
        }
        EXPECT_FALSE(p.made) << v << " is taken";
        if (said.family_word.empty()) return;
        const std::string first = p.text.substr(0, p.text.find('\n'));
        EXPECT_TRUE(Names(first, said.family_word)) << v << ": " << p.text;
        EXPECT_TRUE(HoldsNumber(first, r.min) && HoldsNumber(first, r.max)) << v << ": " << p.text;
    };
    // An open side: far beyond the catalog's range, made (silently unless
    // the word's note says what is said).
    auto open = [&](double v) {
        const Probed p = MakeWith(factory, words, at, v, whole);
        EXPECT_TRUE(p.made && (!p.said || r.note)) << v << (p.made ? " is said" : " is refused");
    };
    const double span = std::max(said.catalog_max - said.catalog_min, 1.0);
    if (r.min > -TakenRange::kOpen) {
        const double step = Step(r.min, whole);
        taken(r.above_min ? r.min + step : r.min);
        beyond(r.above_min ? r.min : r.min - step);
    } else {
        open(said.catalog_min - span);
    }
    if (r.max < TakenRange::kOpen) {
        const double step = Step(r.max, whole);
        taken(r.below_max ? r.max - step : r.max);
        beyond(r.below_max ? r.max : r.max + step);
    } else {
        open(said.catalog_max + span);
    }
}

// The range a family row's words give an entry ("(whole number, required,
// 0 .. 17): ..."); none where the entry gives no "a .. b".
std::optional<Said> FamilyRange(const std::string& entry) {
    std::smatch m;
    if (!std::regex_search(entry, m, std::regex(R"(^`[^`]*` \([^)]*?(-?[0-9][0-9.e+]*) \.\. (-?[0-9][0-9.e+]*)\))")))
        return std::nullopt;
    TakenRange r{.min = std::stod(m[1]), .max = std::stod(m[2])};
    r.clamped = entry.find("clamped") != std::string::npos;
    return Said{r, r.min, r.max, entry.substr(1, entry.find('`', 1) - 1)};
}

// Every construction word of every type a script can make takes what the
// reference says: a catalog type's what its factory's own constants say
// (and, where they check nothing, anything far beyond the catalog's range),
// a family row's the range its words give. At each end the module is made
// without a word; just beyond, the factory refuses it with a line naming the
// word and that range, or clamps it with a message where the range says so.
TEST(ModuleFamilies, EveryWordTakesWhatTheReferenceSaysAtItsEndsAndJustBeyond) {
    Complete c;
    size_t words_probed = 0;
    for (uint32_t i = 0; i < c.repo.GetTypeCount(); ++i) {
        const QVNModuleTypeUse& type = *c.repo.GetTypeByIndex(i);
        if (!catalog_factory_available(type)) continue;
        std::vector<std::string> defaults;
        {
            std::istringstream in(xj3test::ConstructionWordsFor(type.GetKey(), type));
            for (std::string w; in >> w;) defaults.push_back(w);
        }
        const std::vector<ConstructionWord> words = construction_words(type);
        const ModuleTypeRow* row = find_module_type_row(type.GetKey());
        const bool family_words = row && !row->catalog_factory_name;
        std::vector<std::string> entries;
        if (family_words && row->words) {
            const std::string text = row->words;
            for (size_t at = 0; at < text.size();) {
                const size_t end = std::min(text.find("; ", at), text.size());
                entries.push_back(text.substr(at, end - at));
                at = end + 2;
            }
        }
        for (size_t w = 0; w < words.size(); ++w) {
            SCOPED_TRACE(std::string(type.GetKey()) + " word " + std::to_string(w + 1) + " " + words[w].name);
            std::optional<Said> said;
            if (family_words) {
                if (w < entries.size()) said = FamilyRange(entries[w]);
            } else {
                const QVNParameter* p = type.GetParameter(static_cast<uint32_t>(w + 2));
                ASSERT_NE(p, nullptr);
                const bool number = p->GetKind() == PARAMETER_KIND_FLOAT;
                said = Said{words[w].taken, number ? p->GetFloatMin() : p->GetIntMin(),
                            number ? p->GetFloatMax() : p->GetIntMax(), ""};
            }
            if (!said) continue;
            ++words_probed;
            ExpectTakes(type.GetFactory(), defaults, w, words[w].whole, *said);
        }
    }
    EXPECT_GT(words_probed, 200u);
}

class RegistrySweep : public testing::TestWithParam<std::string> {};

TEST_P(RegistrySweep, CreatedOrRefusedClearlyAndRunsItsAudioPathFinitelyWithoutAllocating) {
    static Complete c;
    const std::string& key = GetParam();
    QVNModuleTypeUse* type = c.repo.FindType(key.c_str());
    ASSERT_NE(type, nullptr);
    const std::string text = "44100 1024 " + xj3test::ConstructionWordsFor(key.c_str(), *type) + "m";
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    t_module* m = type->Create(text.c_str());
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    if (!catalog_factory_available(*type)) {
        // The graph refuses the key as "not available"; a catalog stand-in
        // says so itself and builds nothing.
        EXPECT_EQ(m, nullptr);
        if (type->GetFactory()) {
            EXPECT_EQ(err.rfind("ERROR ", 0), 0u) << err;
            EXPECT_NE(err.find("module type '" + key + "'"), std::string::npos) << err;
        }
        return;
    }
    ASSERT_NE(m, nullptr) << text << ": " << err;
    // A family row's ports are the ones its records get.
    const ModuleTypeRow* row = find_module_type_row(key.c_str());
    if (row && !row->catalog_factory_name && row->inputs != kPortsFromWords) {
        EXPECT_EQ(static_cast<uint32_t>(m->n_inputs), type->GetInputCount());
        EXPECT_EQ(static_cast<uint32_t>(m->n_outputs), type->GetOutputCount());
    }
    EXPECT_STREQ(m->instance_name, "m");
    // Its type text is what state files and scripts find it by: the catalog's
    // recorded text, else its own key or the key of the type it varies.
    ASSERT_NE(m->type_key, nullptr);
    if (const char* recorded = catalog_recorded_type_text(key.c_str())) {
        EXPECT_STREQ(m->type_key, recorded);
    } else {
        EXPECT_NE(c.repo.FindType(m->type_key), nullptr) << m->type_key;
    }
    std::vector<int> event_inputs;
    for (int k = 1; k <= m->n_inputs; ++k) event_inputs.push_back(k);
    xj3test::Rig rig(m, xj3test::kChunk, event_inputs);
    rig.writer.messages.reserve(4096);
    std::vector<int> ids;
    for (t_param_link* l = m->params ? m->params->first : nullptr; l; l = l->next) ids.push_back(l->param->GetId());
    rig.Run();  // the first chunk may settle what set-up left
    g_allocations = 0;
    g_counting = true;
    for (int block = 0; block < 4; ++block) rig.Run();
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0) << "silence";
    for (int o = 1; o <= m->n_outputs; ++o) {
        const float* out = rig.Out(o);
        if (!out) continue;
        for (int j = 0; j < xj3test::kChunk; ++j) ASSERT_TRUE(std::isfinite(out[j])) << "output " << o << " frame " << j;
    }
    // Then the rest of the audio path: gate edges and MIDI on every input, a
    // message to every registered parameter, a reset, an idle block, odd
    // chunk lengths.
    g_allocations = 0;
    g_counting = true;
    for (int block = 0; block < 6; ++block) {
        for (int k = 1; k <= m->n_inputs; ++k) {
            for (int j = 0; j < xj3test::kChunk; ++j) rig.In(k)[j] = ((j / 100 + block + k) % 2) ? 0.75f : 0.0f;
            rig.Events(k)->Add(3, 0x90, 60, 100);
            rig.Events(k)->Add(50, 0xB0, 1, 30 + block);
            rig.Events(k)->Add(90, 0xE0, 10, 90);
            rig.Events(k)->Add(200, 0x80, 60, 0);
        }
        // Every registered id, modulation companions included.
        for (int id : ids) rig.Set(id, 0.3f * static_cast<float>(block % 3));
        if (block == 2) m->reset(m);
        if (block == 4 && m->idle_process) {
            rig.Idle(xj3test::kChunk);
        } else {
            rig.Run(256);
            rig.Run(37);
        }
        for (int k = 1; k <= m->n_inputs; ++k) rig.Events(k)->Clear();
    }
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0) << "inputs, messages, reset and idle";
}

std::vector<std::string> SweepKeys() {
    Complete c;
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < c.repo.GetTypeCount(); ++i) keys.push_back(c.repo.GetTypeByIndex(i)->GetKey());
    return keys;
}

std::string Name(const testing::TestParamInfo<std::string>& info) {
    std::string name;
    for (char ch : info.param) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryListedType, RegistrySweep, testing::ValuesIn(SweepKeys()), Name);

}  // namespace

}  // namespace families_test
