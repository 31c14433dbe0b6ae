/*
 * Describes the electric edition of the guitar string entirely as data and hands it to a shared
 * builder. One table gives the parameters with their ranges and defaults, one the lines of the
 * state text, one the ids posted after a state read; a single constant ties them to the type key,
 * the factory name and the port counts. The factory function passes that constant and the
 * construction text on, and nothing here processes audio or handles a message. The tables are
 * linked by parameter id, so an id changed in one of them has to change in the others too.
 */
#include "modules/strings/electric_guitar_string.h"

#include "modules/strings/guitar_string_record.h"

namespace qvn::strings {
namespace {

// Fills the min and max columns of the one kDirect row, semitone_offset, whose value comes from
// the construction text and not from a knob with a range.
constexpr float kNone = 0.0f;

// In registration order; the last one is read from the construction text and
// never from the state text. Gamma is a cutoff-like value here.
constexpr ParamRow kParamRows[] = {
    {1, "Gamma_offset", kLin, -42, 42, 0},
    {2, "inharmonicity_offset", kLin, -42, 42, 0},
    {3, "mode_coupling_offset", kLin, -42, 42, 0},
    {64, "ham_amplitude_offset", kLin, -80, 80, 0},
    {55, "nut_frequency_offset", kLin, -42, 42, 0},
    {70, "pm_frequency_offset", kLin, -42, 42, 0},
    {34, "plectrum_stiffness_offset", kLin, -42, 42, 0},
    {4, "velocity_mod_offset", kLin, -42, 42, 0},
    {36, "plectrum_soft_hard_offset", kLin, -80, 80, 0},
    {37, "plectrum_position_offset", kLin, -127, 127, 0},
    {5, "delta0_s1", kExp, 0.05f, 32, 0.05f},
    {6, "Gamma_s1", kExp, 1000, 20000, 10000},
    {7, "inharmonicity_s1", kExp, 0.02f, 0.15f, 0.02f},
    {8, "delta0_s2", kExp, 0.05f, 32, 0.05f},
    {9, "Gamma_s2", kExp, 1000, 20000, 10000},
    {10, "inharmonicity_s2", kExp, 0.02f, 0.15f, 0.02f},
    {18, "balance_s1_s2", kLin, 0, 1, 0},
    {22, "switching_time", kExp, 0.005f, 0.04f, 0.01f},
    {23, "muting_time", kExp, 0.02f, 0.6f, 0.1f},
    {30, "Z_mute", kExp, 0.01f, 100, 1},
    {40, "plectrum_protrusion", kExp, 0.0002f, 0.001f, 0.0005f},
    {41, "plectrum_stiffness", kExp, 0.5f, 500, 1},
    {45, "plectrum_stiffness_mod", kLin, 0, 6, 0},
    {42, "plectrum_speed", kExp, 0.01f, 0.3f, 0.08f},
    {48, "plectrum_speed_mod", kLin, -6, 6, 0},
    {43, "plectrum_damping", kExp, 0.006f, 0.6f, 0.1f},
    {44, "plectrum_damping_mod", kLin, -6, 6, 0},
    {39, "plectrum_type", kInt, 0, 3, 0},
    {46, "plectrum_position", kLin, 0.05f, 0.3f, 0.21f},
    {47, "plectrum_soft_hard", kExp, 100, 18000, 5000},
    {50, "mode_coupling", kExp, 0.01f, 7, 1},
    {56, "nut_amplitude", kLin, 0.5f, 0.98f, 0.9f},
    {57, "nut_frequency", kExp, 0.1f, 200, 1},
    {66, "ham_amplitude", kExp, 0.1f, 80, 2.5f},
    {67, "ham_frequency", kExp, 50, 2000, 200},
    {68, "ham_amplitude_mod", kLin, 0, 8, 4.3f},
    {71, "pm_amplitude", kLin, 0.8f, 0.999f, 0.97f},
    {72, "pm_frequency", kExp, 3, 40, 16},
    {73, "pm_frequency_mod", kLin, -1, 1, 0},
    {110, "semitone_offset", kDirect, kNone, kNone, 0},
};

// Lines whose third column is true are the "_real" keys; each repeats the id of the plain line
// directly before it, so id 6 yields both "Gamma_s1" and "Gamma_s1_real". Id 110 has no line,
// which is what keeps semitone_offset out of the state text. A new parameter that should survive
// saving needs a line here as well as its row above.
constexpr StateLine kStateLines[] = {
    {"Gamma_offset", 1}, {"inharmonicity_offset", 2}, {"mode_coupling_offset", 3},
    {"ham_amplitude_offset", 64}, {"nut_frequency_offset", 55}, {"pm_frequency_offset", 70},
    {"plectrum_stiffness_offset", 34}, {"plectrum_soft_hard_offset", 36}, {"plectrum_position_offset", 37},
    {"velocity_mod_offset", 4}, {"delta0_s1", 5}, {"Gamma_s1", 6}, {"Gamma_s1_real", 6, true},
    {"inharmonicity_s1", 7}, {"inharmonicity_s1_real", 7, true}, {"delta0_s2", 8}, {"Gamma_s2", 9},
    {"Gamma_s2_real", 9, true}, {"inharmonicity_s2", 10}, {"inharmonicity_s2_real", 10, true},
    {"balance_s1_s2", 18}, {"switching_time", 22}, {"muting_time", 23}, {"Z_mute", 30},
    {"plectrum_protrusion", 40}, {"plectrum_stiffness", 41}, {"plectrum_stiffness_real", 41, true},
    {"plectrum_speed", 42}, {"plectrum_damping", 43}, {"plectrum_type", 39}, {"plectrum_position", 46},
    {"plectrum_position_real", 46, true}, {"plectrum_soft_hard", 47}, {"plectrum_soft_hard_real", 47, true},
    {"mode_coupling", 50}, {"mode_coupling_real", 50, true}, {"nut_amplitude", 56}, {"nut_frequency", 57},
    {"nut_frequency_real", 57, true}, {"plectrum_stiffness_mod", 45}, {"plectrum_stiffness_mod_real", 45, true},
    {"plectrum_damping_mod", 44}, {"plectrum_damping_mod_real", 44, true},
    // Three keys keep the narrower fields their files have always had.
    {"plectrum_speed_mod", 48, false, 25}, {"plectrum_speed_mod_real", 48, true, 25}, {"ham_amplitude", 66},
    {"ham_amplitude_real", 66, true}, {"ham_frequency", 67}, {"ham_amplitude_mod", 68},
    {"ham_amplitude_mod_real", 68, true}, {"pm_amplitude", 71}, {"pm_frequency", 72},
    {"pm_frequency_real", 72, true}, {"pm_frequency_mod", 73, false, 26},
};

// What a state read posts to the interface, in order (69 and 19 have no
// parameter here and post 0).
constexpr int32_t kPostAfterLoad[] = {1,  2,  3,  64, 55, 70, 34, 36, 37, 4,  5,  6,  7,  8,  9,  10, 18, 22, 23, 30, 40,
                                      41, 42, 43, 47, 39, 46, 50, 56, 57, 45, 44, 48, 66, 67, 68, 69, 71, 72, 73, 19};

// The initialiser is positional, so its order has to follow the fields of the struct. The two port
// counts are both int32_t constants (8 in, 2 out), so exchanging them by mistake would not be
// caught by the compiler. The factory name is a string that repeats the name of the function below
// and has to be renamed together with it.
constexpr GuitarStringEditionTables kEdition = {
    GuitarStringEdition::kElectric, ElectricGuitarStringType::kTypeKey, "create_electric_guitar_string",
    ElectricGuitarStringType::kInputs, ElectricGuitarStringType::kOutputs, kParamRows, kStateLines, kPostAfterLoad,
};

}  // namespace
}  // namespace qvn::strings

// Defined at global scope to match its declaration in the header, which stands outside the
// namespace.
t_module* create_electric_guitar_string(const char* construction) {
    // The construction text is passed through unread, so what happens on a null or malformed text
    // is decided by the builder, as is the returned pointer. kEdition sits in an unnamed
    // namespace, so the qualified name works in this source file only.
    return qvn::strings::create_guitar_string_edition(qvn::strings::kEdition, construction);
}
