/*
 * Supplies the id layout for a two-source SourceMatrix without knobs. Each source owns a run of
 * nine ids, its selector, four destinations and four amounts, and the outputs and switches follow
 * both runs. SourceMatrix reads ids and names from here when it declares its parameters, and asks
 * Classify how to react to a change.
 */
#pragma once
// "wk3_param_modulation_matrix": two MIDI sources with four slots each and a
// switch per source; no knobs, no combined outputs, and the contributions
// are summed without clamping. With every destination at 0 the sources only
// follow their events.
#include <string>

#include "modules/modulation/source_matrix.h"

namespace qvn::modulation {

struct Wk3MatrixIds {
    static constexpr const char* kTypeKey = "wk3_param_modulation_matrix";
    static constexpr bool kKnobs = false;
    // Two slots with amount 1 on the same destination add up to 2 at full source value, before the
    // modulator's scale.
    static constexpr bool kClamp = false;
    // With no destination set, Process stores new source values and returns before it sums or
    // posts anything.
    static constexpr bool kNeedsDestination = true;

    static int SourceId(int n) { return n == 1 ? 0 : 9; }
    // Source 2, slot 3 gives destination id 9 + 3 = 12 and amount id 9 + 4 + 3 = 16.
    static int DestId(int n, int m) { return SourceId(n) + m; }
    static int AmountId(int n, int m) { return SourceId(n) + 4 + m; }
    static int ValueOutId(int n) { return 17 + n; }
    static int ActiveId(int n) { return 19 + n; }
    // The -1 ids are never registered: Declare uses these three only in its knob branch, which
    // kKnobs = false removes.
    static int KnobId(int) { return -1; }
    static int MasterId(int) { return -1; }
    static int CombinedId(int) { return -1; }
    // Source 1 has no prefix, so slot 3 is "dest_3" for source 1 and "s2_dest_3" for source 2.
    static std::string Prefix(int n) { return n == 1 ? "" : "s" + std::to_string(n) + "_"; }
    static std::string SourceName(int n) { return n == 1 ? "midi_source" : "midi_source" + std::to_string(n); }
    static std::string DestName(int n, int m) { return Prefix(n) + "dest_" + std::to_string(m); }
    static std::string AmountName(int n, int m) { return Prefix(n) + "amount_" + std::to_string(m); }

    static MatrixChange Classify(int id, int& n) {
        if (id == 0 || id == 9) {
            n = id == 0 ? 1 : 2;
            return MatrixChange::kSource;
        }
        // Ids 18 and 19 are left out because they are the value outputs.
        if ((id >= 1 && id <= 8) || (id >= 10 && id <= 17) || id == 20 || id == 21) return MatrixChange::kRecompute;
        return MatrixChange::kNothing;
    }

    // In id order.
    template <class M>
    static void Register(M& x) {
        for (int n = 1; n <= 2; ++n) {
            x.RegisterParameter(&x.SourceParam(n), 0);
            for (int m = 1; m <= 4; ++m) x.RegisterParameter(&x.DestParam(n, m), 0);
            for (int m = 1; m <= 4; ++m) x.RegisterParameter(&x.AmountParam(n, m), 0);
        }
        // Outputs take 18 and 19 and switches 20 and 21, so they are registered after both source
        // runs.
        for (int n = 1; n <= 2; ++n) x.RegisterParameter(&x.ValueOutParam(n), M::kOutputFlags);
        for (int n = 1; n <= 2; ++n) x.RegisterParameter(&x.ActiveParam(n), 0);
    }
};

using WK3ParamModulationMatrix = SourceMatrix<2, 4, Wk3MatrixIds>;

t_module* create_wk3_param_modulation_matrix(const char* construction);

}  // namespace qvn::modulation
