/*
 * Reads construction texts that may carry an extra integer before the name, deciding by whether
 * another word follows it.
 */
#include "modules/analog/analog_records.h"

#include <charconv>
#include <cstdio>
#include <locale>
#include <sstream>
#include <string>

namespace {

// Leading digits are enough, while a number too large for 32 bits does not count.
bool IsInteger(const std::string& word, int32_t& value) {
    const char* last = word.data() + word.size();
    const auto result = std::from_chars(word.data(), last, value);
    return result.ec == std::errc() && result.ptr != word.data();
}

}  // namespace

bool read_words_with_optional_integer(const char* factory, const char* text, int n_arguments,
                                      ConstructionText& out, int32_t* integer) {
    if (n_arguments < 0 || n_arguments > kMaxConstructionArguments) return false;
    std::istringstream in{std::string(text ? text : "")};
    // Keeps the decimal point a dot whatever the global locale.
    in.imbue(std::locale::classic());
    std::string first, second;
    if (!read_construction_numbers(in, n_arguments, out) || !(in >> first)) {
        report_malformed_construction(factory, text);
        return false;
    }
    // "integer name" when an integer is followed by another word.
    int32_t value = 0;
    // The second word is read only after an integer, so a lone "12" is the name itself.
    const bool with_integer = IsInteger(first, value) && static_cast<bool>(in >> second);
    if (integer) *integer = with_integer ? value : 0;
    std::snprintf(out.name, sizeof out.name, "%s", with_integer ? second.c_str() : first.c_str());
    return true;
}
