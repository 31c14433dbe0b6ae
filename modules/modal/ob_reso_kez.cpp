// "ob_reso_kez": the Ob resonator with four more modulation inputs (radius,
// opening, decay, damping tilt); a new note at a new pitch starts from
// silence and the excitation stays within a narrow band of the object.
#include "modules/modal/ob_resonator.h"

t_module* create_ob_reso_kez(const char* construction) {
    return qvn::modal::ob_resonator_record_new("create_ob_reso_kez", "ob_reso_kez", construction, true);
}
