/*
 * Gives the SourceMatrix template its parameter ids, names, reaction to changes and registration
 * order for S sources with D slots. The members are static, so there is no state: the ids are pure
 * arithmetic on S, D and the 1-based source n and slot m. Classify depends on the same block
 * layout as the id functions, so they must change together.
 */
#pragma once
// "generic_param_modulation_matrix_<S>_<D>": the parameter modulation matrix
// for S sources of D slots. Its ids run in blocks, each followed by one id
// no parameter carries, and each source registers its slots as
// destination/amount pairs.
#include <string>

#include "modules/modulation/source_matrix.h"

namespace qvn::modulation {

// Left undefined, so a size without a specialization below fails to compile where its key is used.
template <int S, int D>
struct GenericMatrixKey;
template <>
struct GenericMatrixKey<8, 4> {
    static constexpr const char* kKey = "generic_param_modulation_matrix_8_4";
};
template <>
struct GenericMatrixKey<4, 4> {
    static constexpr const char* kKey = "generic_param_modulation_matrix_4_4";
};
template <>
struct GenericMatrixKey<1, 1> {
    static constexpr const char* kKey = "generic_param_modulation_matrix_1_1";
};

template <int S, int D>
struct GenericMatrixIds {
    static constexpr const char* kTypeKey = GenericMatrixKey<S, D>::kKey;
    static constexpr bool kKnobs = true;
    static constexpr bool kClamp = true;
    static constexpr bool kNeedsDestination = false;
    // First id after the amounts and their gap. For S = 4, D = 4 the sources are 0 .. 3,
    // destinations 5 .. 20, amounts 22 .. 37, and W is 39. The later blocks start S + 1 = 5 apart,
    // at 39, 44, 49, 54 and 59.
    static constexpr int W = 2 * S * D + S + 3;

    static int SourceId(int n) { return n - 1; }
    static int DestId(int n, int m) { return S + 1 + (n - 1) * D + (m - 1); }
    static int AmountId(int n, int m) { return S * D + S + 2 + (n - 1) * D + (m - 1); }
    static int ActiveId(int n) { return W + (n - 1); }
    static int KnobId(int n) { return W + (S + 1) + (n - 1); }
    static int MasterId(int n) { return W + 2 * (S + 1) + (n - 1); }
    static int ValueOutId(int n) { return W + 3 * (S + 1) + (n - 1); }
    static int CombinedId(int n) { return W + 4 * (S + 1) + (n - 1); }
    static std::string SourceName(int n) { return "midi_source" + std::to_string(n); }
    static std::string DestName(int n, int m) { return "s" + std::to_string(n) + "_dest_" + std::to_string(m); }
    static std::string AmountName(int n, int m) { return "s" + std::to_string(n) + "_amount_" + std::to_string(m); }

    static MatrixChange Classify(int id, int& n) {
        if (id >= 0 && id < S) {
            n = id + 1;
            return MatrixChange::kSource;
        }
        // Runs from the first destination to the last master id, 5 .. 52 for 4 by 4. The value and
        // combined outputs lie above it, so changes to them ask for no recompute. n is set only
        // for a source.
        if (id >= S + 1 && id <= W + 3 * S + 1) return MatrixChange::kRecompute;
        return MatrixChange::kNothing;
    }

    template <class M>
    static void Register(M& x) {
        for (int n = 1; n <= S; ++n) {
            x.RegisterParameter(&x.SourceParam(n), 0);
            for (int m = 1; m <= D; ++m) {
                x.RegisterParameter(&x.DestParam(n, m), 0);
                x.RegisterParameter(&x.AmountParam(n, m), 0);
            }
            x.RegisterParameter(&x.ActiveParam(n), 0);
            x.RegisterParameter(&x.KnobParam(n), 0);
            x.RegisterParameter(&x.MasterParam(n), 0);
            x.RegisterParameter(&x.ValueOutParam(n), M::kOutputFlags);
            x.RegisterParameter(&x.CombinedParam(n), M::kOutputFlags);
        }
    }
};

// Passes the same S and D to the matrix and its ids, so the two cannot disagree.
template <int S, int D>
using GenericParamModulationMatrix = SourceMatrix<S, D, GenericMatrixIds<S, D>>;

t_module* create_generic_param_modulation_matrix_8_4(const char* construction);
t_module* create_generic_param_modulation_matrix_4_4(const char* construction);
t_module* create_generic_param_modulation_matrix_1_1(const char* construction);

}  // namespace qvn::modulation
