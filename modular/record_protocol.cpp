/*
 * Shared plumbing for records: parsing construction text, building the record header, answering
 * and posting parameters, and writing and reading saved state. State is written as one key and
 * value per line in the classic locale and read back as pairs of words, which the parse functions
 * turn into numbers without consulting a locale. Bad numbers in state become 0, whereas bad
 * construction text is refused with a message.
 */
#include "modular/record_protocol.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <istream>
#include <locale>
#include <ostream>
#include <sstream>

#include "modular/state_text.h"
#include "modular/synth_queues.h"
#include "platform/os.h"

namespace {

constexpr size_t kStateWordLimit = 127;

// Pads the key to key_width, then adds one separating space. With width 6, "gain" gets two padding
// spaces and the separator; a key longer than the width gets no padding but still the separator,
// so key and value never run together.
void WriteKey(std::ostream& out, const char* indent, const char* key, int key_width, bool blank_before_key = true) {
    out << indent;
    if (blank_before_key) out << ' ';
    out << key;
    for (int n = static_cast<int>(std::strlen(key)); n < key_width; ++n) out << ' ';
    out << ' ';
}

}  // namespace

void report_malformed_construction(const char* factory, const char* text) {
    qvn::os::SayProblem("ERROR %s: malformed construction text \"%.80s\"\n", factory, text ? text : "");
}

// Reads the rate, a block size that is dropped, then the arguments, leaving the stream in front of
// the name. With two arguments, "44100 64 0.5 3 osc" gives rate 44100 and arguments 0.5 and 3, and
// "osc" is still unread. On failure `out` may be partly filled.
bool read_construction_numbers(std::istream& in, int n_arguments, ConstructionText& out) {
    if (n_arguments < 0 || n_arguments > kMaxConstructionArguments) return false;
    int block = 0;
    in >> out.sample_rate >> block;
    for (int i = 0; i < n_arguments; ++i) in >> out.arguments[i];
    // One check after all the reads is enough: once an extraction fails, the later ones do nothing
    // and the stream stays failed.
    bool ok = static_cast<bool>(in) && std::isfinite(out.sample_rate);
    for (int i = 0; ok && i < n_arguments; ++i) ok = std::isfinite(out.arguments[i]);
    return ok;
}

bool read_construction_text(const char* factory, const char* text, int n_arguments, bool rate_must_be_positive,
                            ConstructionText& out) {
    // Guards the fixed argument array. It returns without a message because the count comes from
    // the caller, not from the text.
    if (n_arguments < 0 || n_arguments > kMaxConstructionArguments) return false;
    std::istringstream in{std::string(text ? text : "")};
    in.imbue(std::locale::classic());
    std::string name;
    // The name is a single word and must be present; it is read only if the numbers were good.
    bool ok = read_construction_numbers(in, n_arguments, out) && static_cast<bool>(in >> name);
    if (ok && rate_must_be_positive) ok = out.sample_rate > 0.0f;
    if (!ok) {
        report_malformed_construction(factory, text);
        return false;
    }
    // Cuts a name that is too long to fit the field instead of refusing it.
    std::snprintf(out.name, sizeof out.name, "%s", name.c_str());
    return true;
}

t_module* record_new(const char* factory, size_t state_size, int32_t n_inputs, int32_t n_outputs,
                     const char* type_key, const char* instance_name) {
    t_module* m = module_alloc(state_size);
    if (!m) {
        qvn::os::SayProblem("ERROR %s: out of memory\n", factory);
        return nullptr;
    }
    module_init(m, n_inputs, n_outputs);
    // module_init leaves a record whose ports it could not make without any.
    const bool ports = m->n_inputs == std::max(n_inputs, 0) && m->n_outputs == std::max(n_outputs, 0);
    // Setting the key or the name can fail after the ports exist, so every failure here goes
    // through module_free, which takes the whole record.
    if (!ports || !module_set_type_key(m, type_key) || !module_set_instance_name(m, instance_name)) {
        qvn::os::SayProblem("ERROR %s: out of memory\n", factory);
        module_free(m);
        return nullptr;
    }
    return m;
}

// Only the two 0..127 kinds yield a number; any other kind reads as 0 and is released here, so its
// value must not be used afterwards.
float record_message_value(param_message* msg) noexcept {
    switch (msg->kind) {
        case PARAM_OLD_SCHOOL_FLOAT:
            return msg->value.as_float;
        case PARAM_OLD_SCHOOL_INT:
            return static_cast<float>(msg->value.as_int);
        default:
            param_message_release(msg);  // a text or string it owns
            return 0.0f;
    }
}

// Clamps before casting, since converting a double outside the int32_t range is undefined. With
// limits 0 and 10, 3.9 gives 3, -2 gives 0 and 12 gives 10. The negated first test also sends NaN
// to `lo`.
int32_t record_truncate(double value, int32_t lo, int32_t hi) noexcept {
    if (!(value >= static_cast<double>(lo))) return lo;
    if (value >= static_cast<double>(hi)) return hi;
    return static_cast<int32_t>(value);
}

int32_t record_answer(t_module* m, int32_t id, int32_t value, param_message* out) noexcept {
    out->kind = PARAM_OLD_SCHOOL_INT;
    out->param_id = id;
    out->module_id = m->module_id;
    out->value.as_int = value;
    out->owns = 0;
    return 0;
}

void record_post(t_module* m, int32_t id) noexcept {
    if (m->saved && m->gui_writer) m->gui_writer->PostParameter(m, id);
}

void record_write_float(std::ostream& out, const char* indent, const char* key, int key_width, float value,
                        bool blank_before_key) {
    // Must precede the number: a locale with a decimal comma would write 0.5 as "0,5", which
    // record_parse_float reads back as 0.
    ClassicLocaleScope classic(out);
    WriteKey(out, indent, key, key_width, blank_before_key);
    out << value << std::endl;
}

void record_write_int(std::ostream& out, const char* indent, const char* key, int key_width, int32_t value,
                      bool blank_before_key) {
    ClassicLocaleScope classic(out);
    WriteKey(out, indent, key, key_width, blank_before_key);
    out << value << std::endl;
}

float record_parse_float(const std::string& word) noexcept {
    const char* first = word.c_str();
    const char* last = first + word.size();
    // std::from_chars does not accept a leading plus sign, so it is skipped by hand.
    if (first != last && *first == '+') ++first;
    float value = 0.0f;
    const auto result = std::from_chars(first, last, value);
    // Characters after the number are ignored, so "3.5x" gives 3.5. Words such as "inf" and "nan"
    // do parse, hence the separate finite check.
    if (result.ec != std::errc() || !std::isfinite(value)) return 0.0f;
    return value;
}

int32_t record_parse_int(const std::string& word) noexcept {
    const char* first = word.c_str();
    const char* last = first + word.size();
    if (first != last && *first == '+') ++first;
    int32_t value = 0;
    const auto result = std::from_chars(first, last, value);
    // Stops at the first character that is not a digit, so "12.7" gives 12; a number too large for
    // int32_t gives 0.
    return result.ec == std::errc() ? value : 0;
}

bool record_read_pair(std::istream& in, std::string& key, std::string& value) {
    // Asked before any word is read, so that the end of a block is not taken for a key.
    if (state_block_end(in)) return false;
    // A key whose value the text no longer holds is dropped with it.
    if (!state_read_word(in, key, kStateWordLimit) || !state_read_word(in, value, kStateWordLimit)) return false;
    if (value == "}") {
        // A key without value: the "}" closes the block, or the reader would
        // go on into the blocks that follow and take them for its own.
        qvn::os::SayProblem("ERROR record_read_pairs: key \"%.40s\" has no value\n", key.c_str());
        return false;
    }
    return true;
}


int32_t record_save_nothing(t_module*, std::ostream&, const char*) { return 0; }

// Reads the pairs and discards them, which moves the stream past state the record has no use for.
int32_t record_load_nothing(t_module*, std::istream& in) {
    record_read_pairs(in, [](const std::string&, const std::string&) {});
    return 0;
}
