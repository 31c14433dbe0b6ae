#pragma once
// "static_delay": a mono delay line without feedback, up to 5 seconds
// (message 1: 5 × (c/127)² seconds), whose read point glides to a new time
// over one second. Construction text "rate block name"; the line (131072 to
// 1048576 samples by rate) is made at construction, no module above 192 kHz.
#include <cstdint>
#include <iosfwd>

struct t_module;

namespace qvn::effect_library {
class GlideDelay;
struct StaticDelayType {
    static constexpr const char* kTypeKey = "static_delay";
    static constexpr int32_t kInputs = 1, kOutputs = 1;
};
GlideDelay& StaticDelayLineOf(t_module* m) noexcept;

// The state body of the one-setting delays: either bare numbers (each one
// applied in turn) or "key value" pairs of which only `key` is applied.
// Returns whether anything was applied.
template <typename Apply>
void ReadOneSetting(std::istream& in, const char* key, Apply&& apply);
}  // namespace qvn::effect_library

t_module* create_static_delay(const char* construction);

// ---- implementation of the template ----
#include <cctype>
#include <istream>
#include <string>

#include "modular/record_protocol.h"
#include "modular/state_text.h"

template <typename Apply>
void qvn::effect_library::ReadOneSetting(std::istream& in, const char* key, Apply&& apply) {
    if (state_block_end(in)) return;
    const int next = in.peek();
    if (next >= '0' && next <= '9') {
        std::string word;
        while (!state_block_end(in) && state_read_word(in, word, 127)) apply(record_parse_int(word));
        return;
    }
    record_read_pairs(in, [&](const std::string& k, const std::string& value) {
        if (k == key) apply(record_parse_int(value));
    });
}
