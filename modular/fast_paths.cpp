/*
 * Sets the process-wide fast-path switch from one environment variable; an empty value counts as
 * unset.
 */
#include "modular/fast_paths.h"

#include <cstdlib>
#include <cstring>

namespace qvn {

void FastPathsFromEnvironment() noexcept {
    const char* general = std::getenv("XJ3_GENERAL_ROUTE");
    SetFastPaths(!general || !*general || std::strcmp(general, "0") == 0);
}

}  // namespace qvn
