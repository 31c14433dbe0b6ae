#pragma once
// What the record-based module libraries (generators, effects, filters)
// share: reading the construction text "rate block <arguments…> name", the
// value a parameter message carries, the old-school integer a get_parameter
// answers with, posting to the interface, and the state-text body of one
// "key value" line per setting with keys padded to the type's own width.
// (Types that glide their settings at the control rate use the shared
// ControlClock and ControlFollower, modular/dsp/control_followers.h.)
//
// A type's callbacks are plain functions over its record; its state follows
// the header in the same allocation (module_state_as<State>). A type either
// keeps Parameter objects and the record's default callbacks, or keeps plain
// fields and its own set_parameter / get_parameter / save_state / load_state
// built from the helpers below.
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "modular/module.h"

constexpr int kMaxConstructionArguments = 12;

struct ConstructionText {
    float sample_rate = 0.0f;
    float arguments[kMaxConstructionArguments] = {};
    char name[64] = {};  // at most 63 characters, longer names are cut
};

// Reads the sample rate, the block size (discarded), `n_arguments` numbers
// and the instance name, in the classic locale. False, with "ERROR
// <factory>: malformed construction text …" on stderr, when a word is
// missing or a number does not parse, or (with `rate_must_be_positive`) the
// rate is not a positive finite number.
bool read_construction_text(const char* factory, const char* text, int n_arguments, bool rate_must_be_positive,
                            ConstructionText& out);

// The parts of it for readers whose words after the numbers differ: the
// rate, the block size and `n_arguments` numbers from `in` (whose locale the
// caller sets), true when they parsed and are finite; and the message.
bool read_construction_numbers(std::istream& in, int n_arguments, ConstructionText& out);
void report_malformed_construction(const char* factory, const char* text);

// A zero-filled record with room for `state_size` bytes behind the header,
// its ports, type key and instance name set; null (with a message) when
// memory for any of them is exhausted.
t_module* record_new(const char* factory, size_t state_size, int32_t n_inputs, int32_t n_outputs,
                     const char* type_key, const char* instance_name);

// The value of a message on the 0..127 scale: kind 2 as sent, kind 1
// converted to float, every other kind 0. A text or string the message owns
// is released, as the receiver owns it whether it takes it or not.
float record_message_value(param_message* msg) noexcept;

// Truncates toward zero and limits to lo..hi (NaN gives lo), without the
// undefined conversion of an out-of-range double.
int32_t record_truncate(double value, int32_t lo, int32_t hi) noexcept;

// {kind 1, id, the record's module id, value}; returns 0 (answered).
int32_t record_answer(t_module* m, int32_t id, int32_t value, param_message* out) noexcept;

// Posts the parameter to the interface when the record is saved and has a
// GUI writer.
void record_post(t_module* m, int32_t id) noexcept;

// Writes one state line: indent, blank, the key padded with blanks to
// `key_width`, blank, the value, newline, flush (classic locale). Formats
// without the blank before the key pass `blank_before_key` false.
void record_write_float(std::ostream& out, const char* indent, const char* key, int key_width, float value,
                        bool blank_before_key = true);
void record_write_int(std::ostream& out, const char* indent, const char* key, int key_width, int32_t value,
                      bool blank_before_key = true);

// The conversions of state values: a number prefix in the classic locale,
// 0 when the word does not start with one (or is not finite).
float record_parse_float(const std::string& word) noexcept;
int32_t record_parse_int(const std::string& word) noexcept;

// Reads "key value" pairs until the block's "}" (consumed) or the end of the
// stream, handing each pair to `visit(key, value)`. Words longer than 127
// characters are cut.
template <typename Visit>
void record_read_pairs(std::istream& in, Visit&& visit);

// A state that keeps nothing in its state text: writes no line, and reads
// the block's words and "}" all the same, or the enclosing reader would take
// the "}" for its own and miss the blocks after it.
int32_t record_save_nothing(t_module* m, std::ostream& out, const char* indent);
int32_t record_load_nothing(t_module* m, std::istream& in);

// A state text of float settings, one "key value" line each: the key, the
// state's member it holds and, where a loaded value must be made usable,
// the function that does it.
template <class State>
struct RecordFloatKey {
    const char* key;
    float State::*value;
    float (*usable)(float) = nullptr;
};

// One line per key, in the list's order.
template <class State, size_t N>
void record_write_floats(std::ostream& out, const char* indent, int key_width, const State& s,
                         const RecordFloatKey<State> (&keys)[N]) {
    for (const RecordFloatKey<State>& k : keys) record_write_float(out, indent, k.key, key_width, s.*k.value);
}

// Reads the block's pairs (record_read_pairs) into the members their keys
// name; a key not in the list is passed over.
template <class State, size_t N>
void record_read_floats(std::istream& in, State& s, const RecordFloatKey<State> (&keys)[N]);

// ---- implementation details of the templates ----
bool record_read_pair(std::istream& in, std::string& key, std::string& value);

template <typename Visit>
void record_read_pairs(std::istream& in, Visit&& visit) {
    std::string key, value;
    while (record_read_pair(in, key, value)) visit(key, value);
}

template <class State, size_t N>
void record_read_floats(std::istream& in, State& s, const RecordFloatKey<State> (&keys)[N]) {
    record_read_pairs(in, [&](const std::string& key, const std::string& value) {
        for (const RecordFloatKey<State>& k : keys) {
            if (key != k.key) continue;
            const float v = record_parse_float(value);
            s.*k.value = k.usable ? k.usable(v) : v;
            return;
        }
    });
}
