/*
 * Shows short notices under the editor, drawn from two lists: state notices, replaced as a whole,
 * and posted ones, which stay until dismissed. Post only queues a text under a lock;
 * handleAsyncUpdate moves it into the list on the message thread. Each change goes through
 * Changed, which tells the owner, who asks HeightFor for the new height. HeightFor and paint must
 * use the same layout and spacing, or text would be cut off.
 */
#include "standalone/notice_strip.h"

#include <algorithm>
#include <cmath>

namespace qvn {

namespace {

// The editor's colours: its bar, the line under it, its light text and the
// amber of its values.
const juce::Colour kBackground(0x3A, 0x36, 0x33);
const juce::Colour kEdge(0x5A, 0x52, 0x4B);
const juce::Colour kText(0xF2, 0xE6, 0xD0);
const juce::Colour kMark(0xF5, 0xB8, 0x41);

constexpr int kMarginX = 14;     // left of the mark, right of the text
// Counted from the strip's left edge: 14 of margin, 4 of mark and 8 of space.
constexpr int kTextLeft = 26;    // after the mark
constexpr int kMarginY = 6;      // above the first and below the last notice
constexpr int kGap = 4;          // between two notices
constexpr int kButtonWidth = 44;

juce::Font NoticeFont() { return juce::Font(juce::Font::getDefaultSansSerifFontName(), 14.0f, juce::Font::plain); }

juce::TextLayout Layout(const std::string& text, int width) {
    juce::AttributedString s;
    s.append(juce::String::fromUTF8(text.c_str()), NoticeFont(), kText);
    s.setWordWrap(juce::AttributedString::byWord);
    juce::TextLayout layout;
    // A very narrow strip could give a negative width; 40 is the least the text is wrapped to.
    layout.createLayout(s, static_cast<float>(std::max(40, width)));
    return layout;
}

}  // namespace

NoticeStrip::NoticeStrip() {
    setInterceptsMouseClicks(false, true);
    dismiss_.setColour(juce::TextButton::buttonColourId, juce::Colour(0x24, 0x21, 0x1F));
    dismiss_.setColour(juce::TextButton::textColourOffId, kText);
    dismiss_.addListener(this);
    addChildComponent(dismiss_);
}

// An update still queued must not reach a destroyed strip.
NoticeStrip::~NoticeStrip() { cancelPendingUpdate(); }

void NoticeStrip::SetStateNotices(std::vector<std::string> lines) {
    // The owner calls this several times a second; without this test each call would lay out the
    // window again.
    if (lines == state_) return;
    state_ = std::move(lines);
    Changed();
}

void NoticeStrip::Post(std::string text) {
    if (text.empty()) return;
    {
        std::lock_guard<std::mutex> hold(incomingLock_);
        incoming_.push_back(std::move(text));
    }
    // Several posts before the update runs are handled by one call, which takes the whole queue.
    triggerAsyncUpdate();
}

void NoticeStrip::handleAsyncUpdate() {
    std::vector<std::string> taken;
    {
        std::lock_guard<std::mutex> hold(incomingLock_);
        taken.swap(incoming_);
    }
    bool added = false;
    // Only texts still on show count as duplicates, so a dismissed message can appear again when
    // posted anew.
    for (std::string& text : taken) {
        // The same message twice says nothing new.
        if (std::find(posted_.begin(), posted_.end(), text) != posted_.end()) continue;
        posted_.push_back(std::move(text));
        added = true;
    }
    if (added) Changed();
}

void NoticeStrip::buttonClicked(juce::Button* button) {
    if (button != &dismiss_ || posted_.empty()) return;
    posted_.clear();
    Changed();
}

void NoticeStrip::Changed() {
    dismiss_.setVisible(!posted_.empty());
    resized();
    repaint();
    // Comes last, when the lists and the button already hold their new state, since the owner
    // measures the strip from here.
    if (onChange) onChange();
}

std::vector<std::string> NoticeStrip::Lines() const {
    std::vector<std::string> lines = state_;
    lines.insert(lines.end(), posted_.begin(), posted_.end());
    return lines;
}

int NoticeStrip::TextWidth(int width) const {
    // A posted notice narrows all lines, not just the one beside the button: a width of 600 leaves
    // 560 without the button and 502 with it.
    return width - kTextLeft - kMarginX - (posted_.empty() ? 0 : kButtonWidth + kMarginX);
}

int NoticeStrip::HeightFor(int width) const {
    const std::vector<std::string> lines = Lines();
    // Also keeps size() - 1 below from wrapping round. Two lines of 17 give 12 + 4 + 34 = 50.
    if (lines.empty()) return 0;
    float height = 2.0f * kMarginY + kGap * static_cast<float>(lines.size() - 1);
    for (const std::string& line : lines) height += Layout(line, TextWidth(width)).getHeight();
    return static_cast<int>(std::ceil(height));
}

void NoticeStrip::resized() {
    // At a width of 600 the button starts at 542, 14 to the right of where the text ends.
    dismiss_.setBounds(getWidth() - kMarginX - kButtonWidth, kMarginY, kButtonWidth, 22);
}

void NoticeStrip::paint(juce::Graphics& g) {
    g.fillAll(kBackground);
    g.setColour(kEdge);
    g.fillRect(0, 0, getWidth(), 1);
    const int width = TextWidth(getWidth());
    float y = static_cast<float>(kMarginY);
    for (const std::string& line : Lines()) {
        const juce::TextLayout layout = Layout(line, width);
        g.setColour(kMark);
        // The mark is 3 shorter than its text at both ends, but at least 10 high: text 17 high
        // gets a mark of 11.
        g.fillRoundedRectangle(static_cast<float>(kMarginX), y + 3.0f, 4.0f, std::max(10.0f, layout.getHeight() - 6.0f),
                               2.0f);
        layout.draw(g, juce::Rectangle<float>(static_cast<float>(kTextLeft), y, static_cast<float>(width),
                                              layout.getHeight()));
        y += layout.getHeight() + kGap;
    }
}

}  // namespace qvn
