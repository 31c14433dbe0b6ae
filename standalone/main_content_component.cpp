/*
 * Runs the instrument as a plug-in inside the standalone window and connects it to audio, MIDI and
 * the setup panel. The constructor prepares the bar, the notices and the MIDI event records;
 * initialisePlugin then opens the plug-in, its editor and the audio device, in that order. MIDI
 * callbacks write into midiRing, and each audio block drains it into the prepared records just
 * before the plug-in renders. FitToEditor keeps the window's height equal to editor plus notices
 * plus bar. Teardown stops the MIDI inputs and the audio before it closes the plug-in.
 */
#include "standalone/main_content_component.h"

#include <cmath>
#include <cstring>

#include "juce_gui/lua_component.h"
#include "juce_gui/modal_windows.h"
#include "product_common/generic_vst_plugin.h"
#include "standalone/setup_menu.h"

namespace {

constexpr char kHostProductString[] = "QVN Universal Host";
const juce::Colour kBarText(200, 200, 200);

qvn::vst::AudioMasterListener* ListenerOf(vst2::AEffect* effect) {
    return effect ? reinterpret_cast<qvn::vst::AudioMasterListener*>(effect->resvd1) : nullptr;
}

}  // namespace

vst2::VstIntPtr standaloneAudioMaster(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index, vst2::VstIntPtr value, void* ptr,
                                float opt) {
    // A listener's answer counts only when it is not 0; otherwise the standard answers below are
    // tried. A null effect has no listener and goes straight to them.
    if (qvn::vst::AudioMasterListener* listener = ListenerOf(effect)) {
        if (const vst2::VstIntPtr answer = listener->audioMasterCallback(effect, opcode, index, value, ptr, opt)) return answer;
    }
    if (opcode == vst2::audioMasterVersion) return 2400;
    if (opcode == vst2::audioMasterGetProductString && ptr) {
        // sizeof counts the closing zero, so 19 bytes are written and the caller's buffer must
        // have room for them.
        std::memcpy(ptr, kHostProductString, sizeof kHostProductString);
        return 1;
    }
    return 0;
}

// ---- ButtonStyle ----------------------------------------------------------------------------------

void ButtonStyle::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                       bool mouseOver, bool pressed) {
    juce::Colour base = background.withMultipliedSaturation(button.hasKeyboardFocus(true) ? 1.3f : 0.9f)
                            .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f);
    if (pressed || mouseOver) base = base.contrasting(pressed ? 0.2f : 0.05f);
    g.setColour(base);
    // Inset by half a pixel on each side: a button 60 wide is filled from 0.5 to 59.5. The limit
    // of 0 keeps a button without size from giving a negative width.
    g.fillRect(0.5f, 0.5f, std::max(0.0f, static_cast<float>(button.getWidth()) - 1.0f),
               std::max(0.0f, static_cast<float>(button.getHeight()) - 1.0f));
}

juce::Font ButtonStyle::getTextButtonFont(juce::TextButton&, int) {
    return juce::Font("Helvetica", 12.0f, juce::Font::plain);
}

void ButtonStyle::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool) {
    const juce::Font font = getTextButtonFont(button, button.getHeight());
    g.setFont(font);
    g.setColour(button.findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                          : juce::TextButton::textColourOffId)
                    .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));
    // For the Setup button, 60 by 17 with a 12-point font, yIndent is 4, cornerSize 8 and
    // fontHeight 7. Both side indents are min(7, 2 + 8 / 2) = 6, which leaves 48 by 11 for the
    // text.
    const int yIndent = std::min(4, button.proportionOfHeight(0.3f));
    const int cornerSize = std::min(button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt(font.getHeight() * 0.6f);
    const int leftIndent = std::min(fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = std::min(fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;
    if (textWidth > 0)
        g.drawFittedText(button.getButtonText(), leftIndent, yIndent, textWidth,
                         button.getHeight() - yIndent * 2 + 2, juce::Justification::centred, 2);
}

// ---- MainContentComponent ------------------------------------------------------------------------

MainContentComponent::MainContentComponent() : audioMidiSetup(deviceManager, this) {
    // The bar's flag is taken from the record once, here; changing it later neither adds nor
    // removes the bar.
    qvn::StandaloneInterface& record = qvn::StandaloneInterface::Get();
    record.instance = this;
    showBottomBar = record.showBottomBar;
    bottomBarHeight = showBottomBar ? 25 : 0;
    record.bottomBarHeight = bottomBarHeight;

    setInterceptsMouseClicks(false, true);
    if (showBottomBar) {
        addAndMakeVisible(setupButton);
        setupButton.addListener(this);
        setupButton.setColour(juce::TextButton::buttonColourId, juce::Colour(50, 50, 50));
        setupButton.setColour(juce::TextButton::textColourOnId, kBarText);
        setupButton.setColour(juce::TextButton::textColourOffId, kBarText);
        setupButton.setLookAndFeel(&buttonStyle);
        addAndMakeVisible(cpuLabel);
        cpuLabel.setColour(juce::Label::textColourId, kBarText);
        cpuLabel.setJustificationType(juce::Justification::centredRight);
        cpuLabel.setFont(juce::Font("Helvetica", 12.0f, juce::Font::plain));
        cpuLabel.setText("0 %", juce::dontSendNotification);
    }
    // Set before setSize, whose resized() reads it. With the bar, 175 + 25 gives the 200 of the
    // first size.
    editorHeight = 200 - bottomBarHeight;
    addChildComponent(notices);
    // A changed notice can need more or fewer text rows, so the window is fitted again around an
    // editor of unchanged size.
    notices.onChange = [this] { FitToEditor(editorWidth, editorHeight); };
    setSize(200, 200);

    // Every record the audio thread may hand over is made here, once.
    const size_t blockSize = sizeof(vst2::VstEvents) + (kMaxEvents - 2) * sizeof(vst2::VstEvent*);
    // VstEvents already declares two event pointers, so 9998 more make room for kMaxEvents.
    midiEventsBlock = std::make_unique<char[]>(blockSize);
    std::memset(midiEventsBlock.get(), 0, blockSize);
    midiEvents = reinterpret_cast<vst2::VstEvents*>(midiEventsBlock.get());
    midiEventRecords.assign(kMaxEvents, vst2::VstMidiEvent{});
    // The pointers are set once and lead into the vector's storage, so midiEventRecords must never
    // grow or be reassigned after this.
    for (int i = 0; i < kMaxEvents; ++i)
        midiEvents->events[i] = reinterpret_cast<vst2::VstEvent*>(&midiEventRecords[static_cast<size_t>(i)]);

    audioMidiSetup.addChangeListener(this);
}

// The order matters. Change messages and the timer stop first, so neither touches the notices
// during teardown; the settings are saved before the loop below switches the inputs off, or they
// could be recorded as disabled.
MainContentComponent::~MainContentComponent() {
    audioMidiSetup.removeChangeListener(this);
    updateCallback.Release();
    stopTimer();
    // The only moment the settings are written: with the devices still as
    // the user left them.
    audioMidiSetup.SaveSettings();
    for (const juce::MidiDeviceInfo& info : juce::MidiInput::getAvailableDevices()) {
        deviceManager.setMidiInputDeviceEnabled(info.identifier, false);
        deviceManager.removeMidiInputDeviceCallback(info.identifier, this);
    }
    // Must come before the plug-in is closed: getNextAudioBlock uses effect without a check, and
    // releaseResources still has to switch the plug-in off.
    shutdownAudio();
    if (effect) {
        effect->dispatcher(effect, vst2::effEditClose, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, vst2::effClose, 0, 0, nullptr, 0.0f);
        effect = nullptr;
    }
    qvn::StandaloneInterface& record = qvn::StandaloneInterface::Get();
    // Another component may have registered itself since; its entry is left alone.
    if (record.instance == this) record.instance = nullptr;
    setupButton.setLookAndFeel(nullptr);
}

vst2::AEffect* MainContentComponent::openPlugin(qvn::vst::AudioMasterListener* listener) {
    vst2::AEffect* e = VSTPluginMain(&standaloneAudioMaster);
    if (!e) return nullptr;
    // Stored before effOpen, so that calls the plug-in makes while opening already reach the
    // listener. Calls made inside VSTPluginMain come too early for that.
    e->resvd1 = reinterpret_cast<vst2::VstIntPtr>(listener);
    e->dispatcher(e, vst2::effOpen, 0, 0, nullptr, 0.0f);
    return e;
}

void MainContentComponent::initialisePlugin() {
    effect = openPlugin(this);
    if (!effect) {
        std::fprintf(stderr, "ERROR MainContentComponent::initialisePlugin: the instrument could not be created\n");
        // Without a plug-in neither the audio device nor the timer is started, so the audio
        // callbacks never meet a null effect.
        return;
    }
    vst2::ERect* rect = nullptr;
    effect->dispatcher(effect, vst2::effEditGetRect, 0, 0, &rect, 0.0f);
    // The window takes the editor's size before the editor is opened in it.
    if (rect) FitToEditor(rect->right - rect->left, rect->bottom - rect->top);
    // The peer exists only once this component sits in a window on the desktop, so that has to
    // happen before this method is called.
    juce::ComponentPeer* peer = getTopLevelComponent()->getPeer();
    effect->dispatcher(effect, vst2::effEditOpen, 0, 0, peer ? peer->getNativeHandle() : nullptr, 0.0f);
    // Opens the device and starts the callbacks, which use effect at once; it therefore follows
    // the opening of the plug-in.
    setAudioChannels(0, 2);
    UpdateNotices();
    repaint();
    startTimer(200);
}

vst2::VstIntPtr MainContentComponent::audioMasterCallback(vst2::AEffect*, vst2::VstInt32 opcode, vst2::VstInt32 index, vst2::VstIntPtr value,
                                                    void* ptr, float) {
    // The new width arrives in index and the new height in value. They mean the editor alone;
    // FitToEditor adds the notices and the bar.
    if (opcode == vst2::audioMasterSizeWindow) {
        FitToEditor(index, static_cast<int>(value));
        getTopLevelComponent()->repaint();
        return 1;
    }
    if (opcode == vst2::audioMasterCanDo) return ptr && std::strcmp(static_cast<const char*>(ptr), "sizeWindow") == 0 ? 1 : 0;
    return 0;
}

void MainContentComponent::showSetupMenu(lua_State* caller) {
    juce::DialogWindow::LaunchOptions options;
    // The dialog owns the menu and deletes it along with itself.
    options.content.setOwned(new qvn::SetupMenu(&audioMidiSetup, qvn::StandaloneInterface::Get().showMidiChannel));
    options.dialogTitle = "Setup";
    options.componentToCentreAround = this;
    options.dialogBackgroundColour = juce::Colour(61, 61, 61);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    // Kept until the loop has ended: the editor's mark of it is cleared first.
    std::unique_ptr<juce::DialogWindow> window(options.create());
    // A script's call waits as for its own dialogs: without the state's
    // lock, so the instrument's controller thread (parameter changes, state
    // saves, display refreshes) is not held up while the panel is open.
    qvn::RunModalLoopForScript(caller, caller ? qvn::getMainLuaComponent(caller, false) : nullptr, *window);
}

void MainContentComponent::declareExtraLua(lua_State* L) {
    qvn::DeclareStandaloneInterface(L, &audioMidiSetup, &updateCallback, &notices);
}

void MainContentComponent::changeListenerCallback(juce::ChangeBroadcaster*) {
    updateCallback.Call();
    // Before the plug-in is open only the scripts' callback runs; initialisePlugin makes the first
    // notices itself.
    if (effect) UpdateNotices();
}

void MainContentComponent::UpdateNotices() {
    std::vector<std::string> lines;
    // The loop variable is a copy, so its text can be moved on. An empty text means no problem,
    // and an empty list clears the strip's state notices.
    for (std::string line : {audioMidiSetup.AudioOutputProblem(qvn::AudioMidiSetup::Place::kWindow),
                             audioMidiSetup.MidiInputProblem(qvn::AudioMidiSetup::Place::kWindow)})
        if (!line.empty()) lines.push_back(std::move(line));
    notices.SetStateNotices(std::move(lines));
}

void MainContentComponent::FitToEditor(int width, int height) {
    editorWidth = width;
    editorHeight = height;
    // The width decides how the notices wrap, so their height is found before the total. An editor
    // of 600 by 400 with 30 of notices and the bar makes 600 by 455.
    noticeHeight = notices.HeightFor(width);
    // The scripts size the editor to the screen less what lies under it.
    qvn::StandaloneInterface::Get().bottomBarHeight = bottomBarHeight + noticeHeight;
    notices.setVisible(noticeHeight > 0);
    setSize(width, height + noticeHeight + bottomBarHeight);
    // setSize lays out only when the size changes. The total can stay the same while the split
    // moves, as from 400 + 30 to 430 + 0, so the layout is run regardless.
    resized();
}

void MainContentComponent::buttonClicked(juce::Button* button) {
    if (button == &setupButton) showSetupMenu(nullptr);
}

void MainContentComponent::ShowCpuLoad(double load) {
    // The fraction is cut off: a load of 0.809 shows 80 and stays grey, 0.815 shows 81 and turns
    // red. The flag limits colour changes to the crossings.
    const int n = static_cast<int>(load * 100.0);
    if (n >= 81 && !cpuLabelIsRed) {
        cpuLabel.setColour(juce::Label::textColourId, juce::Colour(255, 0, 0));
        cpuLabelIsRed = true;
    } else if (n <= 80 && cpuLabelIsRed) {
        cpuLabel.setColour(juce::Label::textColourId, kBarText);
        cpuLabelIsRed = false;
    }
    cpuLabel.setText(juce::String(n) + " %", juce::dontSendNotification);
}

void MainContentComponent::timerCallback() {
    // Starts out true, so the first tick repaints once after the editor has been opened.
    if (repaintPending) {
        repaintPending = false;
        repaint();
    }
    if (showBottomBar) ShowCpuLoad(deviceManager.getCpuUsage());
    // Polled on each tick as well as on change messages; unchanged texts cost no new layout,
    // because the strip compares them first.
    UpdateNotices();
}

void MainContentComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(10, 10, 10)); }

void MainContentComponent::resized() {
    notices.setBounds(0, editorHeight, getWidth(), noticeHeight);
    if (!showBottomBar) return;
    const int h = getHeight(), w = getWidth(), b = bottomBarHeight;
    // With a height of 425 and the bar's 25, the button lies at y 404 and is 17 high.
    setupButton.setBounds(10, h - b + 4, 60, b - 8);
    cpuLabel.setBounds(w - 70, h - b + 5, 60, b - 8);
}

// ---- audio and MIDI path ------------------------------------------------------------------------

void MainContentComponent::prepareToPlay(int, double sampleRate) {
    // The rate is set while the plug-in is still switched off; effMainsChanged with 1 then starts
    // processing. releaseResources is the counterpart and sends 0.
    effect->dispatcher(effect, vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    effect->dispatcher(effect, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
}

void MainContentComponent::getNextAudioBlock(const juce::AudioSourceChannelInfo& info) {
    // Clearing first leaves silence in the channels the plug-in is not given, those past the
    // second.
    info.clearActiveBufferRegion();
    float* outputs[16] = {};
    juce::AudioBuffer<float>& buffer = *info.buffer;
    for (int c = 0; c < 2 && c < buffer.getNumChannels(); ++c) outputs[c] = buffer.getWritePointer(c, info.startSample);

    // The same records serve every block, so nothing is allocated on the audio thread. One drain
    // must not deliver more than kMaxEvents slots, the number of pointers prepared.
    midiEvents->numEvents = 0;
    midiRing.Drain([this](const qvn::StandaloneMidiRing::Slot& slot) {
        auto* record = reinterpret_cast<vst2::VstMidiEvent*>(midiEvents->events[midiEvents->numEvents++]);
        qvn::FillStandaloneMidiEvent(*record, slot);
    });
    // Sent ahead of processReplacing so the events count for this block, and sent even when there
    // are none.
    effect->dispatcher(effect, vst2::effProcessEvents, 0, 0, midiEvents, 0.0f);
    effect->processReplacing(effect, nullptr, outputs, info.numSamples);
}

void MainContentComponent::releaseResources() {
    if (effect) effect->dispatcher(effect, vst2::effMainsChanged, 0, 0, nullptr, 0.0f);
}

void MainContentComponent::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) {
    juce::AudioIODevice* device = deviceManager.getCurrentAudioDevice();
    // Only a running audio callback empties the ring. Notes played while the device is stopped
    // would otherwise pile up and sound late, when it starts.
    if (!device || !device->isPlaying()) return;
    const uint8_t* data = message.getRawData();
    const int size = message.getRawDataSize();
    if (!qvn::StandaloneMidiFilterPasses(data, size, audioMidiSetup.GetMidiChannel())) return;
    // A full ring keeps the backlog and drops this message.
    midiRing.Write(data, size);
}
