#pragma once
// The strip the standalone window shows under the editor when there is
// something the musician must know: what keeps the instrument from sounding
// or from hearing a keyboard (shown while it holds), and what the scripts
// have to say (a saved sound that could not be loaded; shown until the OK
// button is clicked). With nothing to say it takes no room.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qvn {

class NoticeStrip : public juce::Component, private juce::AsyncUpdater, private juce::Button::Listener {
public:
    NoticeStrip();
    ~NoticeStrip() override;

    // The program's own notices, replacing the earlier ones (message thread).
    void SetStateNotices(std::vector<std::string> lines);
    // A script's message; from any thread (it is shown on the message thread).
    void Post(std::string text);
    // Everything shown, the program's notices first.
    std::vector<std::string> Lines() const;
    // The height the strip needs at this width: 0 with nothing to say.
    int HeightFor(int width) const;
    // Called on the message thread when the lines change.
    std::function<void()> onChange;

    juce::TextButton& DismissButton() { return dismiss_; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void handleAsyncUpdate() override;
    void buttonClicked(juce::Button* button) override;
    int TextWidth(int width) const;
    void Changed();

    std::vector<std::string> state_;
    std::vector<std::string> posted_;
    std::mutex incomingLock_;
    std::vector<std::string> incoming_;
    juce::TextButton dismiss_{"OK"};
};

}  // namespace qvn
