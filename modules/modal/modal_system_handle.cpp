/*
 * Keeps a small locked table in which a modal system waits under a serial number, and turns a
 * construction text back into projected modes. modal_system_deposit stores the pointer and writes
 * the handle; read_modal_engine_text scans that handle from the text, gets the pointer back
 * through modal_system_claim, projects the system and frees it. Ownership moves with the pointer,
 * first to the table and then to the claimer.
 */
#include "modules/modal/modal_system_handle.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "modular/catalog_construction.h"
#include "platform/os.h"

namespace qvn::modal {

namespace {

constexpr char kPrefix[] = "modal_system:";
// A system waits only between its object's factory and the engine's: a few
// slots serve every factory running at once.
constexpr int kSlots = 16;

struct Slot {
    uint64_t serial = 0;  // 0: free
    t_modal_system* system = nullptr;
};

std::mutex g_lock;
Slot g_slots[kSlots];
// Counts up without reuse: after serial 1 is claimed, the next deposit may take the same slot but
// gets 2, so the old handle finds nothing. It starts at 1 because 0 marks a free slot.
uint64_t g_next_serial = 1;

}  // namespace

bool modal_system_deposit(t_modal_system* system, char (&handle)[kModalHandleSize]) {
    handle[0] = '\0';
    if (!system) return false;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        for (Slot& s : g_slots) {
            if (s.serial != 0) continue;
            s.serial = g_next_serial++;
            s.system = system;
            std::snprintf(handle, kModalHandleSize, "%s%" PRIu64, kPrefix, s.serial);
            return true;
        }
    }
    // The lock is already released here, so neither the message nor the free holds up other
    // threads.
    qvn::os::SayProblem("ERROR modal_system_deposit: too many modal systems wait for their resonator\n");
    modal_system_free(system);
    return false;
}

t_modal_system* modal_system_claim(const char* handle) {
    const size_t prefix = sizeof kPrefix - 1;
    if (!handle || std::strncmp(handle, kPrefix, prefix) != 0) return nullptr;
    const char* digits = handle + prefix;
    uint64_t serial = 0;
    for (const char* p = digits; *p; ++p) {
        // The bound is tested before multiplying, so serial * 10 + 9 still fits in 64 bits. "12"
        // gives 1, then 12; no digits at all leave 0, which is refused below.
        if (*p < '0' || *p > '9' || serial > (UINT64_MAX - 9) / 10) return nullptr;
        serial = serial * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (serial == 0) return nullptr;
    std::lock_guard<std::mutex> lock(g_lock);
    for (Slot& s : g_slots) {
        if (s.serial != serial) continue;
        t_modal_system* system = s.system;
        s = Slot{};
        return system;
    }
    return nullptr;
}

bool read_modal_engine_text(const char* factory, const char* text, ModalEngineText& out) {
    int block = 0, modes = 0, excitation = 0, listening = 0, flag = 0;
    char handle[kModalHandleSize] = {};
    char caller[64] = {};
    if (!construction_scan(factory, text, 9, "%f %d %d %31s %d %d %d %63s %63s", &out.sample_rate, &block, &modes,
                           handle, &excitation, &listening, &flag, out.name, caller))
        return false;
    // The negated comparison makes NaN fail too; infinity needs isfinite.
    if (!(out.sample_rate > 0.0f) || !std::isfinite(out.sample_rate)) {
        qvn::os::SayProblem("ERROR %s: the sample rate must be positive\n", factory);
        return false;
    }
    t_modal_system* system = modal_system_claim(handle);
    if (!system) {
        qvn::os::SayProblem("ERROR %s: '%s' names no modal system handed over by a modal object\n", factory, handle);
        return false;
    }
    const bool ok = project_modal_system(factory, *system, out.sample_rate, excitation, listening, modes, out.modes);
    // The claim made this function the owner, so the system is freed whether or not the projection
    // succeeded.
    modal_system_free(system);
    // Numbers the modal system cannot hold (a frequency or an inharmonicity
    // far too large) leave it no mode: such a resonator could only be silent.
    if (ok && out.modes.size() == 0) {
        qvn::os::SayProblem("ERROR %s: the %s keeps no mode it can sound (its words overflow its modal system), so it "
                            "could only be silent\n",
                            factory, caller);
        return false;
    }
    return ok;
}

}  // namespace qvn::modal
