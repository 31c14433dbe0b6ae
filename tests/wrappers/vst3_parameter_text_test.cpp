// The built VST 3 bundle in a host's own parameter view: the host turns a
// text typed into its field into a value (getParamValueByString) and sets
// it (setParamNormalized), and shows the text of any value it asks about
// (getParamStringByValue), for an automation lane or a preview, without
// moving the parameter.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/realtime_audio.h"
#include "tools/host/plugin_host.h"
#include "tests/wrappers/vst3_test_support.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace xj3test;

namespace {

std::u16string Utf16(const std::string& ascii) {
    std::u16string out;
    for (size_t i = 0; i < ascii.size(); ++i) {
        // U+2212, the minus sign the editor writes, as its UTF-8 bytes.
        if (ascii.compare(i, 3, "\xE2\x88\x92") == 0) {
            out += u'\u2212';
            i += 2;
            continue;
        }
        out += static_cast<char16_t>(ascii[i]);
    }
    return out;
}

std::string Ascii(const String128 text) {
    std::string out;
    for (int i = 0; i < 128 && text[i]; ++i) out += static_cast<char>(text[i]);
    return out;
}

class HostParameterView : public ::testing::Test {
protected:
    void SetUp() override {
        component = module.Create();
        ASSERT_NE(component, nullptr);
        void* obj = nullptr;
        ASSERT_EQ(component->queryInterface(IEditController::iid, &obj), kResultOk);
        controller = static_cast<IEditController*>(obj);
        ASSERT_EQ(component->initialize(&host), kResultOk);
        ProcessSetup setup{kRealtime, kSample32, 512, 44100.0};
        ASSERT_EQ(component->queryInterface(IAudioProcessor::iid, &obj), kResultOk);
        processor = static_cast<IAudioProcessor*>(obj);
        ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
        ASSERT_EQ(component->setActive(true), kResultOk);
    }
    void TearDown() override {
        if (!component) return;
        component->setActive(false);
        component->terminate();
        if (processor) processor->release();
        if (controller) controller->release();
        component->release();
    }

    // The engine parameter the host lists under that title.
    ParamID Find(const std::u16string& title) {
        for (int32 i = 0; i < controller->getParameterCount(); ++i) {
            ParameterInfo info{};
            controller->getParameterInfo(i, info);
            if (std::u16string(reinterpret_cast<const char16_t*>(info.title)) == title) return info.id;
        }
        ADD_FAILURE() << "no parameter titled " << std::string(title.begin(), title.end());
        return 0;
    }
    std::string TextOf(ParamID id, ParamValue value) {
        String128 text{};
        EXPECT_EQ(controller->getParamStringByValue(id, value, text), kResultOk);
        return Ascii(text);
    }
    // What the engine shows for the parameter now.
    std::string Shown(ParamID id) { return TextOf(id, controller->getParamNormalized(id)); }
    tresult ValueOf(ParamID id, const std::string& text, ParamValue& value) {
        const std::u16string typed = Utf16(text);
        return controller->getParamValueByString(id, const_cast<TChar*>(reinterpret_cast<const TChar*>(typed.c_str())),
                                                 value);
    }

    ScopedEnv tmpdir{"TMPDIR", ProcessTemporaryDirectory()};
    Vst3Module module{BuiltBundle()};
    TestHostApplication host;
    IComponent* component = nullptr;
    IEditController* controller = nullptr;
    IAudioProcessor* processor = nullptr;
};

struct TypedCase {
    const char16_t* parameter;
    const char* text;
    const char* shows;   // what the parameter shows once the answer is set; null: refused
    double exact = -1;   // the answer itself, where it is an end of the travel
};

// One table per kind of parameter: a value typed as the editor's value
// field reads it sets that very value; a text the field refuses, or a bare
// number from 0 to 1 that the parameter also shows as another value, is
// refused (never taken as the normalised value).
TEST_F(HostParameterView, ATypedTextSetsTheValueItNamesOrIsRefused) {
    const TypedCase cases[] = {
        // levels
        {u"Volume", "-6 dB", "-6.0dB"},
        {u"Volume", "-6dB", "-6.0dB"},
        {u"Volume", "-6.0dB", "-6.0dB"},
        {u"Volume", " \xE2\x88\x92" "6 dB ", "-6.0dB"},
        {u"Volume", "6 dB", "6.0dB", 1.0},
        {u"Volume", "-60 dB", "-60.0dB", 0.0},
        {u"Volume", "-6mdB", nullptr},
        {u"Volume", "-6 dB x", nullptr},
        {u"Volume", "-1 2dB", nullptr},
        {u"Volume", "7 dB", nullptr},
        {u"Volume", "0.5", nullptr},
        {u"Volume", "1e9", nullptr},
        {u"Volume", "", nullptr},
        // times
        {u"Release", "20ms", "0.020s", 0.0},
        {u"Release", "0.02s", "0.020s", 0.0},
        {u"Release", "300 ms", "0.300s"},
        {u"Release", "3 s", "3.00s", 1.0},
        {u"Release", "20 mm", nullptr},
        {u"Release", "0.5", nullptr},
        {u"Decay", "4 s", "4.00s"},
        // voices
        {u"Polyphony", "16", "16"},
        {u"Polyphony", "64", "64", 1.0},
        {u"Polyphony", "2", "2", 0.0},
        {u"Polyphony", "16 voices", nullptr},
        {u"Polyphony", "2.5", nullptr},
        {u"Polyphony", "1 6", nullptr},
        {u"Polyphony", "65", nullptr},
        {u"Polyphony", "0.5", nullptr},
        // choices
        {u"Model", "Reed", "Reed", 1.0},
        {u"Model", "tine", "Tine", 0.0},
        {u"Model", "0.5", nullptr},
        {u"Model", "Piano", nullptr},
        {u"Effect", "Ping-Pong Delay", "PingPng"},
        {u"Effect", "pingpng", "PingPng"},
        {u"Effect", "Large Hall", "LrgHall", 1.0},
        {u"Tremolo", "On", "On", 1.0},
        // percentages
        {u"Tone", "50 %", "50.0%"},
        {u"Tone", "25%", "25.0%"},
        {u"Tone", "100 %", "100.0%", 1.0},
        {u"Tone", "0", "0.0%", 0.0},
        {u"Tone", "1", nullptr},
        {u"Tone", "150 %", nullptr},
        {u"Pick-up Position", "-50 %", "-50.0%"},
    };
    for (const TypedCase& c : cases) {
        const ParamID id = Find(c.parameter);
        SCOPED_TRACE(std::string(c.parameter, c.parameter + std::char_traits<char16_t>::length(c.parameter)) + " '" +
                     c.text + "'");
        const ParamValue before = controller->getParamNormalized(id);
        ParamValue answer = -7.0;
        const tresult result = ValueOf(id, c.text, answer);
        EXPECT_EQ(controller->getParamNormalized(id), before) << "reading a text never sets it";
        if (!c.shows) {
            EXPECT_EQ(result, kResultFalse) << "answered " << answer;
            continue;
        }
        EXPECT_EQ(result, kResultOk);
        if (result != kResultOk) continue;
        EXPECT_TRUE(answer >= 0.0 && answer <= 1.0) << answer;
        if (c.exact >= 0.0) {
            EXPECT_EQ(answer, c.exact);
        }
        EXPECT_EQ(controller->setParamNormalized(id, answer), kResultOk);
        EXPECT_EQ(Shown(id), c.shows);
    }
}

// The text of the value asked about is the one the engine shows once the
// parameter is there, whatever its current value, and asking moves nothing.
TEST_F(HostParameterView, TheTextOfAValueIsTheEnginesDisplayOfThatValue) {
    for (const char16_t* title : {u"Volume", u"Release", u"Polyphony", u"Model", u"Tone", u"Effect"}) {
        const ParamID id = Find(title);
        SCOPED_TRACE(std::string(title, title + std::char_traits<char16_t>::length(title)));
        const ParamValue now = controller->getParamNormalized(id);
        const std::string current = Shown(id);
        for (const ParamValue asked : {0.0, 0.25, 1.0}) {
            const std::string text = TextOf(id, asked);
            EXPECT_EQ(controller->getParamNormalized(id), now) << "asking moves nothing";
            ASSERT_EQ(controller->setParamNormalized(id, asked), kResultOk);
            EXPECT_EQ(text, Shown(id)) << "at " << asked;
            ASSERT_EQ(controller->setParamNormalized(id, now), kResultOk);
            EXPECT_EQ(Shown(id), current);
        }
    }
    // Three values of Volume, three texts, none the current 0 dB's.
    const ParamID volume = Find(u"Volume");
    EXPECT_EQ(Shown(volume), "0.0dB");
    const std::vector<std::string> texts = {TextOf(volume, 0.0), TextOf(volume, 0.25), TextOf(volume, 1.0)};
    EXPECT_EQ(texts[0], "-60.0dB");
    EXPECT_EQ(texts[2], "6.0dB");
    EXPECT_NE(texts[1], texts[0]);
    EXPECT_NE(texts[1], texts[2]);
    EXPECT_NE(texts[1], "0.0dB");
}

// The host's interface thread asks while its audio thread renders blocks
// that automate the same parameter: the answers are those of the values
// asked about, whatever value the blocks give it.
TEST_F(HostParameterView, TextsAreAnsweredWhileBlocksAutomateTheParameter) {
    const ParamID volume = Find(u"Volume");
    const std::string quarter = TextOf(volume, 0.25);
    ParamValue minusSix = -1.0;
    ASSERT_EQ(ValueOf(volume, "-6 dB", minusSix), kResultOk);
    RealtimeAudio audio(60, [&](int block) {
        ParamChanges changes;
        changes.Add(volume, 0, (block % 10) / 10.0);
        RenderBlock(processor, changes);
    });
    int asked = 0, wrong = 0;
    while (audio.Running()) {
        ParamValue v = -1.0;
        if (TextOf(volume, 0.25) != quarter || ValueOf(volume, "-6 dB", v) != kResultOk || v != minusSix) ++wrong;
        ++asked;
    }
    audio.Join();
    EXPECT_GT(asked, 10);
    EXPECT_EQ(wrong, 0) << "of " << asked;
}

// The three kinds of parameter a host sees: an engine parameter, an
// "Internal MIDI" controller and the program change.
struct ParameterKind {
    const char* what;
    ParamID id;
    std::string accepted;  // a text it takes, once terminated
};

// What a careless or hostile host may hand over: texts that are not numbers,
// hold a lone surrogate or have no end within a String128, and values that
// are not finite or lie outside 0..1. Each answer is a refusal or a value in
// 0..1, a written text ends within its field, and a refusal leaves the
// parameter where it was.
TEST_F(HostParameterView, HostileTextsAndValuesAreRefusedOrClampedForEveryKindOfParameter) {
    ParamID programChange = 0;
    for (int32 i = 0; i < controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        controller->getParameterInfo(i, info);
        if (info.flags & ParameterInfo::kIsProgramChange) programChange = info.id;
    }
    const ParameterKind kinds[] = {
        {"an engine parameter", Find(u"Volume"), "-6 dB"},
        {"an Internal MIDI controller", Find(u"Internal MIDI"), "0.25"},
        {"the program change", programChange, "0.25"},
    };
    const std::u16string texts[] = {
        u"\xDC00", u"-6\xDC00" u"dB", u"0.25\xD800", u"\xDC00\xD800", u"nan", u"-nan", u"inf", u"1e309", u"-1e309",
        u"", u" ",
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double values[] = {nan, inf, -inf, -1.0, 2.0, 1e300, -1e300};
    for (const ParameterKind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        const ParamID id = kind.id;
        // The field's own length: a read past it is seen by the address sanitizer.
        const auto field = std::make_unique<TChar[]>(128);
        const auto Typed = [&](const std::u16string& text) {
            ParamValue answer = -7.0;
            std::fill(field.get(), field.get() + 128, TChar(0));
            std::copy(text.begin(), text.end(), field.get());
            const tresult result = controller->getParamValueByString(id, field.get(), answer);
            EXPECT_TRUE(result == kResultFalse || (result == kResultOk && answer >= 0.0 && answer <= 1.0))
                << "answered " << result << ", " << answer;
            return result == kResultOk ? answer : -7.0;
        };
        const ParamValue before = controller->getParamNormalized(id);
        ASSERT_TRUE(before >= 0.0 && before <= 1.0) << before;
        ASSERT_GE(Typed(Utf16(kind.accepted)), 0.0) << "'" << kind.accepted << "' is taken";
        for (const std::u16string& text : texts) {
            SCOPED_TRACE("text of " + std::to_string(text.size()) + " units, first " +
                         std::to_string(text.empty() ? 0 : int(text[0])));
            EXPECT_EQ(Typed(text), -7.0) << "refused";
        }
        // The taken text, then no end within the field.
        std::u16string unterminated = Utf16(kind.accepted);
        unterminated.resize(128, u' ');
        std::copy(unterminated.begin(), unterminated.end(), field.get());
        ParamValue answer = -7.0;
        EXPECT_EQ(controller->getParamValueByString(id, field.get(), answer), kResultFalse) << answer;
        EXPECT_EQ(answer, -7.0);
        EXPECT_EQ(controller->getParamNormalized(id), before) << "reading a text never sets it";

        const auto Shows = [&](ParamValue value, std::string& text) {
            std::fill(field.get(), field.get() + 128, TChar(u'#'));
            const tresult result = controller->getParamStringByValue(id, value, field.get());
            EXPECT_NE(std::find(field.get(), field.get() + 128, TChar(0)), field.get() + 128)
                << "the text ends within its field";
            text = Ascii(field.get());
            return result;
        };
        std::string atZero, atOne;
        ASSERT_EQ(Shows(0.0, atZero), kResultOk);
        ASSERT_EQ(Shows(1.0, atOne), kResultOk);
        for (const double value : values) {
            SCOPED_TRACE("value " + std::to_string(value));
            std::string text;
            const tresult shown = Shows(value, text);
            // The conversions are the identity, so a host's value sent back
            // through them is the value itself; only what is not finite is 0.
            const ParamValue expected = std::isfinite(value) ? value : 0.0;
            EXPECT_EQ(controller->normalizedParamToPlain(id, value), expected);
            EXPECT_EQ(controller->plainParamToNormalized(id, value), expected);
            const tresult set = controller->setParamNormalized(id, value);
            const ParamValue now = controller->getParamNormalized(id);
            if (!std::isfinite(value)) {
                EXPECT_EQ(shown, kResultFalse) << text;
                EXPECT_EQ(text, "");
                EXPECT_EQ(set, kResultFalse);
                EXPECT_EQ(now, before) << "a refused value leaves the parameter where it was";
            } else {
                // Outside 0..1: the nearer end.
                EXPECT_EQ(shown, kResultOk);
                EXPECT_EQ(text, value > 0.5 ? atOne : atZero);
                EXPECT_EQ(set, kResultOk);
                EXPECT_EQ(now, value > 0.5 ? 1.0 : 0.0);
            }
            ASSERT_EQ(controller->setParamNormalized(id, before), kResultOk);
        }
        // The same values from the host's queue on its audio thread.
        for (const double value : values) {
            SCOPED_TRACE("queued value " + std::to_string(value));
            ParamChanges changes;
            changes.Add(id, 0, value);
            RenderBlock(processor, changes);
            const ParamValue now = controller->getParamNormalized(id);
            if (!std::isfinite(value))
                EXPECT_EQ(now, before) << "a point that is not finite is left out";
            else
                EXPECT_EQ(now, value > 0.5 ? 1.0 : 0.0);
            ParamChanges back;
            back.Add(id, 0, before);
            RenderBlock(processor, back);
        }
    }
}

// The README's Hosts section gives texts by parameter (Volume "-6.0dB"):
// those a host's view shows are the texts of values, those a host that asks
// has read are read, and a text the view shows that the editor names
// otherwise ("PingPng", which the editor names "Ping-Pong Delay") is the
// text of the value the editor's name reads as. The VST 2.4 engine, which
// the README says reads no typed text for a host, answers none.
TEST_F(HostParameterView, TheReadmeSaysWhatAHostsViewShowsAndWhoseTypedTextIsRead) {
    std::ifstream file(std::string(XJ3_SOURCE_DIR) + "/README.md");
    std::string readme((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t from = readme.find("A VST 3 host's own parameter view");
    ASSERT_NE(from, std::string::npos);
    const std::string paragraph =
        std::regex_replace(readme.substr(from, readme.find("\n\n", from) - from), std::regex(R"(\s+)"), " ");
    const size_t asks = paragraph.find("A host that asks the plug-in to read"),
                 itself = paragraph.find("A host that reads its field itself");
    ASSERT_NE(asks, std::string::npos) << paragraph;
    ASSERT_NE(itself, std::string::npos) << paragraph;
    const std::string shown = paragraph.substr(0, asks), typed = paragraph.substr(asks, itself - asks);
    EXPECT_NE(typed.find("getParamValueByString"), std::string::npos) << typed;

    // Parameter "text" where a list of them has it: after "(", "; " or ", ".
    const std::regex named(R"re((?:^|\(|[;,] )([A-Z][A-Za-z0-9 -]*) "([^"]+)"(?=[,;)]))re");
    const auto pairs = [&named](const std::string& text) {
        std::vector<std::pair<std::string, std::string>> found;
        for (std::sregex_iterator it(text.begin(), text.end(), named), end; it != end; ++it)
            found.emplace_back((*it)[1], (*it)[2]);
        return found;
    };
    const auto idOf = [this](const std::string& name) { return Find(std::u16string(name.begin(), name.end())); };
    const auto shownPairs = pairs(shown), typedPairs = pairs(typed);
    EXPECT_GE(shownPairs.size(), 3u) << shown;
    EXPECT_GE(typedPairs.size(), 3u) << typed;
    for (const auto& [name, text] : shownPairs) {
        SCOPED_TRACE(name + " \"" + text + "\"");
        const ParamID id = idOf(name);
        ParamValue value = -1.0;
        ASSERT_EQ(ValueOf(id, text, value), kResultOk);
        EXPECT_EQ(TextOf(id, value), text);
    }
    for (const auto& [name, text] : typedPairs) {
        SCOPED_TRACE(name + " \"" + text + "\"");
        ParamValue value = -1.0;
        EXPECT_EQ(ValueOf(idOf(name), text, value), kResultOk);
    }
    int editorNames = 0;
    const std::regex otherwise(R"re(([A-Z][A-Za-z0-9 -]*) "([^"]+)", which the editor names "([^"]+)")re");
    for (std::sregex_iterator it(shown.begin(), shown.end(), otherwise), end; it != end; ++it, ++editorNames) {
        SCOPED_TRACE(it->str());
        const ParamID id = idOf((*it)[1]);
        ParamValue value = -1.0;
        ASSERT_EQ(ValueOf(id, (*it)[3], value), kResultOk);
        EXPECT_EQ(TextOf(id, value), (*it)[2].str());
        EXPECT_NE((*it)[2].str(), (*it)[3].str());
    }
    EXPECT_GE(editorNames, 1) << "the README says where the view's text is not the editor's: " << shown;

    xj3host::PluginHost vst2;
    ASSERT_TRUE(vst2.Load(BuiltBundle() + "/Contents/Resources/" + kEngineName)) << vst2.Error();
    std::string text = "-6 dB";
    const int volume = vst2.FindParameter("Volume");
    ASSERT_GE(volume, 0);
    const float before = vst2.GetParameter(volume);
    EXPECT_EQ(vst2.Dispatch(vst2::effString2Parameter, volume, 0, text.data()), 0);
    EXPECT_EQ(vst2.GetParameter(volume), before);
    vst2.Close();
}

}  // namespace
