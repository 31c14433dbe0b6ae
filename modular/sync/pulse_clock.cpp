/*
 * Saves and restores the clocked LFO settings as key and value pairs; one key table serves both
 * directions, so a written key is recognised when read back.
 */
#include "modular/sync/pulse_clock.h"

#include "modular/record_protocol.h"

// The order is that of values[], which the accessors index by number: steps_param must stay at
// index 3.
const char* const ClockedLfoSettings::kKeys[kCount] = {"clock_source_param", "tempo_coarse_param", "tempo_fine_param",
                                                       "steps_param",        "wave_type_param",    "wave_polarity_param",
                                                       "pulse_width_param"};

void ClockedLfoSettings::Write(std::ostream& out, const char* indent) const {
    for (int i = 0; i < kCount; ++i) record_write_int(out, indent, kKeys[i], kKeyWidth, values[i], false);
}

bool ClockedLfoSettings::Read(const std::string& key, const std::string& value) noexcept {
    for (int i = 0; i < kCount; ++i)
        if (key == kKeys[i]) {
            values[i] = record_parse_int(value);
            return true;
        }
    return false;
}
