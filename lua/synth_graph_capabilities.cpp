#include "lua/synth_graph_capabilities.h"

#include <cstring>

// Index = attach kind; kind 25 has no name and ends the list's named run, so
// kind 26 is looked up separately.
const char* const kCapabilityNames[] = {
    "midi_in",          "midi_out",         "audio_in",          "audio_out",
    "audio_send",       "start_stop_send",  "poly_cpu_time_saver", "cpu_time_saver",
    "host_sync",        "virtual_sync_input", "master_filter",   "wrapped_effects",
    "can_stop_voice",   "wake_up",          "wrap_module",       "wrap_preset",
    "module_proxy_declaration", "pointer",  "module_mode",       "data_buffer",
    "proxy_modulator",  "proxy_poly_modulator", "proxy_multi_modulator", "proxy_mixed_modulator",
    "multi_pointer",    "generic_data",     nullptr};

namespace {
constexpr int32_t kNamedBeforeGap = 25;  // kinds 0..24 sit at their own index
constexpr int32_t kGenericDataKind = 26;
}  // namespace

const char* capability_name(int32_t kind) noexcept {
    if (kind >= 0 && kind < kNamedBeforeGap) return kCapabilityNames[kind];
    if (kind == kGenericDataKind) return kCapabilityNames[kNamedBeforeGap];
    return nullptr;
}

int32_t capability_kind(const char* name) noexcept {
    if (!name) return -1;
    for (int32_t i = 0; kCapabilityNames[i]; ++i) {
        if (std::strcmp(kCapabilityNames[i], name) == 0) return i < kNamedBeforeGap ? i : kGenericDataKind;
    }
    return -1;
}
