#include "parameters/formatter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "parameters/formatter_text.h"
#include "parameters/volt_formatters.h"

namespace qvn {

namespace {

using formatter_text::TextWriter;

using ParseFunctionPointer = double (*)(const char*, uint64_t, double, double, double, double);

// Set when the registry map is created, cleared by its exit-time destructor, so
// that formatters destroyed later at exit do not touch a destroyed map.
bool g_registry_alive = false;

struct Registry {
    std::map<std::string, Formatter, std::less<>> entries;
    Registry() { g_registry_alive = true; }
    ~Registry() { g_registry_alive = false; }
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
};

Registry& RegistryStorage() {
    static Registry registry;
    return registry;
}

void DefaultFormat(double value, double, double, double, char* buffer, uint64_t size) {
    PrintFixedDecimals(value, buffer, size, 2, "");
}

// Never destroyed: entries reset at exit copy its callables, whatever the order
// in which static objects go away.
Formatter& DefaultFormatter() {
    static Formatter* const instance = new Formatter{DefaultFormat, PassThroughParse, 0};
    return *instance;
}

// True on the thread that is filling the registry, so that the registrations it
// makes do not wait for the fill they are part of.
thread_local bool t_filling = false;

// Fills the registry exactly once, on first use by any operation; thread-safe
// through the function-local static. Doing it lazily keeps the built-ins present
// whatever the order of static initialisation and whether or not the linker kept
// a translation unit with a static initialiser.
void EnsureFilled() {
    if (t_filling) return;
    static const bool filled = [] {
        struct FillingScope {
            FillingScope() { t_filling = true; }
            ~FillingScope() { t_filling = false; }
        } scope;
        DefaultFormatter();
        RegistryStorage();
        RegisterBuiltIns();
        InitVoltFormatters();
        return true;
    }();
    (void)filled;
}

const char* NameOrEmpty(const char* name) { return name ? name : ""; }

// The whole-unit carry and sign rules shared by both printers.
void WriteRounded(TextWriter& out, bool negativeValue, double whole, float fraction, unsigned decimals,
                  const char* unit) {
    const bool readsAsZero = whole == 0 && (decimals == 0 || fraction == 0);
    if (negativeValue && !readsAsZero) out.Put('-');
    out.AppendWhole(whole);
    if (decimals > 0) {
        out.Put('.');
        out.AppendPadded(static_cast<unsigned>(fraction), decimals);
    }
    out.Append(unit);
}

constexpr double kScales[4] = {1.0, 10.0, 100.0, 1000.0};

unsigned DigitCount(double whole) { return whole == 0 ? 0u : static_cast<unsigned>(std::log10(whole)) + 1u; }

// A parse result that is not a number (an overflowing transform) keeps the value.
double FiniteOr(double result, double fallback) { return std::isfinite(result) ? result : fallback; }

}  // namespace

// ---- printers and reader ------------------------------------------------------

void PrintFixedDecimals(double value, char* buffer, uint64_t size, unsigned decimals, const char* unit) {
    TextWriter out(buffer, size);
    if (!std::isfinite(value)) {
        out.AppendNonFinite(value);
        out.Append(unit);
        return;
    }
    const unsigned d = std::min(decimals, 3u);
    const double scale = kScales[d];
    double whole = 0;
    const double fraction = std::modf(std::fabs(value), &whole);
    float rounded = static_cast<float>(std::floor(fraction * scale + 0.5));
    if (rounded >= scale) {
        whole += 1;
        rounded = 0;
    }
    WriteRounded(out, value < 0, whole, rounded, d, unit);
}

void PrintSignificantDigits(double value, char* buffer, uint64_t size, unsigned digits, const char* unit) {
    TextWriter out(buffer, size);
    if (!std::isfinite(value)) {
        out.AppendNonFinite(value);
        out.Append(unit);
        return;
    }
    double whole = 0;
    const double fraction = std::modf(std::fabs(value), &whole);
    unsigned n = DigitCount(whole);
    const unsigned m = static_cast<unsigned>(std::log10(whole + 1)) + 1u;  // digits once a carry reaches `whole`
    unsigned d = 0;
    float rounded = 0;
    for (;;) {
        d = std::min(digits > n ? digits - n : 0u, 3u);
        const double scale = kScales[d];
        rounded = static_cast<float>(std::floor(fraction * scale + 0.5));
        if (rounded < scale) break;
        rounded = 0;
        if (d == 0) {
            whole += 1;
            break;
        }
        if (m > n) {  // the carry adds an integer digit: one decimal fewer
            n += 1;
            continue;
        }
        whole += 1;
        break;
    }
    WriteRounded(out, value < 0, whole, rounded, d, unit);
}

bool ParseNumberText(const char* text, uint64_t length, double& out) {
    std::string cleaned;
    if (text) {
        cleaned.reserve(static_cast<size_t>(std::min<uint64_t>(length, 64)));
        for (uint64_t i = 0; i < length; ++i) {
            char c = text[i];
            // The classic white-space set, independent of the C library's locale.
            if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') continue;
            cleaned.push_back(c == ',' ? '.' : c);
        }
    }
    std::istringstream stream(cleaned);
    stream.imbue(std::locale::classic());
    double number = 0;
    stream >> number;
    // A number too large for a double fails with the largest value stored; take it.
    const bool read = !stream.fail() || number != 0;
    out = read ? number : 0.0;
    return read;
}

double PassThroughParse(const char*, uint64_t, double value, double, double, double) { return value; }

double BasicParse(const char* text, uint64_t length, double value, double, double, double) {
    double number = 0;
    return ParseNumberText(text, length, number) ? number : value;
}

// ---- registry -----------------------------------------------------------------

bool Formatter::SupportsStringToValue() const {
    const ParseFunctionPointer* target = parse.target<ParseFunctionPointer>();
    return !(target && *target == &PassThroughParse);
}

Formatter* Formatter::Add(const char* name, FormatFunction format, ParseFunction parse) {
    EnsureFilled();
    auto& entries = RegistryStorage().entries;
    auto it = entries.find(NameOrEmpty(name));
    if (it == entries.end()) it = entries.emplace(NameOrEmpty(name), Formatter{}).first;
    Formatter& entry = it->second;
    entry.format = std::move(format);
    entry.parse = std::move(parse);
    entry.maxCharWidthHint = 0;
    return &entry;
}

Formatter* Formatter::AddFormatOnly(const char* name, FormatFunction format) {
    return Add(name, std::move(format), PassThroughParse);
}

Formatter* Formatter::AddBasicLinear(const char* name, const char* unit, unsigned decimals) {
    return Add(
        name,
        [unit, decimals](double value, double, double, double, char* buffer, uint64_t size) {
            PrintFixedDecimals(value, buffer, size, decimals, unit);
        },
        BasicParse);
}

Formatter* Formatter::AddBasicExponential(const char* name, const char* unit, unsigned digits) {
    return Add(
        name,
        [unit, digits](double value, double, double, double, char* buffer, uint64_t size) {
            PrintSignificantDigits(value, buffer, size, digits, unit);
        },
        BasicParse);
}

namespace {
Formatter::ParseFunction TransformedParse(Formatter::Transform fromDisplay) {
    return [fromDisplay = std::move(fromDisplay)](const char* text, uint64_t length, double value, double,
                                                  double, double) {
        double number = 0;
        if (!ParseNumberText(text, length, number)) return value;
        return FiniteOr(fromDisplay(number), value);
    };
}
}  // namespace

Formatter* Formatter::AddLinearWithTransform(const char* name, const char* unit, Transform toDisplay,
                                             Transform fromDisplay, unsigned decimals) {
    return Add(
        name,
        [unit, decimals, toDisplay = std::move(toDisplay)](double value, double, double, double, char* buffer,
                                                           uint64_t size) {
            PrintFixedDecimals(toDisplay(value), buffer, size, decimals, unit);
        },
        TransformedParse(std::move(fromDisplay)));
}

Formatter* Formatter::AddExponentialWithTransform(const char* name, const char* unit, Transform toDisplay,
                                                  Transform fromDisplay, unsigned digits) {
    return Add(
        name,
        [unit, digits, toDisplay = std::move(toDisplay)](double value, double, double, double, char* buffer,
                                                         uint64_t size) {
            PrintSignificantDigits(toDisplay(value), buffer, size, digits, unit);
        },
        TransformedParse(std::move(fromDisplay)));
}

Formatter* Formatter::Get(const char* name) {
    EnsureFilled();
    if (!name) name = "generic linear";
    auto& entries = RegistryStorage().entries;
    auto it = entries.find(std::string_view(name));
    if (it != entries.end()) return &it->second;
    fprintf(stderr, "No formatter named '%s' was defined.\n", name);
    return &DefaultFormatter();
}

bool Formatter::Exists(const char* name) {
    EnsureFilled();
    const auto& entries = RegistryStorage().entries;
    return entries.find(std::string_view(NameOrEmpty(name))) != entries.end();
}

void Formatter::Remove(const char* name) {
    if (!g_registry_alive) return;
    auto& entries = RegistryStorage().entries;
    auto it = entries.find(std::string_view(NameOrEmpty(name)));
    if (it == entries.end()) return;
    const Formatter& fallback = DefaultFormatter();
    it->second.format = fallback.format;
    it->second.parse = fallback.parse;
    it->second.maxCharWidthHint = 0;
}

namespace {
// Fills the registry during static initialisation, so that it is read-only by the
// time anything runs; the lazy fill above covers users that run even earlier.
struct InitFormatterRegistry {
    InitFormatterRegistry() { EnsureFilled(); }
} g_init_formatter_registry;
}  // namespace

}  // namespace qvn
