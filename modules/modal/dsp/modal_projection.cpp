/*
 * Reduces a modal system to a list of independent modes, each with a frequency, a damping and a
 * gain between two points. Mass, damping and stiffness are taken back to modal coordinates, and
 * each mode is then read off the diagonals and kept or dropped by its gain.
 */
#include "modules/modal/dsp/modal_projection.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/os.h"

namespace qvn::modal {

bool project_modal_system(const char* who, const t_modal_system& system, float sample_rate, int excitation,
                          int listening, int max_modes, ProjectedModes& out) {
    // Cleared before the checks, so an early false return also leaves it empty.
    out = ProjectedModes{};
    const int n = system.n;
    if (n < 1 || !system.X || !system.M || !system.C || !system.K) {
        qvn::os::SayProblem("ERROR %s: the modal system is empty\n", who);
        return false;
    }
    if (excitation < 0 || excitation >= n || listening < 0 || listening >= n) {
        qvn::os::SayProblem("ERROR %s: point %d or %d is outside the %d points of the modal system\n", who,
                            excitation, listening, n);
        return false;
    }
    // Only the diagonals of Xt M X, Xt C X and Xt K X are used.
    double* mm = matrix_congruence(system.X, system.M, n);
    double* cm = matrix_congruence(system.X, system.C, n);
    double* km = matrix_congruence(system.X, system.K, n);
    bool ok = mm && cm && km;
    // Row of X for this point: ex[j] is the shape of mode j there.
    const double* ex = system.X + static_cast<size_t>(excitation) * n;
    const double* li = system.X + static_cast<size_t>(listening) * n;
    try {
        if (ok) {
            float largest = 0.0f;
            for (int j = 0; j < n; ++j) largest = std::fmax(largest, static_cast<float>(std::fabs(ex[j] * li[j])));
            // Divided by 3 because gain carries the same factor: a largest product of 0.9 keeps
            // gains above 0.0003.
            const float threshold = largest * 0.001f / 3.0f;
            const size_t keep = max_modes > 0 ? static_cast<size_t>(max_modes < n ? max_modes : n) : 0;
            out.omega.reserve(keep);
            out.damping.reserve(keep);
            out.gain.reserve(keep);
            // Stops in system order, so a small max_modes keeps the first modes that pass, not the
            // strongest. A limit of 0 or less keeps none.
            for (int j = 0; j < n && out.size() < keep; ++j) {
                const size_t d = static_cast<size_t>(j) * n + j;
                const float gain = static_cast<float>(ex[j] * (1.0 / 3.0) * li[j]);
                // The negated comparisons also drop modes whose values are NaN.
                if (!(std::fabs(gain) > threshold) || !(mm[d] > 0.0) || !(km[d] >= 0.0)) continue;
                out.omega.push_back(static_cast<float>(std::sqrt(km[d] / mm[d]) / sample_rate));
                // Modal damping 12 over modal mass 2 gives 12 per second.
                out.damping.push_back(static_cast<float>(2.0 * cm[d] / mm[d]));
                out.gain.push_back(gain);
            }
        }
    } catch (const std::bad_alloc&) {
        // Falls through to the frees below, so the three matrices are released on this path too.
        ok = false;
    }
    std::free(mm);
    std::free(cm);
    std::free(km);
    if (!ok) {
        qvn::os::SayProblem("ERROR %s: out of memory projecting %d modes\n", who, n);
        out = ProjectedModes{};
    }
    return ok;
}

}  // namespace qvn::modal
