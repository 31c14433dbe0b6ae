/*
 * Shows the audio and MIDI settings of one AudioMidiSetup and sends the user's choices back to it.
 * Data runs in a circle: a click or menu choice becomes a setter call on the setup object, its
 * change broadcast comes back, and refreshAll rebuilds the controls from what the object now
 * reports. The two halves must not feed each other, so refilling sends no box notifications and
 * cancels the lists' pending callbacks. Lists report selection changes asynchronously, boxes and
 * buttons through the usual JUCE listeners. The style object draws the controls and must stay
 * attached no longer than it lives.
 */
#include "standalone/setup_menu.h"

#include <algorithm>
#include <cstdlib>

#include "standalone/audio_midi_setup.h"

namespace qvn {

namespace {

// kPanel is the ground of the panel and also the fill of the boxes, lists and list rows, so it is
// the kOutline border that sets a control apart.
const juce::Colour kPanel(245, 245, 245);
const juce::Colour kOutline(189, 189, 189);
const juce::Colour kText(33, 33, 33);
const juce::Colour kArrow(97, 97, 97);
const juce::Colour kLabelText(66, 66, 66);
const juce::Colour kNoticeText(176, 58, 46);

// Returns a fresh Font on each call, so a caller may change the height of its own copy, as
// drawPopupMenuItem does for low rows.
juce::Font PanelFont() { return juce::Font("Helvetica", 12.0f, juce::Font::plain); }

// The number at the start of a text ("44100", "512 samples"); false when the
// text does not start with one.
bool LeadingDouble(const juce::String& text, double& value) {
    const std::string s = text.toStdString();
    char* end = nullptr;
    // strtod leaves end at the start of the text when it finds no number, and value is then
    // overwritten with 0. The return value, not value, tells whether a number was there.
    value = std::strtod(s.c_str(), &end);
    return end != s.c_str();
}

// Like LeadingDouble for whole decimal numbers, but value keeps its earlier content when the text
// does not start with one.
bool LeadingInteger(const juce::String& text, int32_t& value) {
    const std::string s = text.toStdString();
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (end == s.c_str()) return false;
    // Out-of-range numbers are pinned, not wrapped: where long has 64 bits, "5000000000" gives
    // 2147483647 and still counts as a number.
    value = static_cast<int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
    return true;
}

}  // namespace

// ---- SetupMenuStyle ---------------------------------------------------------------------------

void SetupMenuStyle::drawScrollbar(juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                   bool vertical, int thumbStart, int thumbSize, bool mouseOver, bool) {
    // Just the thumb is painted, without a track. thumbStart and thumbSize run along the bar's
    // direction: down for a vertical bar, across for a horizontal one.
    juce::Rectangle<int> thumb = vertical ? juce::Rectangle<int>(x, thumbStart, width, thumbSize)
                                          : juce::Rectangle<int>(thumbStart, y, thumbSize, height);
    thumb = thumb.reduced(1);
    const juce::Colour colour(117, 117, 117);
    g.setColour(mouseOver ? colour.brighter(0.25f) : colour);
    g.fillRoundedRectangle(thumb.toFloat().withWidth(std::max(0.0f, static_cast<float>(thumb.getWidth())))
                               .withHeight(std::max(0.0f, static_cast<float>(thumb.getHeight()))),
                           4.0f);
}

void SetupMenuStyle::drawPopupMenuBackground(juce::Graphics& g, int, int) { g.fillAll(juce::Colour(238, 238, 238)); }

// Works inward from both sides: the icon or tick takes the left end of r, the submenu arrow the
// right end, and the text gets what is left. The order matters because each removeFrom call
// shrinks r for the steps after it.
void SetupMenuStyle::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                       bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                       const juce::String& text, const juce::String& shortcutKeyText,
                                       const juce::Drawable* icon, const juce::Colour* textColour) {
    if (isSeparator) {
        auto r = area.reduced(5, 0);
        // Skips to the middle row of the separator: an area 11 high gives 11 * 0.5 - 0.5 = 5 rows
        // skipped, and the sixth is painted as the line.
        r.removeFromTop(juce::roundToInt(static_cast<float>(r.getHeight()) * 0.5f - 0.5f));
        g.setColour(kText.withAlpha(0.3f));
        g.fillRect(r.removeFromTop(1));
        return;
    }
    juce::Colour colour = textColour ? *textColour : kText;
    auto r = area.reduced(1);
    // An inactive item gets no highlight. On a highlighted one kText replaces a caller's own text
    // colour.
    if (isHighlighted && isActive) {
        g.setColour(juce::Colour(224, 224, 224));
        g.fillRect(r);
        colour = kText;
    }
    if (!isActive) colour = colour.withMultipliedAlpha(0.5f);
    g.setColour(colour);
    r.reduce(juce::jmin(5, area.getWidth() / 20), 0);
    juce::Font font = PanelFont();
    // Keeps the font within the row. An area 22 high leaves 20 after the border and 20 / 1.3 =
    // 15.4, so the 12-point font stays; an area 15 high leaves 13 and shrinks it to 10.
    const float maxHeight = static_cast<float>(r.getHeight()) / 1.3f;
    if (font.getHeight() > maxHeight) font.setHeight(maxHeight);
    g.setFont(font);
    // The icon column is taken off even when there is neither icon nor tick, so the texts of all
    // items with the same area line up.
    const auto iconArea = r.removeFromLeft(juce::roundToInt(maxHeight)).toFloat();
    if (icon) {
        icon->drawWithin(g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                         1.0f);
    } else if (isTicked) {
        const auto tick = getTickShape(1.0f);
        g.fillPath(tick, tick.getTransformToScaleToFit(iconArea.reduced(iconArea.getWidth() / 5, 0).toFloat(), true));
    }
    if (hasSubMenu) {
        // Sized from the style's popup menu font, which this class does not override, and not from
        // PanelFont.
        const float arrowH = 0.6f * getPopupMenuFont().getAscent();
        const float x = static_cast<float>(r.removeFromRight(static_cast<int>(arrowH)).getX());
        const float halfH = static_cast<float>(r.getCentreY());
        juce::Path path;
        path.startNewSubPath(x, halfH - arrowH * 0.5f);
        path.lineTo(x + arrowH * 0.6f, halfH);
        path.lineTo(x, halfH + arrowH * 0.5f);
        g.strokePath(path, juce::PathStrokeType(2.0f));
    }
    r.removeFromRight(3);
    g.drawFittedText(text, r, juce::Justification::centredLeft, 1);
    if (shortcutKeyText.isNotEmpty()) {
        juce::Font f2 = font;
        f2.setHeight(f2.getHeight() * 0.75f);
        f2.setHorizontalScale(0.95f);
        g.setFont(f2);
        g.drawText(shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void SetupMenuStyle::drawPopupMenuUpDownArrow(juce::Graphics& g, int width, int height, bool isScrollUpArrow) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // y1 is the base of the triangle and y2 its tip. At a height of 20 the up arrow has its base
    // at 12 and its tip at 6; the down arrow swaps the two.
    const float y1 = isScrollUpArrow ? h * 0.6f : h * 0.3f;
    const float y2 = isScrollUpArrow ? h * 0.3f : h * 0.6f;
    juce::Path p;
    p.addTriangle(w / 2 - 0.3f * h, y1, w / 2 + 0.3f * h, y1, w / 2, y2);
    g.setColour(kArrow.withAlpha(0.5f));
    g.fillPath(p);
}

void SetupMenuStyle::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                  juce::ComboBox& box) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    g.setColour(box.findColour(juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 2.0f);
    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    // The half-pixel inset centres the one-pixel stroke on the pixels at the edge, so it is
    // neither blurred nor cut off. The clamp keeps the size from going negative on a box less than
    // a pixel wide.
    g.drawRoundedRectangle(0.5f, 0.5f, std::max(0.0f, w - 1.0f), std::max(0.0f, h - 1.0f), 2.0f, 1.0f);
    juce::Path arrow;
    // Fixed offsets from the right edge and the top, made for the 20-pixel boxes that resized()
    // lays out: the arrow spans 7 to 13 and so sits in the middle. Another box height needs other
    // numbers here.
    arrow.addTriangle(w - 20.0f, 7.0f, w - 10.0f, 7.0f, w - 15.0f, 13.0f);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId));
    g.fillPath(arrow);
}

juce::Font SetupMenuStyle::getComboBoxFont(juce::ComboBox&) { return PanelFont(); }

// The combo box takes ownership of the label returned here.
juce::Label* SetupMenuStyle::createComboBoxTextBox(juce::ComboBox&) { return new juce::Label(); }

void SetupMenuStyle::positionComboBoxText(juce::ComboBox& box, juce::Label& label) {
    // Ends the text short of the arrow: in a box 240 wide the label covers 1 to 211, and the arrow
    // starts at 220.
    label.setBounds(1, 2, box.getWidth() - 30, box.getHeight() - 2);
    label.setFont(getComboBoxFont(box));
}

// ---- MultiSelectionList ---------------------------------------------------------------------------

MultiSelectionList::MultiSelectionList() : juce::ListBox({}, nullptr) {
    // Set here and not through the ListBox constructor, which runs before the ListBoxModel base
    // exists. In the body items_ is ready too, which getNumRows needs.
    setModel(this);
    setMultipleSelectionEnabled(true);
    setClickingTogglesRowSelection(true);
    setOutlineThickness(1);
    setColour(juce::ListBox::backgroundColourId, kPanel);
    setColour(juce::ListBox::outlineColourId, kOutline);
}

// Adds to the selection and never takes a row out of it, so whoever refills the list has to clear
// the old selection first.
void MultiSelectionList::addItem(const std::string& name, bool selected) {
    items_.push_back(name);
    // The list box must learn of the new row before selectRow, which ignores rows beyond the count
    // it knows.
    updateContent();
    if (selected) {
        selectRow(static_cast<int>(items_.size()) - 1, true, false);
        updateContent();
    }
}

// Dropping the rows can also drop their selection, and that reaches selectedRowsChanged like a
// click would; refreshAll cancels the callback this leaves pending.
void MultiSelectionList::clear() {
    items_.clear();
    updateContent();
}

void MultiSelectionList::addListener(Listener* listener) {
    // A listener added twice is still called once. The pointers are not owned and cannot be taken
    // out again, so a listener has to outlive the list's last callback.
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void MultiSelectionList::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) {
    // The row may be out of range here, as a list box can ask for rows past the last item; the
    // check guards the index into items_.
    if (row < 0 || row >= getNumRows()) return;
    const float h = static_cast<float>(height);
    g.setColour(kPanel);
    g.fillRect(0, 0, width, height);
    g.setColour(selected ? juce::Colours::black : juce::Colour(158, 158, 158));
    // The check box scales with the row. At a row height of 22 it is 12 by 12 at (5, 4), and the
    // tick runs from (7, 11) over (10, 13) to (14, 6). The text starts at 25, to the right of
    // both.
    g.drawRoundedRectangle(5.0f, 4.0f, h - 10.0f, h - 10.0f, 3.0f, 1.0f);
    if (selected) {
        juce::Path tick;
        tick.startNewSubPath(7.0f, h - 11.0f);
        tick.lineTo(10.0f, h - 9.0f);
        tick.lineTo(h - 8.0f, 6.0f);
        g.strokePath(tick, juce::PathStrokeType(1.5f));
    }
    g.setFont(PanelFont());
    g.drawText(juce::String(items_[static_cast<size_t>(row)]), 25, 0, width - 25, height,
               juce::Justification::centredLeft, true);
}

// Deferring the report merges several changes in a row into one callback, and lets code that
// changes the selection itself withdraw it with cancelPendingUpdate.
void MultiSelectionList::selectedRowsChanged(int) { triggerAsyncUpdate(); }

void MultiSelectionList::handleAsyncUpdate() {
    // A listener may delete this list, which the SafePointer reveals; the loop then stops without
    // touching a member. Walking a copy keeps the iterators valid should a listener be added
    // during the calls.
    juce::Component::SafePointer<juce::Component> alive(this);
    const std::vector<Listener*> listeners = listeners_;
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) {
        (*it)->selectionChanged(this);
        if (!alive) return;
    }
}

// ---- SetupMenu ----------------------------------------------------------------------------------------

SetupMenu::SetupMenu(AudioMidiSetup* setup, bool showMidiChannel) : setup_(setup), showMidiChannel_(showMidiChannel) {
    // The setup object is not owned and must outlive the panel, whose destructor still calls it.
    setup_->addChangeListener(this);
    // Runs resized() at once, which places the controls before they are added; they keep those
    // bounds afterwards. The 50 extra pixels make room for the MIDI channel label and box.
    setSize(280, showMidiChannel ? 540 : 490);

    struct Row {
        juce::Label& label;
        const char* text;
        juce::Component& control;
        bool shown;
    };
    const Row rows[] = {
        {audioDeviceLabel_, "Audio Device", audioDeviceBox_, true},
        {audioOutputLabel_, "Audio Output", audioOutputBox_, true},
        {outputChannelsLabel_, "Output Channels", outputChannelsList_, true},
        {sampleRateLabel_, "Sample Rate", sampleRateBox_, true},
        {bufferSizeLabel_, "Buffer Size", bufferSizeBox_, true},
        {midiInputsLabel_, "MIDI Inputs", midiInputsList_, true},
        {midiChannelLabel_, "MIDI Channel", midiChannelBox_, showMidiChannel},
    };
    for (const Row& row : rows) {
        row.label.setFont(PanelFont());
        row.label.setColour(juce::Label::textColourId, kLabelText);
        row.label.setText(row.text, juce::dontSendNotification);
    }
    for (juce::ComboBox* box : {&audioDeviceBox_, &audioOutputBox_, &sampleRateBox_, &bufferSizeBox_, &midiChannelBox_}) {
        // The control refers to style_ without owning it; the destructor undoes this.
        box->setLookAndFeel(&style_);
        box->setColour(juce::ComboBox::backgroundColourId, kPanel);
        box->setColour(juce::ComboBox::outlineColourId, kOutline);
        box->setColour(juce::ComboBox::textColourId, kText);
        box->setColour(juce::ComboBox::arrowColourId, kArrow);
        box->addListener(this);
    }
    for (MultiSelectionList* list : {&outputChannelsList_, &midiInputsList_}) {
        list->setLookAndFeel(&style_);
        list->addListener(this);
    }
    for (const Row& row : rows) {
        // A row that is not shown is styled and refilled like the others but gets no parent, so
        // the rest of the code needs no special case for it.
        if (!row.shown) continue;
        addAndMakeVisible(row.label);
        addAndMakeVisible(row.control);
    }
    for (juce::TextButton* b : {&editButton_, &closeButton_}) {
        b->addListener(this);
        b->setColour(juce::TextButton::buttonColourId, kPanel);
        b->setColour(juce::TextButton::buttonOnColourId, kPanel);
        b->setColour(juce::TextButton::textColourOffId, kText);
        b->setColour(juce::TextButton::textColourOnId, kText);
    }
    // Stays hidden until refreshAll finds a device with a control panel of its own.
    addChildComponent(editButton_);
    addAndMakeVisible(closeButton_);
    // Over the empty lists: the place a musician looks for the device.
    for (juce::Label* notice : {&audioNotice_, &midiNotice_}) {
        notice->setFont(juce::Font("Helvetica", 13.0f, juce::Font::bold));
        notice->setColour(juce::Label::textColourId, kNoticeText);
        notice->setJustificationType(juce::Justification::centred);
        notice->setMinimumHorizontalScale(1.0f);
        // The notice lies on top of a list, so clicks have to pass through to the rows beneath it.
        notice->setInterceptsMouseClicks(false, false);
        addChildComponent(notice);
    }
    // With nothing to play on, a device plugged in since the program looked
    // last must show up here to be chosen.
    if (!setup_->AudioOutputOpen()) setup_->RescanAudioDevices();
    // Broadcasts cover later changes, so the first filling is done here, after the rescan, to
    // include the devices it found.
    refreshAll();
}

SetupMenu::~SetupMenu() {
    // Without this a later broadcast would call a destroyed panel.
    setup_->removeChangeListener(this);
    for (juce::ComboBox* box : {&audioDeviceBox_, &audioOutputBox_, &sampleRateBox_, &bufferSizeBox_, &midiChannelBox_})
        box->setLookAndFeel(nullptr);
    outputChannelsList_.setLookAndFeel(nullptr);
    midiInputsList_.setLookAndFeel(nullptr);
}

void SetupMenu::refreshAll() {
    // Ids start at 1 because 0 means "nothing selected" to a ComboBox. When no item matches the
    // current value the box stays blank, and of several matching items the last one wins.
    auto fill = [](juce::ComboBox& box, const std::vector<std::string>& items, auto isSelected) {
        box.clear(juce::dontSendNotification);
        int id = 1;
        int selected = 0;
        for (size_t i = 0; i < items.size(); ++i, ++id) {
            box.addItem(juce::String(items[i]), id);
            if (isSelected(i)) selected = id;
        }
        if (selected) box.setSelectedId(selected, juce::dontSendNotification);
    };

    const std::vector<std::string> types = setup_->GetAudioDeviceTypeList();
    const std::string type = setup_->GetCurrentAudioDeviceType();
    fill(audioDeviceBox_, types, [&](size_t i) { return types[i] == type; });

    const std::vector<std::string> outputs = setup_->GetAudioDeviceOutputsList();
    const std::string output = setup_->GetCurrentAudioDeviceOutputName();
    fill(audioOutputBox_, outputs, [&](size_t i) { return outputs[i] == output; });

    const std::vector<double> rates = setup_->GetAudioDeviceSamplingRateList();
    const double rate = setup_->GetCurrentAudioDeviceSamplingRate();
    std::vector<std::string> rateTexts;
    // Rates are shown as whole numbers, 44100.0 as "44100". A rate that is not finite has no
    // integer value to convert to, hence the "0".
    for (double r : rates) rateTexts.push_back(std::isfinite(r) ? std::to_string(static_cast<long long>(r)) : "0");
    // The match is made on the numbers, not on the shortened texts.
    fill(sampleRateBox_, rateTexts, [&](size_t i) { return rates[i] == rate; });

    const std::vector<int32_t> sizes = setup_->GetAudioDeviceBufferSizeList();
    const int32_t size = setup_->GetCurrentAudioDeviceBufferSize();
    std::vector<std::string> sizeTexts;
    for (int32_t s : sizes) sizeTexts.push_back(std::to_string(s));
    fill(bufferSizeBox_, sizeTexts, [&](size_t i) { return sizes[i] == size; });

    midiInputsList_.clear();
    // Old ticks have to go before the new rows come, or a row that is now off could inherit the
    // tick of its predecessor.
    midiInputsList_.deselectAllRows();
    for (const std::string& name : setup_->GetMidiInputList()) midiInputsList_.addItem(name, setup_->IsMidiInputEnabled(name));

    outputChannelsList_.clear();
    outputChannelsList_.deselectAllRows();
    // The row number is the index of the pair; selectionChanged relies on that when it passes a
    // row back to the setup object.
    const std::vector<std::string> pairs = setup_->GetAudioOutputChannels();
    for (size_t i = 0; i < pairs.size(); ++i)
        outputChannelsList_.addItem(pairs[i], setup_->IsAudioOutputChannelEnabled(static_cast<int32_t>(i)));
    // Refilling is not a choice of the user: no selection callback follows.
    midiInputsList_.cancelPendingUpdate();
    outputChannelsList_.cancelPendingUpdate();

    // "All" stands at index 0, so an index equals the channel number the setup object uses:
    // channel 3 is index 3, with the text "3" and the id 4. Anything put in between would break
    // the match below.
    std::vector<std::string> channels{"All"};
    for (int c = 1; c <= AudioMidiSetup::kHighestMidiChannel; ++c) channels.push_back(std::to_string(c));
    const int32_t channel = setup_->GetMidiChannel();
    fill(midiChannelBox_, channels, [&](size_t i) { return static_cast<int32_t>(i) == channel; });

    // Null while no device is open.
    juce::AudioIODevice* device = setup_->DeviceManager().getCurrentAudioDevice();
    editButton_.setVisible(device && device->hasControlPanel());

    const std::pair<juce::Label*, std::string> notices[] = {
        {&audioNotice_, setup_->AudioOutputProblem(AudioMidiSetup::Place::kPanel)},
        {&midiNotice_, setup_->MidiInputProblem(AudioMidiSetup::Place::kPanel)},
    };
    for (const auto& [label, text] : notices) {
        label->setText(juce::String::fromUTF8(text.c_str()), juce::dontSendNotification);
        label->setVisible(!text.empty());
    }
}

// Works from the shown text, not the item id. Names go on as they stand; rate, buffer size and
// channel are parsed back into numbers, and a text without a leading number changes nothing.
void SetupMenu::comboBoxChanged(juce::ComboBox* box) {
    const juce::String text = box->getText();
    if (box == &audioDeviceBox_) {
        setup_->SetCurrentAudioDeviceType(text.toStdString());
    } else if (box == &audioOutputBox_) {
        setup_->SetCurrentAudioDeviceOutputName(text.toStdString());
    } else if (box == &sampleRateBox_) {
        double rate = 0;
        if (LeadingDouble(text, rate)) setup_->SetCurrentAudioDeviceSamplingRate(rate);
    } else if (box == &bufferSizeBox_) {
        int32_t size = 0;
        if (LeadingInteger(text, size)) setup_->SetCurrentAudioDeviceBufferSize(size);
    } else if (box == &midiChannelBox_) {
        int32_t channel = 0;
        // "All" has no leading number, so it needs its own branch to become channel 0.
        if (text == "All") setup_->SetMidiChannel(0);
        else if (LeadingInteger(text, channel)) setup_->SetMidiChannel(channel);
    }
}

void SetupMenu::buttonClicked(juce::Button* button) {
    if (button == &editButton_) {
        // Asked for again at the click, since the device may have changed or closed after
        // refreshAll showed the button.
        juce::AudioIODevice* device = setup_->DeviceManager().getCurrentAudioDevice();
        if (device && device->hasControlPanel()) device->showControlPanel();
    } else if (button == &closeButton_) {
        // Ends the modal run of the dialog around the panel; outside a DialogWindow the button
        // does nothing.
        if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>()) dialog->exitModalState(0);
    }
}

// Any number of MIDI inputs may be on, so each row's state is written. The output list acts as a
// radio group instead: a click toggles one row, and the code below brings the selection back to a
// single pair.
void SetupMenu::selectionChanged(MultiSelectionList* list) {
    if (list == &midiInputsList_) {
        const auto& items = midiInputsList_.Items();
        for (size_t i = 0; i < items.size(); ++i)
            setup_->SetMidiInputEnabled(items[i], midiInputsList_.isRowSelected(static_cast<int>(i)));
        return;
    }
    if (list != &outputChannelsList_) return;
    const int active = setup_->GetOutputChannelIndex();
    if (outputChannelsList_.getNumSelectedRows() == 0) {
        // The active pair cannot be switched off.
        if (active >= 0) outputChannelsList_.selectRow(active, true, true);
        // Selecting the row again has queued another callback, which would report the repair as a
        // new choice.
        outputChannelsList_.cancelPendingUpdate();
        return;
    }
    if (outputChannelsList_.getNumSelectedRows() == 2) {
        // Two rows mean that a new pair was clicked beside the active one, so the old one goes.
        // With pair 0 active, a click on row 2 gives {0, 2}, and row 2 remains to be enabled
        // below.
        outputChannelsList_.deselectRow(active);
        outputChannelsList_.cancelPendingUpdate();
    }
    if (outputChannelsList_.getNumSelectedRows() > 0)
        setup_->SetOutputChannelEnabled(outputChannelsList_.getSelectedRow(0), true);
}

void SetupMenu::paint(juce::Graphics& g) { g.fillAll(kPanel); }

// Each row is placed from the one above it, so moving one shifts all that follow. The MIDI list
// ends at 448 and the channel box at 494, which is what the heights 490 and 540 in the constructor
// are built on.
void SetupMenu::resized() {
    audioDeviceLabel_.setBounds(17, 10, 80, 15);
    audioDeviceBox_.setBounds(20, audioDeviceLabel_.getY() + 18, 240, 20);
    audioOutputLabel_.setBounds(17, audioDeviceBox_.getY() + 30, 80, 15);
    audioOutputBox_.setBounds(20, audioOutputLabel_.getY() + 18, 240, 20);
    outputChannelsLabel_.setBounds(17, audioOutputBox_.getY() + 30, 120, 15);
    outputChannelsList_.setBounds(20, outputChannelsLabel_.getY() + 18, 240, 100);
    sampleRateLabel_.setBounds(17, outputChannelsList_.getBottom() + 10, 80, 15);
    sampleRateBox_.setBounds(20, sampleRateLabel_.getY() + 18, 240, 20);
    bufferSizeLabel_.setBounds(17, sampleRateBox_.getY() + 30, 80, 15);
    bufferSizeBox_.setBounds(20, bufferSizeLabel_.getY() + 18, 240, 20);
    midiInputsLabel_.setBounds(17, bufferSizeBox_.getY() + 30, 80, 15);
    midiInputsList_.setBounds(20, midiInputsLabel_.getY() + 18, 240, 100);
    midiChannelLabel_.setBounds(17, midiInputsList_.getBottom() + 8, 80, 15);
    midiChannelBox_.setBounds(20, midiChannelLabel_.getY() + 18, 240, 20);
    // On the line of the first label, flush with the right edge of the box below: 20 + 240 - 30 =
    // 230.
    editButton_.setBounds(audioDeviceBox_.getX() + audioDeviceBox_.getWidth() - 30, 10, 30, 15);
    // Measured from the bottom: at y = 510 in the tall panel, under the channel box, and at 460 in
    // the short one, right under the MIDI list.
    closeButton_.setBounds(getWidth() - 50, getHeight() - 30, 40, 20);
    // Taken from the lists' bounds, so it has to follow their layout. The inset leaves the outline
    // of the list visible around the notice.
    audioNotice_.setBounds(outputChannelsList_.getBounds().reduced(8, 4));
    midiNotice_.setBounds(midiInputsList_.getBounds().reduced(8, 4));
}

}  // namespace qvn
