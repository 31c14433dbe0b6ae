// The built plug-in's editor over a broken installation: whatever its scripts
// can still draw, a strip over its top says in words what is wrong, as a DAW
// user sees it (messages on stderr never reach them).
#include <cstdlib>
#include <filesystem>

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

// How far the strip on screen is from the strip drawn here with `text` by
// the same component at the same width: the share of the text's pixels
// (light in either) that differ. Near 0 when the plug-in shows those words,
// far from it for other words.
double NoticeDifference(const juce::Image& shot, const std::string& text, int width) {
    QvnGUIImp::NoticeComponent notice;
    notice.SetText(text, width);
    const juce::Image drawn = Snapshot(notice);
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
        testing::internal::CaptureStderr();
        xj3host::PluginHost host;
        const bool loaded = host.Load(install.library.string()) && host.Start(44100.0, 512);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(loaded) << host.Error();
        auto idle = [&host] {
            host.Dispatch(vst2::effEditIdle);
            xj3test::Nap();
        };
        vst2::ERect* rect = nullptr;
        ASSERT_EQ(host.Dispatch(vst2::effEditGetRect, 0, 0, &rect), 1);
        const int width = rect->right - rect->left, height = rect->bottom - rect->top;
        TestWindow window(width, height);
        ASSERT_EQ(host.Dispatch(vst2::effEditOpen, 0, 0, window.Handle()), 1);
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
        EXPECT_LT(NoticeDifference(shot, c.words, width), 0.05) << c.words;
        for (const Case& other : cases) {
            if (&other != &c) {
                EXPECT_GT(NoticeDifference(shot, other.words, width), 0.2) << other.words;
            }
        }
        // Below the strip the editor is left as its scripts draw it.
        EXPECT_FALSE(Near(shot.getPixelAt(width / 2, height - 3), kNotice, 6));
        host.Dispatch(vst2::effEditClose);
    }
}

TEST_F(EditorNotice, AnIntactInstallationShowsNoNotice) {
    Installation install;
    xj3host::PluginHost host;
    ASSERT_TRUE(host.Load(install.library.string()) && host.Start(44100.0, 512)) << host.Error();
    auto idle = [&host] {
        host.Dispatch(vst2::effEditIdle);
        xj3test::Nap();
    };
    vst2::ERect* rect = nullptr;
    ASSERT_EQ(host.Dispatch(vst2::effEditGetRect, 0, 0, &rect), 1);
    TestWindow window(rect->right - rect->left, rect->bottom - rect->top);
    ASSERT_EQ(host.Dispatch(vst2::effEditOpen, 0, 0, window.Handle()), 1);
    // The title bar's own colour where a notice would be.
    ASSERT_TRUE(WaitUntilEditorPainted(window, idle));
    EXPECT_FALSE(Near(window.Grab().getPixelAt(3, 3), kNotice, 6));
    host.Dispatch(vst2::effEditClose);
}
