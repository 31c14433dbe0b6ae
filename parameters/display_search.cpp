#include "parameters/display_search.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace qvn {

std::string SqueezedDisplay(const std::string& text) {
    static constexpr std::string_view kMinusSign = "\xE2\x88\x92";  // U+2212, as typographers write "-6 dB"
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, kMinusSign.size(), kMinusSign) == 0) {
            out.push_back('-');
            i += kMinusSign.size() - 1;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isspace(c)) out.push_back(static_cast<char>(std::tolower(c)));
    }
    return out;
}

std::optional<std::pair<double, std::string>> DisplayNumberAndUnit(const std::string& text) {
    const std::string s = SqueezedDisplay(text);
    const char* begin = s.c_str();
    const char* end = begin + s.size();
    if (begin != end && *begin == '+') ++begin;  // from_chars takes no plus sign
    double value = 0.0;
    auto [p, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc()) return std::nullopt;
    return std::make_pair(value, std::string(p, end));
}

DisplaySearch::DisplaySearch(std::function<std::string(double)> display) : display_(std::move(display)) {
    shown_.reserve(kSteps + 1);
    for (int k = 0; k <= kSteps; ++k) shown_.push_back(display_(Position(k)));
}

std::optional<double> DisplaySearch::Find(const std::string& wanted, std::string& why) {
    const std::string text = SqueezedDisplay(wanted);
    auto sameText = [&](double v) { return SqueezedDisplay(display_(v)) == text; };
    std::vector<bool> match(shown_.size());
    for (size_t k = 0; k < shown_.size(); ++k) match[k] = SqueezedDisplay(shown_[k]) == text;
    if (auto v = MiddleOfRun(match, sameText)) return v;

    const auto number = DisplayNumberAndUnit(wanted);
    if (!number) {
        why = "shows no value '" + wanted + "'";
        return std::nullopt;
    }
    const auto [x, unit] = *number;
    // The display's number where its unit is the one given (any unit when
    // none is given); NaN elsewhere.
    auto numberAt = [&, unit = unit](const std::string& shown) {
        const auto n = DisplayNumberAndUnit(shown);
        if (!n || (!unit.empty() && n->second != unit)) return std::numeric_limits<double>::quiet_NaN();
        return n->first;
    };
    const auto equal = [&](double a) { return std::fabs(a - x) <= 1e-9 * std::max(1.0, std::fabs(x)); };
    if (std::none_of(shown_.begin(), shown_.end(), [&](const std::string& t) { return !std::isnan(numberAt(t)); })) {
        const bool blank = std::all_of(shown_.begin(), shown_.end(), [](const std::string& t) { return t.empty(); });
        why = "shows no value '" + wanted + "'" + (blank ? " (it displays nothing)" : "");
        return std::nullopt;
    }
    // An infinity would be "equal" to every finite value above, a NaN to none.
    if (!std::isfinite(x)) {
        why = "cannot show '" + wanted + "': it shows " + shown_.front() + " .. " + shown_.back();
        return std::nullopt;
    }
    for (size_t k = 0; k < shown_.size(); ++k) match[k] = equal(numberAt(shown_[k]));
    if (auto v = MiddleOfRun(match, [&](double v) { return equal(numberAt(display_(v))); })) return v;

    // Finer than the samples: between two neighbours that enclose it.
    for (size_t k = 0; k + 1 < shown_.size(); ++k) {
        const double a = numberAt(shown_[k]), b = numberAt(shown_[k + 1]);
        if (std::isnan(a) || std::isnan(b) || !((a < x && x < b) || (b < x && x < a))) continue;
        const bool rising = a < b;
        double lo = Position(static_cast<int>(k)), hi = Position(static_cast<int>(k) + 1);
        for (int i = 0; i < kRefinements; ++i) {
            const double mid = 0.5 * (lo + hi);
            const double n = numberAt(display_(mid));
            if (equal(n)) return mid;
            if (std::isnan(n)) break;
            ((n < x) == rising ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    }
    why = "cannot show '" + wanted + "': it shows " + shown_.front() + " .. " + shown_.back();
    return std::nullopt;
}

// The first run of samples that match, its edges found to the display's own
// resolution; the middle of the run, where the value sits safely inside the
// text's interval (the whole step of a choice, the rounding interval of a
// number).
std::optional<double> DisplaySearch::MiddleOfRun(const std::vector<bool>& match,
                                                 const std::function<bool(double)>& matches) {
    const auto first = std::find(match.begin(), match.end(), true);
    if (first == match.end()) return std::nullopt;
    const int a = static_cast<int>(first - match.begin());
    int b = a;
    while (b + 1 < static_cast<int>(match.size()) && match[b + 1]) ++b;
    const double lower = a == 0 ? 0.0 : Edge(Position(a - 1), Position(a), matches, true);
    const double upper = b == kSteps ? 1.0 : Edge(Position(b), Position(b + 1), matches, false);
    return 0.5 * (lower + upper);
}

// Where `matches` changes between lo and hi: to true (rising) or to false.
double DisplaySearch::Edge(double lo, double hi, const std::function<bool(double)>& matches, bool rising) {
    for (int i = 0; i < kRefinements; ++i) {
        const double mid = 0.5 * (lo + hi);
        (matches(mid) == rising ? hi : lo) = mid;
    }
    return rising ? hi : lo;
}

}  // namespace qvn
