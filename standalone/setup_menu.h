#pragma once
// The setup panel of the standalone program: device type, output device,
// stereo output pair, sample rate, buffer size, MIDI inputs and MIDI channel.
// Every control reads from and writes to qvn::AudioMidiSetup and is rebuilt
// on each of its change broadcasts; the panel keeps no state of its own.
#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace qvn {

class AudioMidiSetup;

// The look of the panel's boxes, menus and lists.
class SetupMenuStyle : public juce::LookAndFeel_V4 {
public:
    void drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height, bool vertical,
                       int thumbStart, int thumbSize, bool mouseOver, bool mouseDown) override;
    void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    void drawPopupMenuUpDownArrow(juce::Graphics& g, int width, int height, bool isScrollUpArrow) override;
    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    juce::Label* createComboBoxTextBox(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox& box, juce::Label& label) override;
};

// A list box in which a click toggles a row's selection; it is its own model.
class MultiSelectionList : public juce::ListBox, public juce::ListBoxModel, public juce::AsyncUpdater {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void selectionChanged(MultiSelectionList* list) = 0;
    };

    MultiSelectionList();
    void addItem(const std::string& name, bool selected);
    void clear();
    void addListener(Listener* listener);
    const std::vector<std::string>& Items() const { return items_; }

    int getNumRows() override { return static_cast<int>(items_.size()); }
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void handleAsyncUpdate() override;

private:
    std::vector<std::string> items_;
    std::vector<Listener*> listeners_;
};

class SetupMenu : public juce::Component,
                  public juce::ChangeListener,
                  public juce::ComboBox::Listener,
                  public juce::Button::Listener,
                  public MultiSelectionList::Listener {
public:
    SetupMenu(AudioMidiSetup* setup, bool showMidiChannel);
    ~SetupMenu() override;

    void changeListenerCallback(juce::ChangeBroadcaster*) override { refreshAll(); }
    void comboBoxChanged(juce::ComboBox* box) override;
    void buttonClicked(juce::Button* button) override;
    void selectionChanged(MultiSelectionList* list) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void refreshAll();

    // For tests and the scripts' look: the controls by their role.
    juce::ComboBox& AudioDeviceBox() { return audioDeviceBox_; }
    juce::ComboBox& AudioOutputBox() { return audioOutputBox_; }
    juce::ComboBox& SampleRateBox() { return sampleRateBox_; }
    juce::ComboBox& BufferSizeBox() { return bufferSizeBox_; }
    juce::ComboBox& MidiChannelBox() { return midiChannelBox_; }
    MultiSelectionList& OutputChannelsList() { return outputChannelsList_; }
    MultiSelectionList& MidiInputsList() { return midiInputsList_; }
    juce::TextButton& EditButton() { return editButton_; }
    juce::TextButton& CloseButton() { return closeButton_; }
    // What the panel says where a list stands empty: no audio output, no
    // MIDI input (hidden while there is nothing to say).
    juce::Label& AudioNotice() { return audioNotice_; }
    juce::Label& MidiNotice() { return midiNotice_; }

private:
    AudioMidiSetup* setup_;
    SetupMenuStyle style_;
    juce::Label audioDeviceLabel_, audioOutputLabel_, outputChannelsLabel_, sampleRateLabel_, bufferSizeLabel_,
        midiInputsLabel_, midiChannelLabel_;
    juce::ComboBox audioDeviceBox_, audioOutputBox_;
    MultiSelectionList outputChannelsList_;
    juce::ComboBox sampleRateBox_, bufferSizeBox_;
    MultiSelectionList midiInputsList_;
    juce::ComboBox midiChannelBox_;
    juce::TextButton editButton_{"Edit"};
    juce::TextButton closeButton_{"Close"};
    juce::Label audioNotice_, midiNotice_;
    bool showMidiChannel_;
};

}  // namespace qvn
