#pragma once
// The module state text: one block per saved module, nested as the module
// tree is nested.
//
//   main_synth MainSynth version 1
//   {
//     tone_module tone1 version 3
//     {
//        gain 0.5
//        mode 2
//     }
//   }
//
// A block is a header line (type key, instance name, "version" and the
// module's state version), "{", the body lines the module's save_state writes
// with the block's indent plus two blanks, the children's blocks and "}".
// Blocks are matched to modules by instance name when read back, so a text
// saved by one graph loads into another built by the same script. The part
// text has the same layout without the version and carries a selected part of
// one module's state.
//
// Numbers are written and read in the classic "C" locale whatever the locale
// of the process or of the stream. The text usually comes from a host's
// project file, so reading is bounded: a truncated, unbalanced, binary or
// enormous text loads what it can and reports the rest on stderr.
#include <cstdint>
#include <ios>
#include <iosfwd>
#include <locale>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct t_module;

// Writes the state of `module` (and its saved subtree); nothing for a null stream. 0.
int32_t module_save_state(t_module* module, std::ostream* out) noexcept;
// Writes the block of `first` and, when the indent is not empty, of each of
// its following siblings. Modules whose `saved` flag is clear are left out
// with their subtree.
void module_write_state(t_module* first, std::ostream& out, const char* indent) noexcept;

// Reads a state text into `module` whatever the top block's name; nothing for
// a null stream. Always 0: what was read stays applied.
int32_t module_load_state(t_module* module, std::istream* in) noexcept;
// How many faults the last load on this thread reported (also those past the
// report budget): 0 when the text was read whole.
int state_load_faults() noexcept;
// Blocks of the last load on this thread that are no damage but were not
// read, or only in part: a block naming no module of the graph (a module
// type this version does not know, or a module an older or newer graph
// has), a block of another type than its module's, a block saved by a newer
// version of its module. The loader decides what to tell of them.
struct StateLoadNote {
    enum Kind { kNoSuchModule, kOtherType, kNewerVersion } kind;
    std::string name;       // the block's instance name
    std::string type_key;   // the block's type key
    int32_t version;        // the block's version
    std::string own_type;   // the module's type key (kOtherType, kNewerVersion)
    int32_t own_version;    // the module's version (kNewerVersion)
};
const std::vector<StateLoadNote>& state_load_notes() noexcept;
// For a module's own state reader: counts a fault of the text being loaded
// (so the load is refused as damaged) and reports it like the engine's own.
void state_load_fault(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
// True when every byte of `word` is printable ASCII (what a saved text holds).
bool state_word_is_printable(const std::string& word) noexcept;
// What a module's instance name may hold, for the graph that names a module
// and the readers that find it again in a state text alike: one or more
// characters of well-formed UTF-8 ("café"), none of them a blank, a control
// character, "{" or "}". A word of the text ends at white space, a block of
// no module is skipped by counting braces, and a control byte, or a byte
// that is no part of a UTF-8 character, in a header is damage. How long a
// name may be is the caller's rule.
bool state_name_is_carried(std::string_view name) noexcept;
// A name, every byte of it, as a message shows it: its printable characters
// as they are ("café", blanks and braces too), a backslash as "\\", and
// every other byte (NUL and the other control characters, the C1 controls
// U+0080 to U+009F among them, a byte of no well-formed UTF-8 character) as
// "\x" and its two hex digits. `put` takes the pieces in order.
void state_name_show(std::string_view name, void (*put)(void* to, const char* piece, size_t length), void* to);
// What makes `text` (up to its first zero byte) no state to load, found
// without a graph and without reading into any module: a text cut short or
// with a block's end too many (its "{" and "}" do not pair up: braces stand
// only for blocks in a saved text), or whose first block's header is
// incomplete, damaged or opens no block, which every graph's load refuses as
// damaged; and a text that holds no block at all (empty or only blanks),
// which a graph takes but loads nothing from. Empty when none of these: the
// text may still hold damage that only the modules' readers find (a value
// that is no number, a key without its value).
std::string state_text_problem(const char* text);
// Reads blocks up to a "}" that closes the enclosing block (left in the
// stream) or the end of the text. With `search` the blocks are matched by
// instance name among `start`, its siblings and, from the last of them, on
// down; without it every block goes to `start`. A name that several blocks
// of the sequence carry (a graph with two modules of one name saves one
// block for each) is dealt out in order: the n-th block of the name goes to
// the n-th module of the name that the save writes, and a block beyond the
// last such module is left out.
void module_read_state(t_module* start, std::istream& in, bool search) noexcept;
// Reads one block's body into the module and again, from the same position,
// into each of its voice copies (most recent first).
void module_read_body(t_module* module, std::istream& in, const char* type_key, int32_t version) noexcept;
// loaded_version = min(version, own version) when the type keys agree, else
// the module's own version.
void module_set_loaded_version(t_module* module, const char* type_key, int32_t version) noexcept;

// Instance-name comparison that understands the 37-character identifier
// prefix ("_xxxxxxxx_xxxx_xxxx_xxxx_xxxxxxxxxxxx" followed by the name proper).
bool module_name_equal(const char* a, const char* b) noexcept;
// The name proper: `name` past its identifier prefix, or `name` itself.
const char* module_name_without_prefix(const char* name) noexcept;

// The end-of-block test of every module's own reader: skips white space;
// true when the next character is "}" (consumed) or the stream has failed or
// ended. A reader reads its body as: while (!state_block_end(in)) { key; value(s); }
bool state_block_end(std::istream& in) noexcept;

// Words of a state text, bounded: at most `max_length` characters are kept,
// the rest of an overlong word is consumed and dropped. False when the text
// ended before a word. Module readers use these for keys and values.
constexpr size_t kStateWordMax = 1024;          // type keys, names, keys
constexpr size_t kStateValueMax = size_t{1} << 24;  // values (hexadecimal byte strings can be long)
bool state_read_word(std::istream& in, std::string& word, size_t max_length = kStateWordMax) noexcept;
// A decimal integer word in the classic locale; false (value untouched) when
// the word is missing or no integer.
bool state_read_int(std::istream& in, int32_t& value) noexcept;

// The default save_state and load_state of module_init: one line per
// registered parameter (indent, blank, name, blank, value text); reading sets
// each named parameter from its text, then posts every parameter to the
// interface. A container's default load reads its children's blocks.
int32_t module_default_save_state(t_module* module, std::ostream& out, const char* indent) noexcept;
int32_t module_default_load_state(t_module* module, std::istream& in) noexcept;

// Part texts: a selected part of one module's state (the sequencers answer
// selector 10000 with their pattern and 10001 with their song).
int32_t module_save_part(t_module* module, std::ostream* out, int32_t selector) noexcept;
void module_write_part(t_module* first, std::ostream& out, const char* indent, int32_t selector) noexcept;
int32_t module_read_part(t_module* module, std::istream* in, int32_t selector) noexcept;

// Imbues a stream with the classic locale for the guard's lifetime (when it
// has another one), so that numbers never take a process locale's separators.
class ClassicLocaleScope {
public:
    explicit ClassicLocaleScope(std::ios& stream);
    ~ClassicLocaleScope();
    ClassicLocaleScope(const ClassicLocaleScope&) = delete;
    ClassicLocaleScope& operator=(const ClassicLocaleScope&) = delete;

private:
    std::ios& stream_;
    std::optional<std::locale> saved_;
};
