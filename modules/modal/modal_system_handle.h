#pragma once
// How a modal object hands its modal system to the resonator engine it
// builds through a construction text: never as an address a script could
// write, but as a handle that names a system deposited a moment before. The
// engine's factory claims it (once); a text whose handle names nothing is
// refused.
//
// Control side only (module construction); a lock keeps factories of
// several instances on several threads apart.
#include <cstddef>

#include "modules/modal/dsp/modal_projection.h"
#include "modules/modal/dsp/modal_system.h"

namespace qvn::modal {

constexpr size_t kModalHandleSize = 32;

// Takes the system over and writes its handle ("modal_system:<serial>").
// False (the system freed, a message on stderr) when too many systems wait
// for their engine.
bool modal_system_deposit(t_modal_system* system, char (&handle)[kModalHandleSize]);

// The deposited system the handle names, now owned by the caller; null when
// the handle names none (never deposited, or claimed already).
t_modal_system* modal_system_claim(const char* handle);

// What a modal engine is built from: its construction text "rate block
// modes handle excitation listening flag name caller" (the block size, flag
// and caller's type key are read and ignored).
struct ModalEngineText {
    float sample_rate = 0.0f;
    char name[64] = {};
    ProjectedModes modes;
};

// Reads the text, claims the system its handle names, projects it (at most
// `modes` kept) and frees it. False, with "ERROR <factory>: ..." on stderr,
// for a malformed text, a rate that is not positive, a handle that names no
// system, or points outside the system.
bool read_modal_engine_text(const char* factory, const char* text, ModalEngineText& out);

}  // namespace qvn::modal
