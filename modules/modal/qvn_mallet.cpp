// "qvn_mallet": the mallet with noise whose stiffness, noise amount and
// noise frequency take modulation offsets, with a noise mix that reaches 0
// and 1 (ob_mallet.cpp).
#include "modules/modal/ob_mallet.h"

t_module* create_qvn_mallet(const char* construction) {
    return qvn::modal::noisy_mallet_record_new("create_qvn_mallet", "qvn_mallet", construction, true);
}
