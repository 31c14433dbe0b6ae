// The VST 3 bundle in JUCE's own VST 3 hosting, as a JUCE-based host loads
// it: the built bundle with the real engine (listed, created, played, its
// parameters and state), a bundle with the recording engine (what JUCE's
// MIDI becomes), and the editor opened in a host window on an X display.
#include <cmath>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/support/juce_wait.h"
#include "tests/wrappers/vst3_test_support.h"
#include "tools/host/plugin_host.h"
// Xlib last: its macros (None, Bool, Status) clash with the headers above.
#include "tests/support/xvfb.h"

using namespace xj3test;

namespace {

class JuceVst3Host : public ::testing::Test {
protected:
    std::unique_ptr<juce::AudioPluginInstance> Create(const std::string& bundlePath) {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile(types, juce::String(bundlePath));
        if (types.size() != 1) {
            ADD_FAILURE() << "JUCE lists " << types.size() << " plug-ins in " << bundlePath;
            return nullptr;
        }
        description = *types[0];
        juce::String error;
        auto instance = format.createInstanceFromDescription(description, 44100.0, 512, error);
        EXPECT_TRUE(instance) << error;
        return instance;
    }
    // The component state inside JUCE's saved state: the recording engine's record.
    static std::string ComponentState(juce::AudioPluginInstance& instance) {
        juce::MemoryBlock state;
        instance.getStateInformation(state);
        auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
        if (!xml || !xml->getChildByName("IComponent")) return {};
        juce::MemoryBlock component;
        component.fromBase64Encoding(xml->getChildByName("IComponent")->getAllSubText());
        return component.toString().toStdString();
    }

    // Before JUCE: its windowing reads the display when it starts.
    bool display_ = EnsureDisplay();
    juce::ScopedJuceInitialiser_GUI juce_;
    TempFolder temp;
    ScopedEnv tmpdir{"TMPDIR", ProcessTemporaryDirectory()};
    juce::VST3PluginFormat format;
    juce::PluginDescription description;
};

TEST_F(JuceVst3Host, ListsCreatesAndPlaysTheInstrumentWithEveryParameter) {
    auto instance = Create(BuiltBundle());
    ASSERT_TRUE(instance);
    EXPECT_EQ(description.name, "Velmora XJ-3");
    EXPECT_EQ(description.manufacturerName, "Quorvane");
    EXPECT_TRUE(description.isInstrument);
    EXPECT_EQ(description.numInputChannels, 0);
    EXPECT_EQ(description.numOutputChannels, 2);

    // The engine as a VST 2.4 host sees it, for its parameter list.
    xj3host::PluginHost vst2;
    ASSERT_TRUE(vst2.Load(BuiltBundle() + "/Contents/Resources/" + kEngineName)) << vst2.Error();
    const int n = vst2.ParameterCount();
    ASSERT_GT(n, 0);
    const auto& parameters = instance->getParameters();
    ASSERT_EQ(parameters.size(), n + 2081);
    for (int i = 0; i < n; ++i) EXPECT_EQ(parameters[i]->getName(64).toStdString(), vst2.ParameterName(i));
    EXPECT_EQ(parameters[n]->getName(64), "Internal MIDI");
    EXPECT_EQ(parameters[n + 2080]->getName(64), "ProgramChange");
    vst2.Close();

    instance->prepareToPlay(44100.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    float peak = 0.0f;
    bool finite = true;
    for (int block = 0; block < 40; ++block) {
        juce::MidiBuffer midi;
        if (block == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
        if (block == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 64, 0.6f), 100);
        buffer.clear();
        instance->processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i) {
                const float v = buffer.getSample(ch, i);
                finite = finite && std::isfinite(v);
                peak = std::max(peak, std::abs(v));
            }
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(peak, 0.01f) << "the notes sound";
    instance->releaseResources();

    // State: a changed parameter survives in a second instance.
    parameters[2]->setValueNotifyingHost(0.3f);
    const float changed = parameters[2]->getValue();
    juce::MemoryBlock state;
    instance->getStateInformation(state);
    auto second = format.createInstanceFromDescription(description, 44100.0, 512);
    ASSERT_TRUE(second);
    EXPECT_NE(second->getParameters()[2]->getValue(), changed);
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_NEAR(second->getParameters()[2]->getValue(), changed, 1e-4);
    // The engine's parameter values come back as saved (its graph body follows them).
    const auto header = [](const std::string& state) { return state.substr(0, state.find("\ngraph ")); };
    EXPECT_EQ(header(ComponentState(*second)), header(ComponentState(*instance)));
}

TEST_F(JuceVst3Host, NotesPitchBendAndProgramChangesReachTheEngineAsMidi) {
    const std::string bundle = MakeBundle(temp.path, XJ3_RECORDING_ENGINE);
    auto instance = Create(bundle);
    ASSERT_TRUE(instance);
    const int n = 3;  // the recording engine's parameters
    ASSERT_EQ(instance->getParameters().size(), n + 2081);
    instance->prepareToPlay(44100.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(127)), 1);
    midi.addEvent(juce::MidiMessage::noteOn(1, 62, static_cast<juce::uint8>(64)), 2);
    midi.addEvent(juce::MidiMessage::pitchWheel(1, 16383), 3);
    midi.addEvent(juce::MidiMessage::pitchWheel(2, 8192), 4);
    instance->processBlock(buffer, midi);
    // The host's program change parameter: 5/128 is program 5.
    instance->getParameters()[n + 2080]->setValue(5.0f / 128.0f);
    juce::MidiBuffer none;
    instance->processBlock(buffer, none);

    const auto lines = RecordLines(ComponentState(*instance), "midi");
    std::vector<std::string> bytes;
    for (const auto& line : lines) bytes.push_back(line.substr(line.find(' ', 5) + 1, 8));
    // JUCE sends mapped controllers at the block's start, so they come first.
    EXPECT_EQ(bytes, (std::vector<std::string>{"E0 7F 7F", "E1 00 40", "90 3C 7F", "90 3E 40", "C0 05 00"}));
}

TEST_F(JuceVst3Host, EditorOpensInsideTheHostWindowSizedByTheEngine) {
    ASSERT_TRUE(display_) << "no X display and no Xvfb";
    const std::string bundle = MakeBundle(temp.path, XJ3_RECORDING_ENGINE);
    auto instance = Create(bundle);
    ASSERT_TRUE(instance);
    std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
    ASSERT_TRUE(editor);
    editor->addToDesktop(juce::ComponentPeer::windowIsTemporary);
    editor->setVisible(true);
    std::string record;
    EXPECT_TRUE(WaitForEvents("the engine's editor is sized 400 x 300 and ticked by the host's run loop", [&] {
        record = ComponentState(*instance);
        return !RecordLines(record, "editidle").empty() && editor->getWidth() == 400 && editor->getHeight() == 300;
    }));
    EXPECT_EQ(RecordLines(record, "editidle").size(), 1u);
    EXPECT_EQ(editor->getWidth(), 400);
    EXPECT_EQ(editor->getHeight(), 300);

    const auto opened = RecordLines(record, "editopen");
    ASSERT_EQ(opened.size(), 1u) << record;
    // The engine got a real X11 window of the host, and its own editor window is in it.
    const Window parent = std::stoul(opened[0].substr(9));
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Window root = 0, parentOfParent = 0, *children = nullptr;
    unsigned int count = 0;
    ASSERT_TRUE(XQueryTree(display, parent, &root, &parentOfParent, &children, &count));
    ASSERT_EQ(count, 1u);
    XWindowAttributes child{};
    ASSERT_TRUE(XGetWindowAttributes(display, children[0], &child));
    EXPECT_EQ(child.width, 400);
    EXPECT_EQ(child.height, 300);
    XFree(children);

    editor.reset();  // the host closes the editor: the engine's editor goes
    instance->editorBeingDeleted(nullptr);
    record = ComponentState(*instance);
    EXPECT_EQ(RecordLines(record, "editclose").size(), 1u) << record;
    XCloseDisplay(display);
}

TEST_F(JuceVst3Host, TheRealEngineEditorAttachesAndDetaches) {
    ASSERT_TRUE(display_) << "no X display and no Xvfb";
    auto instance = Create(BuiltBundle());
    ASSERT_TRUE(instance);
    xj3host::PluginHost vst2;
    ASSERT_TRUE(vst2.Load(BuiltBundle() + "/Contents/Resources/" + kEngineName)) << vst2.Error();
    vst2::ERect* rect = nullptr;
    vst2.Dispatch(vst2::effEditGetRect, 0, 0, &rect);
    ASSERT_NE(rect, nullptr);
    const int width = rect->right - rect->left, height = rect->bottom - rect->top;
    vst2.Close();
    std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
    ASSERT_TRUE(editor);
    editor->addToDesktop(juce::ComponentPeer::windowIsTemporary);
    editor->setVisible(true);
    EXPECT_TRUE(WaitForEvents("the editor takes the engine's size", [&] {
        return editor->getWidth() == std::max(10, width) && editor->getHeight() == std::max(10, height);
    })) << editor->getWidth() << " x " << editor->getHeight();
    editor.reset();
}

}  // namespace
