#pragma once
// The rows of the built-in catalog as data: one row per module type, in
// registration order. Only catalog_builtin.cpp reads this header.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "modular/type_repository.h"

namespace catalog {

struct Param {
    const char* name;
    int32_t kind;  // CreationParameterKind
    double def, min, max;
    uint8_t flag;
};

// Float creation parameters carry flag 1 throughout the catalog.
constexpr Param F(const char* name, double def, double min, double max) {
    return {name, PARAMETER_KIND_FLOAT, def, min, max, 1};
}
constexpr Param I(const char* name, int32_t def, int32_t min, int32_t max, uint8_t flag = 0) {
    return {name, PARAMETER_KIND_INT, double(def), double(min), double(max), flag};
}

struct Message {
    int32_t id;
    const char* name;
    const char* description;
};

// Which of the usual leading creation parameters a row starts with.
enum Leading : uint8_t {
    LEAD_RATE_BUFFER = 0,        // "Sampling Rate", "Buffer Size"
    LEAD_RATE,                   // "Sampling Rate" only
    LEAD_BUFFER,                 // "Buffer Size" only
    LEAD_RATE_MIDI_HANDLING,     // "Sampling Rate", "New MIDI Channel Handling"
    LEAD_NONE,                   // the row lists every parameter itself
};

enum RowFlag : uint8_t {
    ROW_NO_NAMES = 1,        // registered without SetNames
    ROW_TEXT_REFUSED = 2,    // modules need a handle no construction text can carry
    ROW_SEQUENCER_HELP = 4,  // help text built from the sequencer template
    ROW_STRING_CV_OUTPUTS = 8,  // six strings of seven control outputs, built by rule
};

struct Row {
    const char* category = nullptr;
    const char* subcategory = nullptr;  // null for a type directly in its category
    const char* key = nullptr;
    const char* display = nullptr;
    const char* short_name = nullptr;  // null: the display name
    const char* help = nullptr;        // null: a short text titled help_title
    const char* help_title = nullptr;  // null: the display name
    std::initializer_list<const char*> inputs = {};
    std::initializer_list<const char*> outputs = {};
    std::initializer_list<Param> params = {};  // after the leading ones
    std::initializer_list<Message> messages = {};
    const char* factory = nullptr;   // the factory the row names; null: the type has none
    const char* recorded = nullptr;  // type text of the records its factory makes; null: the key
    uint8_t lead = 0;
    uint16_t roles = 0;        // bit ModuleTypeRole
    uint8_t flags = 0;         // RowFlag
};

constexpr uint16_t Role(ModuleTypeRole r) { return uint16_t(1u << r); }

extern const Row kRows[];
extern const size_t kRowCount;

// The factory a row carries while no module family has wired its own: it
// writes "ERROR <factory>: module type '<key>' is not available" to stderr
// and returns null. Null for a row index out of range.
t_module_factory MissingFactory(size_t row);
bool IsMissingFactory(t_module_factory factory);

}  // namespace catalog
