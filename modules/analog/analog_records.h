#pragma once
// What the small analog records (volume, gains, VCA, envelopes) share.
#include <cstdint>

#include "modular/record_protocol.h"

// Added to gain and VCA outputs so that silence never turns denormal.
constexpr float kRecordDenormalGuard = 1e-22f;
// The glide of the volume and gain records between two settings.
constexpr int32_t kRecordGainRampFrames = 4000;

// Construction texts whose last number before the name is optional:
// "rate block <numbers…> [integer] name". Older graphs wrote the integer,
// newer ones leave it out; either way it is not kept.

// Reads the rate, the block size, `n_arguments` numbers and then either
// "integer name" or "name"; `integer` (when given) receives the integer, 0
// when there is none. False, with "ERROR <factory>: malformed construction
// text …" on stderr, when a word is missing or a number does not parse.
bool read_words_with_optional_integer(const char* factory, const char* text, int n_arguments,
                                      ConstructionText& out, int32_t* integer = nullptr);

// The accepts query that carries no object and asks whether the module is
// at rest with a silent output (1) or not (0).
constexpr int32_t kIdleQuery = 12;
