// The built plug-in's editor over a broken installation: whatever its scripts
// can still draw, a strip over its top says in words what is wrong, as a DAW
// user sees it (messages on stderr never reach them).
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui_test_support.h"
#include "juce_gui/gui_root.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "tools/host/plugin_host.h"

using namespace guitest;
namespace fs = std::filesystem;

namespace {

// The notice strip's colour.
const juce::Colour kNotice(0x70, 0x10, 0x10);

// A copy of the built library beside a copy of its scripts.
struct Installation {
    Installation() {
        fs::copy_file(XJ3_VST, library);
        fs::copy(fs::path(XJ3_VST).parent_path() / "velmora_xj3_vst Data", data, fs::copy_options::recursive);
    }
    xj3test::TempFolder dir;
    const fs::path library = dir / "velmora_xj3_vst.so";
    const fs::path data = dir / "velmora_xj3_vst Data";
};

// A host of the library of an installation: loaded and started (what a
// broken one says on stderr kept from the test's output), its editor opened
// in a window of the size the editor asks for, and closed at the end.
struct EditorHost {
    explicit EditorHost(const Installation& install) {
        testing::internal::CaptureStderr();
        loaded = host.Load(install.library.string()) && host.Start(44100.0, 512);
        testing::internal::GetCapturedStderr();
    }
    ~EditorHost() {
        if (window) host.Dispatch(vst2::effEditClose);
    }
    // A project's state handed over: whether the plug-in loaded it.
    bool SetState(const std::string& state) {
        testing::internal::CaptureStderr();
        const bool set = host.SetChunk(std::vector<char>(state.begin(), state.end()));
        testing::internal::GetCapturedStderr();
        return set;
    }
    testing::AssertionResult OpenEditor() {
        vst2::ERect* rect = nullptr;
        if (host.Dispatch(vst2::effEditGetRect, 0, 0, &rect) != 1 || !rect)
            return testing::AssertionFailure() << "the editor gives no size";
        width = rect->right - rect->left;
        height = rect->bottom - rect->top;
        window = std::make_unique<TestWindow>(width, height);
        if (host.Dispatch(vst2::effEditOpen, 0, 0, window->Handle()) != 1)
            return testing::AssertionFailure() << "the editor does not open";
        return testing::AssertionSuccess();
    }
    // The host's idle call of the editor, between two looks at the screen.
    void Idle() {
        host.Dispatch(vst2::effEditIdle);
        xj3test::Nap();
    }

    xj3host::PluginHost host;
    bool loaded = false;
    int width = 0, height = 0;
    std::unique_ptr<TestWindow> window;
};

// The strip as drawn here with `text` by the same component in an editor of
// width x height: from its start, or scrolled to its end.
juce::Image NoticeDrawn(const std::string& text, int width, int height, bool atEnd = false) {
    QvnGUIImp::NoticeComponent notice;
    notice.SetText(text, width, height);
    if (atEnd) notice.View().setViewPosition(0, notice.View().getViewedComponent()->getHeight());
    return Snapshot(notice);
}

// How far the strip on screen is from the strip drawn here: the share of
// the text's pixels (light in either) that differ. Near 0 when the plug-in
// shows those words, far from it for other words.
double NoticeDifference(const juce::Image& shot, const juce::Image& drawn, int width) {
    int ink = 0, differ = 0;
    for (int y = 0; y < drawn.getHeight() && y < shot.getHeight(); ++y)
        for (int x = 0; x < width; ++x) {
            const juce::Colour a = shot.getPixelAt(x, y), b = drawn.getPixelAt(x, y);
            if (a.getBrightness() < 0.5f && b.getBrightness() < 0.5f) continue;
            ++ink;
            if (!Near(a, b, 64)) ++differ;
        }
    return ink > 0 ? static_cast<double>(differ) / ink : 1.0;
}
double NoticeDifference(const juce::Image& shot, const std::string& text, int width, int height) {
    return NoticeDifference(shot, NoticeDrawn(text, width, height), width);
}

class EditorNotice : public testing::Test {
protected:
    void SetUp() override {
        if (!QvnGUIHaveDisplay()) GTEST_SKIP() << "no display";
        InstallXErrorReporter();
        unsetenv("QVN_LOAD_FROM_BUILD_DIRECTORY");
    }
    // The strips drawn here are components of this process: JUCE runs for
    // them, and ends with the test.
    juce::ScopedJuceInitialiser_GUI juce_;
};

}  // namespace

TEST_F(EditorNotice, ABrokenInstallationIsToldInWordsOverTheEditor) {
    // The strip drawn here to compare with runs this side's interface machinery.
    juce::MessageManager::getInstance();
    struct Case {
        const char* name;
        const char* missing;
        const char* words;  // the notice
    } cases[] = {
        // The editor's scripts still run.
        {"notice_graph_missing", "synth/velmora_xj3_graph.lua",
         "This instrument is not installed completely and may not play: the graph script velmora_xj3_graph could "
         "not be loaded (module 'velmora_xj3_graph' not found). Installing it again should mend it."},
        // No script runs at all.
        {"notice_support_missing", "support.lua",
         "This instrument is not installed completely and may not play: its scripts' support.lua could not be "
         "loaded. Installing it again should mend it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation install;
        fs::remove(install.data / c.missing);
        EditorHost editor(install);
        ASSERT_TRUE(editor.loaded) << editor.host.Error();
        ASSERT_TRUE(editor.OpenEditor());
        const int width = editor.width, height = editor.height;
        TestWindow& window = *editor.window;
        auto idle = [&editor] { editor.Idle(); };
        // The strip is drawn across the top, with light text on it.
        const bool shown = xj3test::WaitUntil(
            "the notice strip is drawn", [&] { return Near(window.Grab().getPixelAt(3, 3), kNotice, 6); }, idle);
        const juce::Image shot = window.Grab();
        SavePng(shot, c.name);
        ASSERT_TRUE(shown) << Describe(shot.getPixelAt(3, 3));
        int light = 0, strip = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < std::min(width, 400); ++x) {
                const juce::Colour p = shot.getPixelAt(x, y);
                if (Near(p, kNotice, 6)) ++strip;
                if (p.getBrightness() > 0.8f) ++light;
            }
        EXPECT_GT(strip, std::min(width, 400) * 40 / 2);
        EXPECT_GT(light, 40) << "no text on the strip";
        // The words: the strip shows this case's problem, and not the other
        // case's.
        EXPECT_LT(NoticeDifference(shot, c.words, width, height), 0.05) << c.words;
        for (const Case& other : cases) {
            if (&other != &c) {
                EXPECT_GT(NoticeDifference(shot, other.words, width, height), 0.2) << other.words;
            }
        }
        // Below the strip the editor is left as its scripts draw it.
        EXPECT_FALSE(Near(shot.getPixelAt(width / 2, height - 3), kNotice, 6));
    }
}

TEST_F(EditorNotice, AnIntactInstallationShowsNoNotice) {
    Installation install;
    EditorHost editor(install);
    ASSERT_TRUE(editor.loaded) << editor.host.Error();
    ASSERT_TRUE(editor.OpenEditor());
    // The title bar's own colour where a notice would be.
    ASSERT_TRUE(WaitUntilEditorPainted(*editor.window, [&editor] { editor.Idle(); }));
    EXPECT_FALSE(Near(editor.window->Grab().getPixelAt(3, 3), kNotice, 6));
}

namespace {

// The notice of a library whose data folder is missing, as MusE makes it: it
// restores the project's state at once, which is kept as it came.
const std::string kNoDataWords =
    "This instrument is not installed completely and may not play: its scripts' support.lua could not be loaded. "
    "Installing it again should mend it.\nThe state saved with the project could not be loaded (the instrument is "
    "not installed completely). It is kept as it was and saved back unchanged with the project, until a state that "
    "loads replaces it.";

}  // namespace

// Whatever the window's size, every line of the notice lies inside it: wrapped
// at its width, as tall as the lines need up to the window's height, and
// beyond that filling the window, scrolling to its last line.
TEST_F(EditorNotice, EveryLineOfTheNoticeLiesInsideTheWindowOrScrollsIntoIt) {
    const std::string shortWords = "A script ran too long and was stopped: callbacks.idle.";
    const struct Case {
        const char* name;
        const std::string& words;
        int width, height;
        bool scrolls;
    } cases[] = {
        {"short, in a full editor", shortWords, 900, 500, false},
        {"two paragraphs in a full editor", kNoDataWords, 900, 500, false},
        {"two paragraphs in MusE's 200 x 200", kNoDataWords, 200, 200, true},
        {"short, in a low window", shortWords, 200, 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvnGUIImp::NoticeComponent notice;
        notice.SetText(c.words, c.width, c.height);
        ASSERT_TRUE(notice.isVisible());
        EXPECT_TRUE(juce::Rectangle<int>(c.width, c.height).contains(notice.getBounds()))
            << notice.getBounds().toString();
        juce::Viewport& view = notice.View();
        EXPECT_EQ(view.isVerticalScrollBarShown(), c.scrolls);
        // Scrolled to its end, the view shows the content's last rows.
        const juce::Component* content = view.getViewedComponent();
        ASSERT_NE(content, nullptr);
        view.setViewPosition(0, content->getHeight());
        EXPECT_EQ(view.getViewPositionY() + view.getViewHeight(), content->getHeight());
        EXPECT_EQ(view.getViewHeight(), notice.getHeight());
        // Every line, where the content draws it, lies inside the content,
        // the strip's margin away from its edges and from the scroll bar.
        const juce::TextLayout& layout = notice.Layout();
        ASSERT_GT(layout.getNumLines(), 0);
        constexpr float margin = QvnGUIImp::NoticeComponent::kMargin;
        const auto shown = juce::Rectangle<float>(static_cast<float>(view.getMaximumVisibleWidth()),
                                                  static_cast<float>(content->getHeight()))
                               .reduced(margin);
        for (int i = 0; i < layout.getNumLines(); ++i) {
            const auto line = layout.getLine(i).getLineBounds().translated(margin, margin);
            EXPECT_TRUE(shown.contains(line)) << "line " << i << " at " << line.toString() << " outside "
                                              << shown.toString();
        }
        // A strip that holds its words lets clicks through to the editor; one
        // that scrolls takes them for its bar and the wheel.
        bool self = false, children = false;
        notice.getInterceptsMouseClicks(self, children);
        EXPECT_EQ(self, c.scrolls);
    }
}

// The built plug-in without its data folder asks for a 200 x 200 window, as
// MusE gives it: the strip fills it, and the wheel scrolls it to its last line.
TEST_F(EditorNotice, AnEditorWithoutItsDataScrollsItsNoticeToTheLastLine) {
    juce::MessageManager::getInstance();
    Installation install;
    fs::remove_all(install.data);
    EditorHost editor(install);
    ASSERT_TRUE(editor.loaded) << editor.host.Error();
    EXPECT_FALSE(editor.SetState("a project's state")) << "kept as it came, not loaded";
    ASSERT_TRUE(editor.OpenEditor());
    const int width = editor.width, height = editor.height;
    EXPECT_EQ(width, 200);
    EXPECT_EQ(height, 200);
    TestWindow& window = *editor.window;
    auto idle = [&editor] { editor.Idle(); };
    const juce::Image start = NoticeDrawn(kNoDataWords, width, height);
    const juce::Image end = NoticeDrawn(kNoDataWords, width, height, true);
    ASSERT_GT(NoticeDifference(start, end, width), 0.2) << "the end looks like the start";
    const bool shown = xj3test::WaitUntil(
        "the notice is drawn from its start",
        [&] { return NoticeDifference(window.Grab(), start, width) < 0.05; }, idle);
    const juce::Image startShot = window.Grab();
    SavePng(startShot, "notice_no_data_start");
    ASSERT_TRUE(shown);
    // The bar at its right edge tells that there is more.
    const juce::Colour bar = startShot.getPixelAt(width - 4, height / 2);
    EXPECT_GT(bar.getBrightness(), kNotice.getBrightness() + 0.2f) << Describe(bar);
    window.MoveTo(width / 2, height / 2);
    const bool scrolled = xj3test::WaitUntil(
        "the wheel scrolls the notice to its end", [&] { return NoticeDifference(window.Grab(), end, width) < 0.05; },
        [&] {
            window.Wheel(false);
            idle();
        });
    SavePng(window.Grab(), "notice_no_data_end");
    EXPECT_TRUE(scrolled);
}
