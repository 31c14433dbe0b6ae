/*
 * Supplies the id layout that turns the shared SourceMatrix into a four by four matrix with knobs.
 * Declare takes ids and names from it and then calls Register, while ParameterChanged asks
 * Classify what a changed id means. The id formulas and the ranges in Classify describe the same
 * layout, so they must change together.
 */
#pragma once
// "param_modulation_matrix": four MIDI sources with four slots each, knobs
// and combined outputs; the four destinations of a source are registered
// before its four amounts.
#include <string>

#include "modules/modulation/source_matrix.h"

namespace qvn::modulation {

struct ClassicMatrixIds {
    static constexpr const char* kTypeKey = "param_modulation_matrix";
    static constexpr bool kKnobs = true;
    // With amount 1, knob 1 and source value 1, the product 2 is held to 1.
    static constexpr bool kClamp = true;
    // The full pass runs even with every destination at 0, so the combined outputs are still
    // refreshed.
    static constexpr bool kNeedsDestination = false;

    static int SourceId(int n) { return n - 1; }
    // Sources and slots count from 1: source 3, slot 2 has destination id 4 + 8 + 1 = 13 and
    // amount id 29.
    static int DestId(int n, int m) { return 4 + 4 * (n - 1) + (m - 1); }
    static int AmountId(int n, int m) { return 20 + 4 * (n - 1) + (m - 1); }
    static int ValueOutId(int n) { return 36 + n - 1; }
    static int ActiveId(int n) { return 40 + n - 1; }
    static int KnobId(int n) { return 44 + n - 1; }
    static int MasterId(int n) { return 48 + n - 1; }
    static int CombinedId(int n) { return 52 + n - 1; }
    static std::string SourceName(int n) { return "midi_source" + std::to_string(n); }
    static std::string DestName(int n, int m) { return "s" + std::to_string(n) + "_dest_" + std::to_string(m); }
    static std::string AmountName(int n, int m) { return "s" + std::to_string(n) + "_amount_" + std::to_string(m); }

    // `n` is written only for kSource; other results leave it alone.
    static MatrixChange Classify(int id, int& n) {
        if (id >= 0 && id <= 3) {
            n = id + 1;
            return MatrixChange::kSource;
        }
        // The gaps, 36 to 39 and from 52 up, are the outputs the matrix writes itself.
        if ((id >= 4 && id <= 35) || (id >= 40 && id <= 51)) return MatrixChange::kRecompute;
        return MatrixChange::kNothing;
    }

    template <class M>
    static void Register(M& x) {
        // Registration order is not id order: source 1 registers 0, 4 to 7, 20 to 23, 40, 44, 48,
        // 36, 52.
        for (int n = 1; n <= M::kSources; ++n) {
            x.RegisterParameter(&x.SourceParam(n), 0);
            for (int m = 1; m <= M::kSlots; ++m) x.RegisterParameter(&x.DestParam(n, m), 0);
            for (int m = 1; m <= M::kSlots; ++m) x.RegisterParameter(&x.AmountParam(n, m), 0);
            x.RegisterParameter(&x.ActiveParam(n), 0);
            x.RegisterParameter(&x.KnobParam(n), 0);
            x.RegisterParameter(&x.MasterParam(n), 0);
            x.RegisterParameter(&x.ValueOutParam(n), M::kOutputFlags);
            x.RegisterParameter(&x.CombinedParam(n), M::kOutputFlags);
        }
    }
};

using ParamModulationMatrix = SourceMatrix<4, 4, ClassicMatrixIds>;

t_module* create_param_modulation_matrix(const char* construction);

}  // namespace qvn::modulation
