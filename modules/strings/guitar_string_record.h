#pragma once
// The record shared by the guitar string editions ("guitar_string",
// "electric_guitar_string", "guitar_string_mx1"): one parameter engine with
// offsets, old-school and internal messages, apply-offset commands and the
// state text, filled from an edition's tables; the sound is the shared
// GuitarStringLoop switched to the edition.
#include <cstdint>
#include <span>

#include "modules/strings/dsp/guitar_string_loop.h"

struct t_module;

namespace qvn::strings {

enum ParamKind { kLin, kExp, kInt, kDirect };

struct ParamRow {
    int32_t id;
    const char* name;
    ParamKind kind;
    float min, max, value;
};

// A state-text line: a parameter's internal value, or (effective) the
// effective value of the main parameter `id`. The key is padded to
// `key_width` and followed by one blank.
struct StateLine {
    const char* key;
    int32_t id;
    bool effective = false;
    int key_width = 27;
};

struct GuitarStringEditionTables {
    GuitarStringEdition edition;
    const char* type_key;  // the type text of its records
    const char* factory;   // for messages
    int32_t inputs, outputs;
    std::span<const ParamRow> params;  // registration order; `semitone_offset` (110) last
    std::span<const StateLine> lines;
    std::span<const int32_t> post_after_load;
};

t_module* create_guitar_string_edition(const GuitarStringEditionTables& edition, const char* construction);

}  // namespace qvn::strings
