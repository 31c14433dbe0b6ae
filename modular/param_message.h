#pragma once
// A parameter event: carries a value into a module (from the interface side,
// the synth's set operations, MIDI learn) or out of it (towards the interface).
#include <cstdint>

enum ParamMessageKind : int32_t {
    PARAM_OLD_SCHOOL_INT = 1,    // value.as_int on the 0..127 scale
    PARAM_OLD_SCHOOL_FLOAT = 2,  // value.as_float on the 0..127 scale
    PARAM_TEXT = 3,              // value.as_ptr: char[] copy made by the interface queue (owns 1)
    PARAM_STRING = 4,            // value.as_ptr: std::string*; with owns set the receiver deletes it
    PARAM_INTERNAL = 7,          // value.as_float in the parameter's own unit
};

struct param_message {
    int32_t kind;
    int32_t param_id;
    uint32_t module_id;
    union {
        int32_t as_int;
        float as_float;
        void* as_ptr;
    } value;  // one machine word
    uint8_t owns;
};

// Releases what a message owns: the text of a kind-3 message, the string
// object of a kind-4 message with owns set. The value pointer becomes null.
// Queue implementations call it for messages they drop or have consumed.
void param_message_release(param_message* message) noexcept;
