// The shipped plug-in's preset browser and take view, in a real editor
// window driven as a person would: PRESETS opens the browser (its screenshot
// against the reference image committed with the tests), a click on a
// factory preset loads it while a chord is held without a click in the
// sound, SAVE AS... opens its name dialog (its screenshot from its first
// moments against a reference image), takes a typed name and keeps the
// sound in the user's folder; REC, a few notes and STOP show the take's waveform and name.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "gui_test_support.h"
#include "tests/integration/instrument_player.h"
#include "tests/support/project_host.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sound_measures.h"
#include "tests/support/temp_folder.h"
#include "tools/host/plugin_host.h"

using namespace guitest;

namespace {

namespace fs = std::filesystem;

// The editor's size and, from scripts/gui/app.lua and preset_browser.lua,
// where the PRESETS button, the browser panel, its SAVE AS... button and its
// tree lie; the tree's rows are 22 pixels high, and every title but the
// first has 10 pixels above it.
constexpr int kWidth = 900, kHeight = 570;
const juce::Point<int> kPresetsButton(256, 32);
const juce::Rectangle<int> kBrowser(552, 72, 340, 490);
const juce::Point<int> kSaveAs(754, 95);
const juce::Point<int> kTree(560, 118);
constexpr int kRow = 22, kBand = 10;
// The name dialog's background (the editor's unlit buttons'), its text
// field's and its buttons' colours.
const juce::Colour kDialogBackground(0x24, 0x21, 0x1F), kDialogField(0x2B, 0x2B, 0x2B), kDialogButton(0x8A, 0x5F, 0x2C);

const fs::path kFactory = fs::path(XJ3_SOURCE_DIR) / "scripts" / "presets";

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The factory presets as the browser lists them: Tine, then Reed, each
// sorted by name whatever the case.
std::vector<std::pair<std::string, std::vector<fs::path>>> FactoryGroups() {
    std::vector<std::pair<std::string, std::vector<fs::path>>> groups;
    for (const char* group : {"Tine", "Reed"}) {
        std::vector<fs::path> files;
        for (const auto& f : fs::directory_iterator(kFactory / group))
            if (f.path().extension() == ".txt") files.push_back(f.path());
        std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
            return Lower(a.stem().string()) < Lower(b.stem().string());
        });
        groups.emplace_back(group, files);
    }
    return groups;
}

// The parameter lines of a state text (all before its graph part).
std::string ParameterPart(const std::string& text) {
    const size_t graph = text.find("\ngraph ");
    return graph == std::string::npos ? text : text.substr(0, graph);
}

// The sound of a state text or preset: its parameter values only (not its
// header, the preset's name or the MIDI links, which a preset leaves out).
std::string Values(const std::string& text) {
    std::istringstream in(ParameterPart(text));
    std::string line, values;
    std::getline(in, line);  // the header
    while (std::getline(in, line))
        if (line.rfind("preset ", 0) != 0 && line.rfind("midi_link ", 0) != 0) values += line + "\n";
    return values;
}

// The editor of a running plug-in instance in a window of its own, with the
// user's folders in a fresh home.
class PresetEditor : public testing::Test {
protected:
    void SetUp() override {
        if (!QvnGUIHaveDisplay()) GTEST_SKIP() << "no display";
        InstallXErrorReporter();
        home_env_.emplace("HOME", home_.string());
        xdg_env_.emplace("XDG_CONFIG_HOME", std::nullopt);
        ASSERT_TRUE(piano_.Open(44100.0, 512)) << piano_.Host().Error();
        window_ = std::make_unique<TestWindow>(kWidth, kHeight);
        ASSERT_EQ(piano_.Host().Dispatch(vst2::effEditOpen, 0, 0, window_->Handle()), 1);
        ASSERT_TRUE(WaitUntilEditorPainted(*window_, idle_));
    }
    void TearDown() override {
        if (window_) piano_.Host().Dispatch(vst2::effEditClose);
        window_.reset();
        piano_.Host().Close();
        xdg_env_.reset();
        home_env_.reset();
    }
    void Click(juce::Point<int> at) {
        window_->MoveTo(at.x, at.y);
        window_->Button(1, true);
        window_->Button(1, false);
    }
    std::string State() {
        const std::vector<char> chunk = piano_.Host().GetChunk();
        return ParameterPart(std::string(chunk.begin(), chunk.end()));
    }
    // Opens the browser and waits until its list is drawn.
    testing::AssertionResult OpenBrowser() {
        juce::Image shot;
        Click(kPresetsButton);
        auto shown = xj3test::WaitUntil("the browser shows its list", [&] {
            shot = window_->Grab();
            const juce::Image browser = shot.getClippedImage(kBrowser);
            return Near(browser.getPixelAt(200, 400), juce::Colour(0x14, 0x13, 0x15), 4) &&
                   Near(browser.getPixelAt(4, 200), juce::Colour(0x1B, 0x19, 0x17), 4);
        }, idle_);
        if (!shown) SavePng(shot, "preset_browser_not_shown");
        return shown;
    }
    // Where the row of preset `item` of group `group` is, on the window.
    juce::Point<int> Row(const std::vector<std::pair<std::string, std::vector<fs::path>>>& groups, size_t group,
                         size_t item) {
        int y = 0;
        for (size_t g = 0; g < group; ++g) y += (g > 0 ? kBand : 0) + kRow + kRow * static_cast<int>(groups[g].second.size());
        y += (group > 0 ? kBand : 0) + kRow + kRow * static_cast<int>(item) + kRow / 2;
        return kTree + juce::Point<int>(100, y);
    }
    // Loads a preset with a click on its row: the instrument holds its values.
    testing::AssertionResult LoadByClick(juce::Point<int> row, const fs::path& file) {
        Click(row);
        const std::string wanted = Values(Read(file));
        auto loaded = xj3test::WaitUntil("a click loads " + file.stem().string(),
                                         [&] { return Values(State()) == wanted; }, idle_);
        if (!loaded) SavePng(window_->Grab(), "preset_not_loaded_by_click");
        return loaded;
    }

    xj3test::Instrument piano_;
    std::unique_ptr<TestWindow> window_;
    std::function<void()> idle_ = [this] {
        piano_.Host().Dispatch(vst2::effEditIdle);
        xj3test::Nap();
    };
    xj3test::TempFolder homeFolder_;
    const fs::path home_ = homeFolder_.path();
    std::optional<xj3test::ScopedEnv> home_env_, xdg_env_;
};

}  // namespace

TEST_F(PresetEditor, TheBrowserListsLoadsAndSavesPresets) {
    const auto groups = FactoryGroups();
    ASSERT_TRUE(OpenBrowser());

    // As the reference image shows it.
    EXPECT_TRUE(LooksLikeReference("preset_browser", [&] { return window_->Grab().getClippedImage(kBrowser); }, idle_));

    // A click on a factory preset loads it.
    ASSERT_EQ(groups[1].second[1].stem(), "Bright Reed");
    ASSERT_TRUE(LoadByClick(Row(groups, 1, 1), groups[1].second[1]));

    // SAVE AS..., a typed name and Return keep the sound with the user's
    // presets. The name dialog is the text-box dialog, 300 x 104 pixels.
    Click(kSaveAs);
    juce::Rectangle<int> dialog;
    ASSERT_TRUE(xj3test::WaitUntil("the name dialog opens", [&] {
        dialog = TopLevelWindowSized(300, 104);
        return !dialog.isEmpty();
    }, idle_));
    MovePointer(dialog.getCentre());
    const fs::path saved = home_ / ".config" / "Quorvane" / "Velmora XJ-3" / "Presets" / "warm keys 2.txt";
    // The dialog selects its suggested name when it takes the focus: the
    // typed name replaces it.
    ASSERT_TRUE(xj3test::WaitUntil("the name dialog has the keys", [&] { return InputFocusWithin(dialog); }, idle_));
    // As the reference image shows it from its first moments on, the
    // toolkit's badge over none of its corner: the first look once its
    // background, its text field and its Cancel button are painted.
    juce::Image firstLook;
    ASSERT_TRUE(xj3test::WaitUntil("the name dialog is painted", [&] {
        firstLook = GrabScreen(dialog);
        return Near(firstLook.getPixelAt(4, 4), kDialogBackground, 4) &&
               Near(firstLook.getPixelAt(150, 40), kDialogField, 4) &&
               Near(firstLook.getPixelAt(80, 72), kDialogButton, 4);
    }, idle_));
    EXPECT_TRUE(LooksLikeReference("save_preset_dialog", [&] { return firstLook; }, idle_));
    TypeText("warm keys 2\n");
    ASSERT_TRUE(xj3test::WaitUntil("the typed name saves the preset", [&] { return fs::exists(saved); }, idle_));
    EXPECT_EQ(Values(Read(saved)), Values(State()));
    EXPECT_TRUE(xj3test::WaitUntil("the dialog closes", [&] { return TopLevelWindowSized(300, 104).isEmpty(); },
                                   idle_));

    // The new preset is listed under User (below both factory groups) and loads.
    ASSERT_TRUE(LoadByClick(Row(groups, 0, 0), groups[0].second[0]));
    const int userY = kTree.y + 2 * kBand + 3 * kRow + kRow * static_cast<int>(groups[0].second.size() +
                                                                               groups[1].second.size()) + kRow / 2;
    ASSERT_TRUE(LoadByClick({kTree.x + 100, userY}, saved));
}

// A chord is held while each factory preset in turn is loaded with a click:
// the change leaves no spike above the chord's own (+6 dB at most, the
// measure of the clicks test).
TEST_F(PresetEditor, LoadingAPresetUnderAHeldChordMakesNoClick) {
    const auto groups = FactoryGroups();
    ASSERT_TRUE(OpenBrowser());
    const int keys[] = {48, 55, 60, 64, 67};
    for (size_t g = 0; g < groups.size(); ++g) {
        for (size_t k = 0; k < groups[g].second.size(); ++k) {
            const fs::path& file = groups[g].second[k];
            SCOPED_TRACE(file.stem().string());
            std::vector<xj3test::Event> chord;
            for (int key : keys) chord.push_back({0.02, 0x90, static_cast<uint8_t>(key), 100});
            xj3test::Signal take = piano_.Render(chord, 1.0);
            ASSERT_TRUE(LoadByClick(Row(groups, g, k), file));
            const xj3test::Signal after = piano_.Render({}, 0.5);
            const size_t at = take.samples.size();
            take.samples.insert(take.samples.end(), after.samples.begin(), after.samples.end());
            take.right.insert(take.right.end(), after.right.begin(), after.right.end());
            const double spike = xj3test::clicks::ChangeSpikeDb(take.samples, take.right, at, take.rate);
            std::printf("loading %-20s under a held chord: spike %+.1f dB\n", file.stem().c_str(), spike);
            EXPECT_LE(spike, 6.0);
            std::vector<xj3test::Event> release;
            for (int key : keys) release.push_back({0.0, 0x80, static_cast<uint8_t>(key), 64});
            piano_.Render(release, 1.5);
        }
    }
}

// A host that keeps its own copy of the values and sets it over the state
// when it reopens a project (as DAWs do) keeps a preset loaded in the
// browser, the host's own change after it, and the move of a learned
// controller: it hears the preset's values as the editor's edits, and reads
// every value again when the plug-in asks after the controller moved. The
// reopened project also names its preset.
TEST_F(PresetEditor, AProjectHostKeepsALoadedPresetAndALearnedControllersMove) {
    const auto groups = FactoryGroups();
    ASSERT_EQ(groups[1].second[0].stem(), "Barking Reed");
    xj3host::PluginHost& host = piano_.Host();
    // Tone follows CC 1: a link the project holds.
    const std::vector<char> start = host.GetChunk();
    std::string linked(start.begin(), start.end());
    ASSERT_EQ(linked.rfind("velmora_xj3_state 1\n", 0), 0u);
    linked.replace(0, 19, "velmora_xj3_state 2");
    linked.insert(linked.find("\ngraph "), "\nmidi_link tone 1");
    ASSERT_TRUE(host.SetChunk(std::vector<char>(linked.begin(), linked.end())));
    xj3test::ProjectHost project(host);
    const int bell = host.FindParameter("Bell"), tone = host.FindParameter("Tone");
    ASSERT_GE(bell, 0);
    ASSERT_GE(tone, 0);

    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"Barking Reed loaded in the browser, then Bell moved by the host",
         [&] {
             ASSERT_TRUE(OpenBrowser());
             ASSERT_TRUE(LoadByClick(Row(groups, 1, 0), groups[1].second[0]));
             project.Set(bell, 0.635f);
         }},
        {"Tone moved by its learned controller (CC 1 at 100)",
         [&] {
             piano_.Render({{0.0, 0xB0, 1, 100}}, 0.05);
             ASSERT_NEAR(host.GetParameter(tone), 100.0f / 127.0f, 1e-6);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_TRUE(xj3test::WaitUntil("the host's copy holds the plug-in's values", [&] {
            project.Tick();
            return project.InStep();
        }, idle_, std::chrono::milliseconds(5000)));

        xj3test::Instrument reopened;
        ASSERT_TRUE(reopened.Open(44100.0, 512)) << reopened.Host().Error();
        xj3test::ProjectHost again(reopened.Host());
        again.Open(project.Save());
        for (int i = 0; i < host.ParameterCount(); ++i)
            EXPECT_EQ(reopened.Host().GetParameter(i), host.GetParameter(i)) << host.ParameterName(i);
        const std::vector<char> state = reopened.Host().GetChunk();
        EXPECT_EQ(ParameterPart(std::string(state.begin(), state.end())), State());
        EXPECT_EQ(State().rfind("velmora_xj3_state 3\npreset Barking Reed\n", 0), 0u) << State();
        reopened.Host().Close();
    }
}

// The VST 2.4 plug-in while the editor's gesture on Volume is open (its knob
// held after a drag, which told the host each value by audioMasterAutomate):
// a state loaded (effSetChunk, Volume at -20 dB), then the host's
// setParameter of the value the drag told it last, as a host that sends its
// own value after a load does, then the knob let go. The VST 2.4 plug-in
// keeps no rule on answers (a learned move tells its host nothing, so no
// answer of the host's can come back): the load tells the host nothing, the
// host's value is applied over the state's as any value of the host's, and
// the knob let go ends the gesture with audioMasterEndEdit alone.
TEST_F(PresetEditor, TheHostsValueAfterAStateLoadedInTheEditorsGestureIsApplied) {
    xj3host::PluginHost& host = piano_.Host();
    const int volume = host.FindParameter("Volume");
    ASSERT_GE(volume, 0);
    std::mutex mutex;
    std::string heard;  // the plug-in's calls about Volume
    host.SetCallListener([&](vst2::VstInt32 opcode, vst2::VstInt32 index, float opt) {
        if (index != volume) return;
        std::lock_guard<std::mutex> hold(mutex);
        if (opcode == vst2::audioMasterAutomate) heard += "automate " + std::to_string(opt) + "; ";
        if (opcode == vst2::audioMasterBeginEdit) heard += "begin; ";
        if (opcode == vst2::audioMasterEndEdit) heard += "end; ";
    });
    auto take = [&] {
        std::lock_guard<std::mutex> hold(mutex);
        return std::exchange(heard, std::string());
    };
    auto idleAWhile = [&] {
        for (int i = 0; i < 10; ++i) idle_();
    };
    const float before = host.GetParameter(volume);
    window_->MoveTo(563, 476);
    window_->Button(1, true);
    for (int y = 474; y >= 428; y -= 4) window_->MoveTo(563, y);
    // Until the drag's moves have all arrived: Volume moved, and still
    // through ten of the host's idles.
    float edited = before;
    ASSERT_TRUE(xj3test::WaitUntil("the drag moves Volume to its end", [&] {
        edited = host.GetParameter(volume);
        idleAWhile();
        return edited > before + 0.1f && host.GetParameter(volume) == edited;
    }, idle_));
    const std::string drag = take();
    ASSERT_EQ(drag.rfind("begin; automate ", 0), 0u) << drag;
    ASSERT_NE(drag.find("automate " + std::to_string(edited) + "; "), std::string::npos) << drag;
    ASSERT_EQ(drag.find("end;"), std::string::npos) << "the gesture ended before the load: " << drag;

    const std::vector<char> chunk = host.GetChunk();
    std::string state(chunk.begin(), chunk.end());
    const size_t at = state.find("\nvolume ") + 8;
    state.replace(at, state.find('\n', at) - at, "-20");
    ASSERT_TRUE(host.SetChunk(std::vector<char>(state.begin(), state.end())));
    idleAWhile();
    const float loaded = host.GetParameter(volume);
    EXPECT_NE(loaded, edited) << "the state left Volume where the drag put it";
    EXPECT_EQ(take(), "") << "the load told the host a value";

    host.SetParameter(volume, edited);
    idleAWhile();
    EXPECT_EQ(host.GetParameter(volume), edited) << "the host's value was not applied";
    window_->Button(1, false);
    idleAWhile();
    EXPECT_EQ(take(), "end; ") << "the knob let go told the host more than the gesture's end";
    std::printf("[ figures  ] VST 2.4, the editor's gesture open: Volume %.4f by the drag, %.4f by the state, "
                "%.4f after the host's setParameter\n",
                edited, loaded, host.GetParameter(volume));
    host.SetCallListener(nullptr);
}

// Whether the row about `row` (a point of Row()) shows the browser's tick: a
// mark in the row's gutter, left of its name, on the row's background.
bool Ticked(const juce::Image& shot, juce::Point<int> row) {
    const juce::Colour background = shot.getPixelAt(kTree.x + 1, row.y);
    for (int y = row.y - 7; y <= row.y + 7; ++y)
        for (int x = kTree.x + 2; x < kTree.x + 24; ++x)
            if (!Near(shot.getPixelAt(x, y), background, 40)) return true;
    return false;
}

// A state that names a preset (a reopened project, the standalone's next
// start) ticks that preset in the browser while the instrument has its sound,
// also with the values a host set back in its own precision; an edited
// sound ticks none, and the preset last clicked in the browser is not ticked
// once a state names another.
TEST_F(PresetEditor, TheBrowserTicksThePresetALoadedStateNamesWhileItsSoundIsUnedited) {
    const auto groups = FactoryGroups();
    ASSERT_EQ(groups[1].second[0].stem(), "Barking Reed");
    ASSERT_EQ(groups[1].second[1].stem(), "Bright Reed");
    xj3host::PluginHost& host = piano_.Host();
    // The preset's text as a state that names it.
    const auto named = [](const fs::path& preset, const std::string& from, const std::string& to) {
        std::string text = Read(preset);
        text.replace(0, text.find('\n'), "velmora_xj3_state 3\npreset " + preset.stem().string());
        if (!from.empty()) text.replace(text.find(from), from.size(), to);
        return text;
    };
    const auto hostSetsItsCopyBack = [&] {
        for (int i = 0; i < host.ParameterCount(); ++i) host.SetParameter(i, host.GetParameter(i));
    };
    // PRESETS again closes the browser.
    const auto closeBrowser = [&] {
        Click(kPresetsButton);
        return xj3test::WaitUntil("the browser closes", [&] {
            const juce::Image browser = window_->Grab().getClippedImage(kBrowser);
            return !(Near(browser.getPixelAt(200, 400), juce::Colour(0x14, 0x13, 0x15), 4) &&
                     Near(browser.getPixelAt(4, 200), juce::Colour(0x1B, 0x19, 0x17), 4));
        }, idle_);
    };
    const std::string barking = named(groups[1].second[0], "", "");
    const std::optional<size_t> none;
    const struct Case {
        const char* what;
        std::string state;
        std::function<void()> after;  // what the host or the user does next
        std::optional<size_t> ticked;  // the row of the Reed group, or none
    } cases[] = {
        {"Barking Reed as saved", barking, [] {}, 0},
        {"Barking Reed, its values set again by the host", barking, hostSetsItsCopyBack, 0},
        {"Barking Reed with Bell edited", named(groups[1].second[0], "\nbell 1\n", "\nbell 0.5\n"), [] {}, none},
        {"Bright Reed clicked in the browser, then a state of Barking Reed", barking,
         [&] {
             ASSERT_TRUE(OpenBrowser());
             ASSERT_TRUE(LoadByClick(Row(groups, 1, 1), groups[1].second[1]));
             ASSERT_TRUE(closeBrowser());
             ASSERT_TRUE(host.SetChunk(std::vector<char>(barking.begin(), barking.end())));
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(host.SetChunk(std::vector<char>(c.state.begin(), c.state.end())));
        c.after();
        ASSERT_TRUE(OpenBrowser());
        // Once the names are drawn (light text on the rows), the ticks are.
        juce::Image shot;
        ASSERT_TRUE(xj3test::WaitUntil("the browser lists the presets", [&] {
            shot = window_->Grab();
            const juce::Point<int> last = Row(groups, 1, groups[1].second.size() - 1);
            for (int x = kTree.x + 26; x < kTree.x + 80; ++x)
                if (shot.getPixelAt(x, last.y).getBrightness() > 0.5f) return true;
            return false;
        }, idle_));
        for (size_t g = 0; g < groups.size(); ++g)
            for (size_t k = 0; k < groups[g].second.size(); ++k)
                EXPECT_EQ(Ticked(shot, Row(groups, g, k)), g == 1 && c.ticked == k) << groups[g].second[k].stem();
        if (testing::Test::HasFailure()) SavePng(shot, "preset_browser_ticks");
        ASSERT_TRUE(closeBrowser());
    }
}

// REC, a chord and STOP: the take's waveform (light bars on both rows of the
// take view, more where the chord sounds) and its file name are shown.
TEST_F(PresetEditor, AfterStopTheTakeShowsItsWaveformAndName) {
    piano_.Render({}, 0.2);  // the audio runs: REC records
    const juce::Point<int> rec(549, 32);
    Click(rec);
    const fs::path folder = home_ / "Music" / "Velmora XJ-3 Recordings";
    // The take starts once the editor's click is handled.
    // The button's outline turns red while it records.
    juce::Image recording;
    const auto started = xj3test::WaitUntil("REC starts a take", [&] {
        const juce::Image shot = recording = window_->Grab();
        for (int y = 25; y < 42; ++y)
            for (int x = 512; x <= 516; ++x) {
                const juce::Colour c = shot.getPixelAt(x, y);
                if (c.getRed() - c.getGreen() > 60) return true;
            }
        return false;
    }, idle_);
    if (!started) SavePng(recording, "take_view_not_recording");
    ASSERT_TRUE(started);
    std::vector<xj3test::Event> chord;
    for (int key : {48, 55, 60, 64, 67}) {
        for (const auto& e : xj3test::Note(key, 110, 0.1, 2.0)) chord.push_back(e);
    }
    piano_.Render(chord, 3.0);
    Click(rec);
    // The take view: two rows of bars, light grey where the take sounded.
    const juce::Rectangle<int> rows[] = {{24, 428, 852, 60}, {24, 492, 852, 60}};
    auto lit = [&](const juce::Image& shot, const juce::Rectangle<int>& r) {
        int n = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                if (Near(shot.getPixelAt(x, y), juce::Colour(0xDB, 0xDD, 0xDE), 10)) ++n;
        return n;
    };
    juce::Image shot;
    ASSERT_TRUE(xj3test::WaitUntil("the take view shows the waveform", [&] {
        shot = window_->Grab();
        return lit(shot, rows[0]) > 400 && lit(shot, rows[1]) > 400;
    }, idle_));
    SavePng(shot, "take_view");
    // The saved file, and its name in the view's title line: light text over
    // a span as wide as the name.
    std::string file;
    for (const auto& f : fs::directory_iterator(folder)) file = f.path().filename().string();
    ASSERT_FALSE(file.empty()) << "no take in " << folder;
    int left = kWidth, right = 0;
    for (int y = 400; y < 424; ++y)
        for (int x = 20; x < 860; ++x)
            if (shot.getPixelAt(x, y).getBrightness() > 0.7f) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    EXPECT_LT(left, 40);
    EXPECT_GT(right - left, static_cast<int>(file.size()) * 5) << file;
    // Its close box takes it away.
    Click({870, 411});
    EXPECT_TRUE(xj3test::WaitUntil("the take view closes", [&] {
        return lit(window_->Grab(), rows[0]) < 20;
    }, idle_));
}

// The browser's tree goes with the editor: an instance closed with its
// browser open leaves nothing behind that keeps the next instance's editor
// in the same program from taking clicks (the tree once outlived the
// interface that made it, and later editors took none).
TEST(PresetBrowserLifetime, AnEditorOpenedAfterAnotherInstancesBrowserTakesClicks) {
    if (!QvnGUIHaveDisplay()) GTEST_SKIP() << "no display";
    InstallXErrorReporter();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        xj3host::PluginHost host;
        ASSERT_TRUE(host.Load(XJ3_VST)) << host.Error();
        ASSERT_TRUE(host.Start(44100.0, 512));
        auto idle = [&host] {
            host.Dispatch(vst2::effEditIdle);
            xj3test::Nap();
        };
        TestWindow window(kWidth, kHeight);
        ASSERT_EQ(host.Dispatch(vst2::effEditOpen, 0, 0, window.Handle()), 1);
        ASSERT_TRUE(WaitUntilEditorPainted(window, idle));
        // A click on "Reed" switches the model.
        const int model = host.FindParameter("Model");
        window.MoveTo(80, 185);
        window.Button(1, true);
        window.Button(1, false);
        EXPECT_TRUE(xj3test::WaitUntil("the click on \"Reed\" switches the model",
                                       [&] { return host.GetParameter(model) == 1.0f; }, idle));
        if (round == 0) {
            // The browser opens, and stays open as the instance closes.
            window.MoveTo(kPresetsButton.x, kPresetsButton.y);
            window.Button(1, true);
            window.Button(1, false);
            ASSERT_TRUE(xj3test::WaitUntil("the browser shows its list", [&] {
                return Near(window.Grab().getPixelAt(kBrowser.getX() + 200, kBrowser.getY() + 400),
                            juce::Colour(0x14, 0x13, 0x15), 4);
            }, idle));
        }
        host.Dispatch(vst2::effEditClose);
        host.Close();
    }
}
