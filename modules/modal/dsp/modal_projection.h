#pragma once
// A modal system (t_modal_system) projected onto its modes: for each mode
// its angular frequency per sample, its damping (decay rate per second) and
// how strongly it couples an excitation point to a listening point. The
// modal resonators (multi_mode, bowed_multi_mode, fork) build their filter
// banks from this; modes whose coupling is negligible are dropped here.
//
// Built when a module is created, never on the audio thread (the projection
// multiplies n-by-n matrices).
#include <cstddef>
#include <vector>

#include "modules/modal/dsp/modal_system.h"

namespace qvn::modal {

struct ProjectedModes {
    // Kept modes, in the system's order (rising frequency), one entry each.
    std::vector<float> omega;    // rad/sample
    std::vector<float> damping;  // per second
    std::vector<float> gain;     // excitation shape * listening shape / 3

    size_t size() const noexcept { return omega.size(); }
};

// Projects `system` at `sample_rate`, exciting at sample point `excitation`
// and listening at `listening` (rows of the mode-shape matrix). A mode is
// kept when its excitation-listening product exceeds a thousandth of the
// largest one, until `max_modes` are kept. Modes whose modal mass is not
// positive are dropped. False, with "ERROR <who>: ..." on stderr, when a
// point lies outside the system or memory runs out; `out` is then empty.
bool project_modal_system(const char* who, const t_modal_system& system, float sample_rate, int excitation,
                          int listening, int max_modes, ProjectedModes& out);

}  // namespace qvn::modal
