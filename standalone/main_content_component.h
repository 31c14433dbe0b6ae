#pragma once
// The standalone program's window content: it hosts the instrument's own
// VST 2.4 plug-in object in this process (through VSTPluginMain with
// standaloneAudioMaster), opens its editor in the window, and drives it from
// the audio device callback and the MIDI inputs. Device choices and the
// settings file belong to qvn::AudioMidiSetup; the scripts reach this
// component through the qvn::StandaloneInterface record.
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "juce_gui/standalone_interface.h"
#include "platform/vst2/aeffect.h"
#include "standalone/audio_midi_setup.h"
#include "standalone/notice_strip.h"
#include "standalone/standalone_lua.h"
#include "standalone/standalone_midi_ring.h"
#include "standalone/window_event_pump.h"

namespace qvn::vst {

// What the hosting component answers to its plug-in before the standard
// answers of standaloneAudioMaster; 0 lets those through.
class AudioMasterListener {
public:
    virtual vst2::VstIntPtr audioMasterCallback(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                                vst2::VstIntPtr value, void* ptr, float opt) = 0;

protected:
    ~AudioMasterListener() = default;
};

}  // namespace qvn::vst

// The audioMaster callback of the hosted plug-in: the listener kept in the
// effect's resvd1 first, then version 2400, the product string
// "QVN Universal Host" (by which the plug-in knows it runs in the standalone
// program), and 0 for everything else. Callable from any thread.
vst2::VstIntPtr standaloneAudioMaster(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                      vst2::VstIntPtr value, void* ptr, float opt);

// The look of the bar's Setup button.
class ButtonStyle : public juce::LookAndFeel_V4 {
public:
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                              bool mouseOver, bool pressed) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool mouseOver, bool pressed) override;
};

class MainContentComponent : public juce::MidiInputCallback,
                             public juce::AudioAppComponent,
                             public juce::Button::Listener,
                             public juce::Timer,
                             public qvn::vst::AudioMasterListener,
                             public qvn::StandaloneInterface::Standalone,
                             public juce::ChangeListener {
public:
    static constexpr int kMaxEvents = 10000;

    MainContentComponent();
    ~MainContentComponent() override;

    // Calls VSTPluginMain with standaloneAudioMaster, keeps the listener in
    // the effect's resvd1 and opens the plug-in.
    static vst2::AEffect* openPlugin(qvn::vst::AudioMasterListener* listener);
    // Opens the plug-in and its editor (sizing this component to it), then
    // the default audio device, and starts the 200 ms timer.
    void initialisePlugin();

    vst2::VstIntPtr audioMasterCallback(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                        vst2::VstIntPtr value, void* ptr, float opt) override;
    void showSetupMenu(lua_State* caller) override;
    void declareExtraLua(lua_State* L) override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void buttonClicked(juce::Button* button) override;
    void timerCallback() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // ---- audio and MIDI path
    void prepareToPlay(int expectedBlockSize, double sampleRate) override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;
    void releaseResources() override;
    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;

    vst2::AEffect* Effect() const { return effect; }
    qvn::AudioMidiSetup& Setup() { return audioMidiSetup; }
    qvn::StandaloneMidiRing& MidiRing() { return midiRing; }
    qvn::StandaloneUpdateCallback& UpdateCallback() { return updateCallback; }
    // The processing-load display of the bar; exposed for tests.
    void ShowCpuLoad(double load);
    const juce::Label& CpuLabel() const { return cpuLabel; }
    const juce::TextButton& SetupButton() const { return setupButton; }
    int BottomBarHeight() const { return bottomBarHeight; }
    // Where the editor lies in this component; the notices lie under it.
    juce::Rectangle<int> EditorArea() const { return {0, 0, editorWidth, editorHeight}; }
    qvn::NoticeStrip& Notices() { return notices; }

private:
    vst2::AEffect* effect = nullptr;
    std::unique_ptr<char[]> midiEventsBlock;
    vst2::VstEvents* midiEvents = nullptr;
    std::vector<vst2::VstMidiEvent> midiEventRecords;
    qvn::StandaloneMidiRing midiRing;
    ButtonStyle buttonStyle;
    juce::TextButton setupButton{"Setup"};
    juce::Label cpuLabel;
    bool cpuLabelIsRed = false;
    qvn::AudioMidiSetup audioMidiSetup;
    bool repaintPending = true;
    bool showBottomBar = false;
    int32_t bottomBarHeight = 0;
    qvn::StandaloneUpdateCallback updateCallback;
    qvn::NoticeStrip notices;
    int editorWidth = 200;
    int editorHeight = 200;
    int noticeHeight = 0;
    // The window-system events Xlib has read reach the program's windows
    // also while nothing else stirs (a close request while the setup panel
    // is open).
    qvn::WindowEventPump windowEvents;

    // Sizes this component (and so the window) to the editor, the notices
    // under it and the bar.
    void FitToEditor(int width, int height);
    // What keeps the instrument from sounding or hearing a keyboard, told in
    // the notices while it holds.
    void UpdateNotices();
};
