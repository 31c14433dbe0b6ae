#include "modules/modal/modal_objects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "modular/record_protocol.h"
#include "modules/modal/dsp/modal_builders.h"
#include "modules/modal/dsp/modal_position_index.h"
#include "modules/modal/modal_system_handle.h"

namespace qvn::modal {

namespace {

// Beyond this the O(n^3) matrix work of the builders stalls the host.
constexpr int kMaxObjectModes = 256;
constexpr float kTension = 100.0f;
constexpr float kDensity = 0.01f;

bool Positive(float x) { return x > 0.0f && std::isfinite(x); }

bool IsSurface(ModalObject o) { return o == ModalObject::kMembrane || o == ModalObject::kPlate; }

}  // namespace

t_module* create_modal_object(const char* factory, const char* own_key, ModalObject object, bool transposed,
                              const char* construction, ModalEngineFactory engine) {
    const bool surface = IsSurface(object);
    const int words = surface ? 9 : (object == ModalObject::kString ? 7 : 6);
    ConstructionText text;
    if (!read_construction_text(factory, construction, words, true, text)) return nullptr;
    const float* a = text.arguments;
    // The words after the frequency start at `rest`.
    const float length = a[0];
    const float width = surface ? a[1] : 1.0f;
    const float frequency = surface ? a[2] : a[1];
    const float decay = surface ? a[3] : a[2];
    const float inharmonicity = object == ModalObject::kString ? a[3] : 0.0f;
    const int rest = surface ? 4 : (object == ModalObject::kString ? 4 : 3);
    const float modes_word = a[rest];
    if (!Positive(frequency) || !Positive(length) || !Positive(width)) {
        std::fprintf(stderr, "ERROR %s: the frequency, length and width must be positive (%g, %g, %g)\n", factory,
                     static_cast<double>(frequency), static_cast<double>(length), static_cast<double>(width));
        return nullptr;
    }
    if (!(modes_word >= 1.0f && modes_word < static_cast<float>(kMaxObjectModes + 1))) {
        std::fprintf(stderr, "ERROR %s: %g modes is outside 1..%d\n", factory, static_cast<double>(modes_word),
                     kMaxObjectModes);
        return nullptr;
    }
    const int n = static_cast<int>(modes_word);

    t_modal_system* system = nullptr;
    switch (object) {
        case ModalObject::kString:
            system = modal_string_new(n, 50.0f / frequency, kTension, kDensity, decay, inharmonicity);
            break;
        case ModalObject::kBeam:
            system = modal_beam_new(n, 4.73f * std::sqrt(15.915494f / frequency), kTension, kDensity, decay);
            break;
        case ModalObject::kBowedBeam:
            system = modal_beam_new(n, 47.3f / std::sqrt(6.2831855f * frequency), kTension, kDensity, decay);
            break;
        case ModalObject::kMarimba:
            system = modal_marimba_new(n, 47.3f / std::sqrt(6.2831855f * frequency), kTension, kDensity, decay);
            break;
        case ModalObject::kMembrane:
        case ModalObject::kPlate: {
            const float r = width / length;
            const float f2 = 4.0f * frequency * frequency;
            const float spread = 1.0f + 1.0f / (r * r);
            system = object == ModalObject::kMembrane
                         ? modal_membrane_new(n, 1.0f, r, kTension, 100.0f * spread / f2, decay)
                         : modal_plate_new(n, 1.0f, r, kTension, 986.9605f * spread * spread / f2, decay);
            break;
        }
    }
    if (!system) return nullptr;  // the builder said why

    int excitation, listening;
    if (surface) {
        // Points on a square grid of side s, numbered row by row.
        const int s = static_cast<int>(std::sqrt(static_cast<float>(n)));
        const auto point = [&](float x, float y) {
            const int ix = modal_position_index(length, x, s);
            const int iy = modal_position_index(width, y, s);
            return transposed ? iy * s + ix : ix * s + iy;
        };
        excitation = point(a[rest + 1], a[rest + 2]);
        listening = point(a[rest + 3], a[rest + 4]);
    } else {
        excitation = modal_position_index(length, a[rest + 1], n);
        listening = modal_position_index(length, a[rest + 2], n);
    }

    char handle[kModalHandleSize];
    if (!modal_system_deposit(system, handle)) return nullptr;
    // The rate as a whole number, as the engine text carries it (no decimal
    // point, whatever the process locale).
    const long rate = text.sample_rate < 1e9f ? std::max(1L, std::lround(text.sample_rate)) : 1000000000L;
    char engine_text[256];
    std::snprintf(engine_text, sizeof engine_text, "%ld %d %d %s %d %d 0 %s %s",
                  rate, 1024, n, handle, excitation, listening, text.name, own_key);
    t_module* m = engine(engine_text);
    // An engine that failed before claiming the system leaves it waiting.
    modal_system_free(modal_system_claim(handle));
    return m;
}

}  // namespace qvn::modal
