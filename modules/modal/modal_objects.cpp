#include "modules/modal/modal_objects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "modular/record_protocol.h"
#include "modules/modal/dsp/modal_builders.h"
#include "modules/modal/dsp/modal_position_index.h"
#include "modules/modal/dsp/resonator_bank.h"
#include "modules/modal/modal_system_handle.h"
#include "platform/os.h"

namespace qvn::modal {

namespace {

constexpr float kTension = 100.0f;
constexpr float kDensity = 0.01f;
constexpr double kBankShare = kModeFrequencyLimit / 6.283185307179586;
static_assert(kBankShare > kSoundingShareOfRate * 0.999999 && kBankShare < kSoundingShareOfRate * 1.000001,
              "kSoundingShareOfRate is the bank's limit over 2 pi");

// A polyphonic module makes one object per voice from the same words, and a
// graph is built again at each sample rate: a note about the words is said
// once per process.
void SayOnce(const char* line) {
    if (qvn::os::FirstTimeInProcess(line)) std::fputs(line, stderr);
}

bool IsSurface(ModalObject o) { return o == ModalObject::kMembrane || o == ModalObject::kPlate; }

std::span<const TakenRange> WordsOf(ModalObject o) {
    if (IsSurface(o)) return kSurfaceWords;
    if (o == ModalObject::kString) return kStringWords;
    return kBarWords;
}

}  // namespace

t_module* create_modal_object(const char* factory, const char* own_key, ModalObject object, bool transposed,
                              const char* construction, ModalEngineFactory engine) {
    const bool surface = IsSurface(object);
    const std::span<const TakenRange> taken = WordsOf(object);
    const int words = static_cast<int>(taken.size());
    ConstructionText text;
    if (!read_construction_text(factory, construction, words, true, text)) return nullptr;
    const float* a = text.arguments;
    // The words after the frequency start at `rest`, the mode count first.
    const int rest = surface ? 4 : (object == ModalObject::kString ? 4 : 3);
    // The mode count is read as a number and counts whole.
    for (int i = 0; i < words; ++i)
        if (!check_taken(factory, taken[i], i == rest ? std::floor(a[i]) : a[i])) return nullptr;
    const float length = a[0];
    const float width = surface ? a[1] : 1.0f;
    const float frequency = surface ? a[2] : a[1];
    const float decay = surface ? a[3] : a[2];
    const float inharmonicity = object == ModalObject::kString ? a[3] : 0.0f;
    const int n = static_cast<int>(a[rest]);
    // Above what the rate sounds the object is silent unless its pitch input
    // brings its lowest mode down: taken (a script may do that), but said.
    const double sounding = kSoundingShareOfRate * text.sample_rate;
    if (frequency > sounding) {
        char line[256];
        std::snprintf(line, sizeof line,
                      "%s: at a sample rate of %g Hz a %s sounds only below %g Hz: at %g Hz it is silent unless its "
                      "pitch input brings its lowest mode below\n",
                      factory, static_cast<double>(text.sample_rate), own_key, sounding,
                      static_cast<double>(frequency));
        SayOnce(line);
    }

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
