#include "modular/state_text.h"

#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "modular/module.h"
#include "modular/synth_queues.h"
#include "parameters/parameter.h"

// ---- locale -------------------------------------------------------------------------

ClassicLocaleScope::ClassicLocaleScope(std::ios& stream) : stream_(stream) {
    if (stream_.getloc() != std::locale::classic()) saved_ = stream_.imbue(std::locale::classic());
}

ClassicLocaleScope::~ClassicLocaleScope() {
    if (saved_) stream_.imbue(*saved_);
}

namespace {

// ---- reporting --------------------------------------------------------------------------
// A damaged text can hold thousands of faults; each load reports the first
// few and then says that it stops reporting.

constexpr int kReportBudget = 8;
thread_local int t_load_depth = 0;
thread_local int t_reports_left = kReportBudget;
thread_local int t_faults = 0;

thread_local std::vector<StateLoadNote> t_notes;

void Note(StateLoadNote::Kind kind, const std::string& name, const std::string& type_key, int32_t version,
          const t_module* m) noexcept {
    try {
        t_notes.push_back(StateLoadNote{kind, name, type_key, version, m && m->type_key ? m->type_key : "",
                                        m ? m->version : 0});
    } catch (...) {
    }
}

class LoadSession {
public:
    LoadSession() noexcept {
        if (t_load_depth++ == 0) {
            t_reports_left = kReportBudget;
            t_faults = 0;
            t_notes.clear();
        }
    }
    ~LoadSession() { --t_load_depth; }
    LoadSession(const LoadSession&) = delete;
    LoadSession& operator=(const LoadSession&) = delete;
};

void VReport(const char* format, va_list args) noexcept {
    ++t_faults;
    if (t_reports_left <= 0) return;
    if (--t_reports_left == 0) {
        std::fprintf(stderr, "ERROR module_load_state: further faults of this state text are not reported\n");
        return;
    }
    std::fputs("ERROR ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

void Report(const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    VReport(format, args);
    va_end(args);
}

bool IsPrintableWord(const std::string& word) {
    for (char c : word) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u >= 0x7F) return false;
    }
    return true;
}

// The length of the character at `at` when it is a printable one: well-formed
// UTF-8 (the shortest form, no surrogate, nothing beyond U+10FFFF) and no
// control character (C0, DEL or the C1 controls U+0080 to U+009F); 0 for a
// byte that starts none.
size_t PrintableCharacterAt(std::string_view text, size_t at) noexcept {
    const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned lead = byte(at);
    if (lead < 0x80) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    size_t length = 0;
    unsigned low = 0x80, high = 0xBF;  // the bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        if (lead == 0xC2) low = 0xA0;  // no C1 control
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if (byte(at + k) < 0x80 || byte(at + k) > 0xBF) return 0;
    return length;
}

// A printable, bounded form of a word from the text for messages.
std::string Shown(const std::string& word) {
    std::string out;
    for (char c : word) {
        if (out.size() >= 40) {
            out += "...";
            break;
        }
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u >= 0x20 && u < 0x7F ? c : '?');
    }
    return out;
}

const char* ShownName(const t_module* m) noexcept { return m && m->instance_name ? m->instance_name : "(unnamed)"; }

// ---- reading -------------------------------------------------------------------------------
// Reading goes through the stream buffer byte by byte: white space is the
// classic set whatever the locale, and nothing is ever read into a fixed buffer.

bool IsSpace(int c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips white space; the next character (left in the stream), or EOF with
// eofbit set. A stream that is not good answers EOF.
int SkipSpace(std::istream& in) {
    if (!in.good()) return EOF;
    std::streambuf* sb = in.rdbuf();
    if (!sb) {
        in.setstate(std::ios::badbit);
        return EOF;
    }
    int c = sb->sgetc();
    while (c != EOF && IsSpace(c)) c = sb->snextc();
    if (c == EOF) in.setstate(std::ios::eofbit);
    return c;
}

void Consume(std::istream& in) {
    if (in.rdbuf() && in.rdbuf()->sbumpc() == EOF) in.setstate(std::ios::eofbit);
}

// A word of at most `max_length` characters. With `drop_rest` the rest of an
// overlong word is consumed (and reported), otherwise it stays in the stream.
bool ReadWord(std::istream& in, std::string& word, size_t max_length, bool drop_rest) {
    word.clear();
    int c = SkipSpace(in);
    if (c == EOF) {
        in.setstate(std::ios::failbit);
        return false;
    }
    std::streambuf* sb = in.rdbuf();
    bool dropped = false;
    while (c != EOF && !IsSpace(c)) {
        if (word.size() >= max_length) {
            if (!drop_rest) return true;
            dropped = true;
        } else {
            word.push_back(static_cast<char>(c));
        }
        c = sb->snextc();
    }
    if (c == EOF) in.setstate(std::ios::eofbit);
    if (dropped) Report("module_read_state: a word longer than %zu characters was cut (\"%s\")", max_length, Shown(word).c_str());
    return true;
}

// Skips the rest of a block whose "{" was read; false when the text ended first.
bool SkipBlock(std::istream& in) {
    if (!in.good() || !in.rdbuf()) return false;
    std::streambuf* sb = in.rdbuf();
    uint64_t depth = 1;
    for (;;) {
        const int c = sb->sbumpc();
        if (c == EOF) {
            in.setstate(std::ios::eofbit);
            return false;
        }
        if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            break;
        }
    }
    // The line end behind the "}"; anything else belongs to what follows.
    const int c = sb->sgetc();
    if (c == EOF) {
        in.setstate(std::ios::eofbit);
    } else if (IsSpace(c)) {
        sb->sbumpc();
    }
    return true;
}

bool IsPrefixed(const char* name) noexcept {
    if (!name) return false;
    // The underscores are checked before the length so that no character past
    // a short name's end is ever read.
    static constexpr int kUnderscores[] = {0, 9, 14, 19, 24};
    for (int pos : kUnderscores) {
        if (std::strlen(name) <= static_cast<size_t>(pos) || name[pos] != '_') return false;
    }
    return std::strlen(name) >= 38;
}

constexpr size_t kPrefixLength = 37;

t_module* NextInSearch(const t_module* m) noexcept { return m->next_sibling ? m->next_sibling : m->first_child; }

// From `first`, the first module of the search that `matches`, the `nth`
// one (counted from 0) among the matches the save writes (`saved`). No
// saved match at all: `first` itself (its block is then skipped, as it
// always was); fewer than nth + 1: none.
template <class Matches>
t_module* NthSavedMatch(t_module* first, int nth, Matches matches) noexcept {
    int saved = 0;
    for (t_module* m = first; m; m = NextInSearch(m)) {
        if (!matches(m) || !m->saved) continue;
        if (saved++ == nth) return m;
    }
    return saved == 0 ? first : nullptr;
}

// The module a block of `name` goes to when `nth` blocks of that name came
// before it in the sequence: by module_name_equal, or, when no module
// matches so, by the name proper. With nth 0 and one module of the name
// this is the first match, as for every text of unique names.
t_module* FindBlockModule(t_module* start, const char* name, int nth) noexcept {
    const auto by_name = [name](const t_module* m) { return module_name_equal(m->instance_name, name); };
    const char* proper = module_name_without_prefix(name);
    const auto by_proper = [proper](const t_module* m) {
        return m->instance_name && std::strcmp(module_name_without_prefix(m->instance_name), proper) == 0;
    };
    for (t_module* m = start; m; m = NextInSearch(m))
        if (by_name(m)) return NthSavedMatch(m, nth, by_name);
    for (t_module* m = start; m; m = NextInSearch(m))
        if (by_proper(m)) return NthSavedMatch(m, nth, by_proper);
    return nullptr;
}

// How many blocks of a sequence carried a name, counted as
// module_name_equal matches names: an unprefixed name matches itself and the
// prefixed names whose name proper it is; a prefixed one, every name of its
// prefix and the unprefixed name of its name proper. Hash maps, so that a
// text of many blocks costs no more than reading it.
class BlockNameCounts {
public:
    int Before(const std::string& name) const {
        if (!IsPrefixed(name.c_str())) return Count(plain_, name) + Count(propers_, name);
        return Count(prefixes_, name.substr(0, kPrefixLength)) + Count(plain_, name.substr(kPrefixLength));
    }
    void Add(const std::string& name) {
        if (!IsPrefixed(name.c_str())) {
            ++plain_[name];
            return;
        }
        ++prefixes_[name.substr(0, kPrefixLength)];
        ++propers_[name.substr(kPrefixLength)];
    }

private:
    using Counts = std::unordered_map<std::string, int>;
    static int Count(const Counts& counts, const std::string& key) {
        const auto found = counts.find(key);
        return found == counts.end() ? 0 : found->second;
    }
    Counts plain_, prefixes_, propers_;
};

// Runs a module's reader; a module without one has its block skipped so that
// the text stays in step.
void CallLoadState(t_module* m, std::istream& in) {
    if (!m->load_state) {
        SkipBlock(in);
        return;
    }
    try {
        m->load_state(m, in);
    } catch (...) {
        Report("module_read_body: the reader of %s failed", ShownName(m));
        in.setstate(std::ios::failbit);
    }
}

void CallLoadPart(t_module* m, std::istream& in, int32_t selector) {
    if (!m->load_part) return;
    try {
        m->load_part(m, in, selector);
    } catch (...) {
        Report("module_read_part: the part reader of %s failed", ShownName(m));
        in.setstate(std::ios::failbit);
    }
}

std::string BodyIndent(const char* indent) { return std::string(indent ? indent : "") + "  "; }

const char* WordOr(const char* text, const char* fallback) noexcept { return text && *text ? text : fallback; }

}  // namespace

bool state_read_word(std::istream& in, std::string& word, size_t max_length) noexcept {
    try {
        return ReadWord(in, word, max_length, true);
    } catch (...) {
        return false;
    }
}

namespace {

// The longest integer word read; a longer one is cut (and reported).
constexpr size_t kIntWordMax = 64;

bool ParseInt(std::string_view word, int32_t& value) noexcept {
    const char* first = word.data();
    const char* last = word.data() + word.size();
    if (first != last && *first == '+') ++first;
    int32_t v = 0;
    const auto [end, error] = std::from_chars(first, last, v);
    if (error != std::errc() || end != last) return false;
    value = v;
    return true;
}

}  // namespace

bool state_read_int(std::istream& in, int32_t& value) noexcept {
    std::string word;
    if (!state_read_word(in, word, kIntWordMax)) return false;
    return ParseInt(word, value);
}

bool state_block_end(std::istream& in) noexcept {
    try {
        const int c = SkipSpace(in);
        if (c == EOF || !in.good()) return true;
        if (c == '}') {
            Consume(in);
            return true;
        }
        return false;
    } catch (...) {
        return true;
    }
}

// ---- names and versions ---------------------------------------------------------------------

const char* module_name_without_prefix(const char* name) noexcept {
    return IsPrefixed(name) ? name + kPrefixLength : name;
}

bool module_name_equal(const char* a, const char* b) noexcept {
    if (!a || !b) return !a && !b;
    const bool pa = IsPrefixed(a);
    const bool pb = IsPrefixed(b);
    if (pa && pb) return std::strncmp(a, b, kPrefixLength) == 0;
    if (pa) return std::strcmp(a + kPrefixLength, b) == 0;
    if (pb) return std::strcmp(a, b + kPrefixLength) == 0;
    return std::strcmp(a, b) == 0;
}

void module_set_loaded_version(t_module* module, const char* type_key, int32_t version) noexcept {
    if (!module) return;
    if (module->type_key && type_key && std::strcmp(module->type_key, type_key) == 0) {
        module->loaded_version = version < module->version ? version : module->version;
    } else {
        module->loaded_version = module->version;
    }
}

// ---- writing ------------------------------------------------------------------------------------

int32_t module_save_state(t_module* module, std::ostream* out) noexcept {
    if (!out) return 0;
    module_write_state(module, *out, "");
    return 0;
}

void module_write_state(t_module* first, std::ostream& out, const char* indent) noexcept {
    try {
        ClassicLocaleScope classic(out);
        const std::string own_indent = indent ? indent : "";
        const std::string body_indent = BodyIndent(indent);
        for (t_module* m = first; m; m = m->next_sibling) {
            if (m->saved) {
                out << own_indent << WordOr(m->type_key, "-") << ' ' << WordOr(m->instance_name, "-") << " version "
                    << std::to_string(m->version) << '\n'
                    << own_indent << "{\n";
                if (m->save_state) m->save_state(m, out, body_indent.c_str());
                module_write_state(m->first_child, out, body_indent.c_str());
                out << own_indent << "}\n";
            }
            if (own_indent.empty()) break;  // the top level holds one block only
        }
        out.flush();
    } catch (...) {
        std::fprintf(stderr, "ERROR module_write_state: writing the state of %s failed\n", ShownName(first));
    }
}

int32_t module_default_save_state(t_module* module, std::ostream& out, const char* indent) noexcept {
    if (!module || !module->params) return 0;
    try {
        for (const t_param_link* link = module->params->first; link; link = link->next) {
            const Parameter* p = link->param;
            if (!p || (link->flags & PARAM_NO_SAVE)) continue;
            const char* name = p->GetName();
            if (!name || !*name) continue;
            const std::string text = p->GetInternalValueText();
            if (text.empty()) continue;
            out << (indent ? indent : "") << ' ' << name << ' ' << text << '\n';
        }
    } catch (...) {
        std::fprintf(stderr, "ERROR module_default_save_state: writing the state of %s failed\n", ShownName(module));
    }
    return 0;
}

int32_t module_save_part(t_module* module, std::ostream* out, int32_t selector) noexcept {
    if (!out) return 0;
    module_write_part(module, *out, "", selector);
    return 0;
}

void module_write_part(t_module* first, std::ostream& out, const char* indent, int32_t selector) noexcept {
    try {
        ClassicLocaleScope classic(out);
        const std::string own_indent = indent ? indent : "";
        const std::string body_indent = BodyIndent(indent);
        for (t_module* m = first; m; m = m->next_sibling) {
            if (m->saved) {
                out << own_indent << WordOr(m->type_key, "-") << ' ' << WordOr(m->instance_name, "-") << '\n'
                    << own_indent << "{\n";
                if (m->save_part) m->save_part(m, out, body_indent.c_str(), selector);
                module_write_part(m->first_child, out, body_indent.c_str(), selector);
                out << own_indent << "}\n";
            }
            if (own_indent.empty()) break;
        }
        out.flush();
    } catch (...) {
        std::fprintf(stderr, "ERROR module_write_part: writing the part of %s failed\n", ShownName(first));
    }
}

// ---- loading ---------------------------------------------------------------------------------------

int state_load_faults() noexcept { return t_faults; }

const std::vector<StateLoadNote>& state_load_notes() noexcept { return t_notes; }

void state_load_fault(const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    VReport(format, args);
    va_end(args);
}

bool state_word_is_printable(const std::string& word) noexcept { return IsPrintableWord(word); }

// Well-formed UTF-8 only. A damaged byte that leaves no well-formed name
// reads as damage: a byte of an ASCII name turned into one above 0x7F, a
// lead byte left without its continuation. Many damaged bytes leave a
// well-formed name, though: any byte turned into another printable ASCII one
// but a blank or a brace, and in "café" (63 61 66 C3 A9) 29 of the 255 other
// values of its C3 (another lead of two bytes) and 63 of those of its A9
// (another continuation). Nothing in the text tells such a name from a saved
// one, so it is read as the name it now is: a block that names no module of
// the graph so is noted, not refused, the load goes on, and the module keeps
// the script's values instead of the saved ones.
bool state_name_is_carried(std::string_view name) noexcept {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size();) {
        const size_t length = PrintableCharacterAt(name, i);
        if (length == 0 || name[i] == ' ' || name[i] == '{' || name[i] == '}') return false;
        i += length;
    }
    return true;
}

void state_name_show(std::string_view name, void (*put)(void* to, const char* piece, size_t length), void* to) {
    for (size_t i = 0; i < name.size();) {
        const size_t length = PrintableCharacterAt(name, i);
        if (length == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(name[i]));
            put(to, escaped, 4);
            ++i;
            continue;
        }
        if (name[i] == '\\') put(to, "\\\\", 2);
        else put(to, name.data() + i, length);
        i += length;
    }
}

std::string state_text_problem(const char* text) {
    const std::string_view all(text ? text : "");
    // The first block's header, word by word, as module_read_state reads it.
    size_t at = 0;
    const auto next = [&](std::string_view& word) {
        while (at < all.size() && IsSpace(static_cast<unsigned char>(all[at]))) ++at;
        const size_t start = at;
        while (at < all.size() && !IsSpace(static_cast<unsigned char>(all[at]))) ++at;
        word = all.substr(start, at - start);
        return !word.empty();
    };
    std::string_view type_key, name, word;
    if (!next(type_key)) return "it is empty: it holds no module block";
    if (!next(name) || !next(word)) return "it ends inside the header of its first block";
    if (word == "version") {
        int32_t version = 0;
        if (!next(word)) return "it ends inside the header of its first block";
        if (word.size() > kIntWordMax || !ParseInt(word, version))
            return "the version of its first block is no number";
        if (!next(word)) return "it ends inside the header of its first block";
    }
    if (word != "{") return "its first block does not open with '{'";
    if (type_key.size() > kStateWordMax || name.size() > kStateWordMax ||
        !IsPrintableWord(std::string(type_key)) || !state_name_is_carried(name))
        return "the header of its first block is damaged";
    // Braces stand only for blocks in a saved text: when they do not pair up
    // the text was cut short or holds a block's end too many.
    size_t opened = 0, closed = 0;
    for (const char c : all) {
        opened += c == '{';
        closed += c == '}';
    }
    if (opened != closed)
        return "its '{' and '}' do not pair up (" + std::to_string(opened) + " against " + std::to_string(closed) +
               "): it was cut short or is damaged";
    return std::string();
}

int32_t module_load_state(t_module* module, std::istream* in) noexcept {
    if (!in) return 0;
    LoadSession session;
    module_read_state(module, *in, false);
    try {
        if (SkipSpace(*in) == '}') {
            Report("module_load_state: unbalanced '}' after the state of %s; the rest of the text is ignored",
                   ShownName(module));
        }
    } catch (...) {
    }
    return 0;
}

void module_read_state(t_module* start, std::istream& in, bool search) noexcept {
    LoadSession session;
    try {
        ClassicLocaleScope classic(in);
        int32_t version = 1;  // kept from block to block at this level
        BlockNameCounts blocks_before;
        for (;;) {
            const int c = SkipSpace(in);
            if (c == EOF || c == '}') return;  // the end, or the close of the enclosing block
            std::string type_key, name, word;
            if (!ReadWord(in, type_key, kStateWordMax, true) || !ReadWord(in, name, kStateWordMax, true) ||
                !ReadWord(in, word, kStateWordMax, true)) {
                Report("module_read_state: the state text ends inside the header of a block (\"%s\")",
                       Shown(type_key).c_str());
                return;
            }
            if (word == "version") {
                int32_t v = 0;
                if (state_read_int(in, v)) {
                    version = v;
                } else if (in.good()) {
                    Report("module_read_state: the version of block %s is no number", Shown(name).c_str());
                }
                if (!ReadWord(in, word, kStateWordMax, true)) {
                    Report("module_read_state: the state text ends inside the header of block %s", Shown(name).c_str());
                    return;
                }
            }
            if (word != "{") Report("module_read_state: block %s does not open with '{'", Shown(name).c_str());

            // A type key or name no version writes (a type key byte outside
            // printable ASCII, a name byte no module name holds) is damage:
            // the block is not read.
            const bool damaged = !state_name_is_carried(name) || !IsPrintableWord(type_key);
            if (damaged)
                Report("module_read_state: block %s (%s) has a damaged header", Shown(name).c_str(),
                       Shown(type_key).c_str());
            int nth = 0;
            if (search && !damaged) {
                nth = blocks_before.Before(name);
                blocks_before.Add(name);
            }
            t_module* m = damaged ? nullptr : search ? FindBlockModule(start, name.c_str(), nth) : start;
            // Not damage, but not read either (or only in part): named by
            // whoever loaded the text (state_load_notes).
            if (!m && !damaged && search)
                Note(StateLoadNote::kNoSuchModule, Shown(name), Shown(type_key), version, nullptr);
            else if (m && m->saved && !damaged && m->type_key && type_key != m->type_key)
                Note(StateLoadNote::kOtherType, Shown(name), Shown(type_key), version, m);
            else if (m && m->saved && !damaged && version > m->version)
                Note(StateLoadNote::kNewerVersion, Shown(name), Shown(type_key), version, m);
            if (!m || !m->saved || (m->state_locked > 0 && m->ordinary_load > 0)) {
                if (!SkipBlock(in)) {
                    Report("module_read_state: the state text ends inside block %s", Shown(name).c_str());
                    return;
                }
                continue;
            }
            module_read_body(m, in, type_key.c_str(), version);
            if (!in.good()) {
                Report("module_read_state: the state text ends inside block %s, or it is damaged there",
                       Shown(name).c_str());
                return;
            }
        }
    } catch (...) {
        Report("module_read_state: reading the state of %s failed", ShownName(start));
        in.setstate(std::ios::failbit);
    }
}

void module_read_body(t_module* module, std::istream& in, const char* type_key, int32_t version) noexcept {
    if (!module) return;
    try {
        const std::istream::pos_type start = in.tellg();
        module_set_loaded_version(module, type_key, version);
        CallLoadState(module, in);
        if (!module->voices) return;
        if (start == std::istream::pos_type(-1)) {
            Report("module_read_body: the voices of %s cannot read again from this stream", ShownName(module));
            return;
        }
        for (t_voice_node* v = module->voices; v; v = v->next) {
            in.clear();
            in.seekg(start);
            if (!in) {
                Report("module_read_body: the voices of %s cannot read again from this stream", ShownName(module));
                return;
            }
            module_set_loaded_version(v->copy, type_key, version);
            CallLoadState(v->copy, in);
        }
    } catch (...) {
        Report("module_read_body: reading the state of %s failed", ShownName(module));
        in.setstate(std::ios::failbit);
    }
}

int32_t module_default_load_state(t_module* module, std::istream& in) noexcept {
    if (!module) return 0;
    try {
        if (module->first_child) {
            // A container: its children's blocks, then its own closing "}".
            module_read_state(module->first_child, in, true);
            if (SkipSpace(in) == '}') Consume(in);
            return 0;
        }
        std::string key, value;
        for (;;) {
            const int c = SkipSpace(in);
            if (c == EOF) break;
            if (c == '}') {
                Consume(in);
                break;
            }
            if (!ReadWord(in, key, kStateWordMax, true)) break;
            // A value cut off by the end of the text is not applied: its
            // digits may be incomplete.
            if (!ReadWord(in, value, kStateValueMax, true) || in.eof()) break;
            if (value == "}") {
                // A key without value: the "}" closes the block.
                Report("module_default_load_state: key %s of %s has no value", Shown(key).c_str(), ShownName(module));
                break;
            }
            t_param_link* link = module_find_parameter_by_name(module, key.c_str());
            if (!link) {
                // Keys of other versions are passed over; a key no version
                // writes (a byte outside printable ASCII) is damage.
                if (!IsPrintableWord(key))
                    Report("module_default_load_state: %s holds the damaged key \"%s\"", ShownName(module),
                           Shown(key).c_str());
                continue;
            }
            if (link->flags & PARAM_NO_LOAD) continue;
            if ((link->flags & PARAM_RELOAD_ONLY) && module->ordinary_load > 0) continue;
            if (!link->param->ReadsValueText(value)) {
                Report("module_default_load_state: key %s of %s has the value \"%s\", which is no number",
                       Shown(key).c_str(), ShownName(module), Shown(value).c_str());
                continue;
            }
            link->param->SetInternalValueText(value);
            if (module->parameter_changed) module->parameter_changed(module, link->param->GetId(), PARAM_CHANGED_LOADED);
        }
        if (module->saved && module->gui_writer && module->params) {
            for (const t_param_link* link = module->params->first; link; link = link->next) {
                if (!link->param) continue;
                if (link->flags & PARAM_TEXT_VALUE) {
                    module->gui_writer->PostString(module, link->param->GetId(), link->param->GetDisplayText().c_str());
                } else {
                    module->gui_writer->PostParameter(module, link->param->GetId());
                }
            }
        }
    } catch (...) {
        Report("module_default_load_state: reading the state of %s failed", ShownName(module));
        in.setstate(std::ios::failbit);
    }
    return 0;
}

int32_t module_read_part(t_module* module, std::istream* in, int32_t selector) noexcept {
    if (!in) return 0;
    LoadSession session;
    try {
        ClassicLocaleScope classic(*in);
        std::string word;
        if (!module) {
            while (ReadWord(*in, word, kStateWordMax, false)) {
            }
            return 0;
        }
        for (;;) {
            if (SkipSpace(*in) == EOF) return 0;
            std::string type_key, name;
            if (!ReadWord(*in, type_key, kStateWordMax, true) || !ReadWord(*in, name, kStateWordMax, true) ||
                !ReadWord(*in, word, 15, false)) {
                Report("module_read_part: the part text of %s ends inside a header", ShownName(module));
                return 0;
            }
            const std::istream::pos_type start = in->tellg();
            CallLoadPart(module, *in, selector);
            if (module->voices) {
                if (start == std::istream::pos_type(-1)) {
                    Report("module_read_part: the voices of %s cannot read again from this stream", ShownName(module));
                } else {
                    for (t_voice_node* v = module->voices; v; v = v->next) {
                        in->clear();
                        in->seekg(start);
                        if (!*in) break;
                        CallLoadPart(v->copy, *in, selector);
                    }
                }
            }
            const int c = SkipSpace(*in);
            if (c == '}' || c == EOF) return 0;
        }
    } catch (...) {
        Report("module_read_part: reading the part of %s failed", ShownName(module));
        in->setstate(std::ios::failbit);
    }
    return 0;
}
