#pragma once
// Typed values read the way a host that lets its user type one does: the
// parameter is moved over its travel and the display read back until it
// shows the text (a choice's text, or a number in the display's unit:
// "4 s", "442 Hz", "-6 dB", "1/8T"). No second copy of the formatters: the
// display given is the parameter's own. Used by the render host (the VST
// display call) and the editor's typed values (the knob's display).
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvn {

// Lower case without blanks: "4.00 s" and "4.00s" read alike.
std::string SqueezedDisplay(const std::string& text);

// A display's number and unit ("-6.0 dB" -> -6, "db"); nullopt for text
// without a leading number. A leading "+" is allowed.
std::optional<std::pair<double, std::string>> DisplayNumberAndUnit(const std::string& text);

class DisplaySearch {
public:
    // display(v): what the parameter shows at the normalised value v (0..1).
    explicit DisplaySearch(std::function<std::string(double)> display);

    // The normalised value that shows `wanted`: the text itself, or its
    // number in the display's unit (the middle of the run of values that
    // show it). Empty with the reason in `why` otherwise.
    std::optional<double> Find(const std::string& wanted, std::string& why);

    const std::vector<std::string>& Shown() const { return shown_; }

private:
    static constexpr int kSteps = 1024;
    static constexpr int kRefinements = 40;
    static double Position(int k) { return static_cast<double>(k) / kSteps; }

    std::optional<double> MiddleOfRun(const std::vector<bool>& match, const std::function<bool(double)>& matches);
    double Edge(double lo, double hi, const std::function<bool(double)>& matches, bool rising);

    std::function<std::string(double)> display_;
    std::vector<std::string> shown_;
};

}  // namespace qvn
