#pragma once
// An amplifier record inside the extra modules' test rig, with block-wise
// rendering of whole signals.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "modules/effects/guitar_amplifier_module_base.h"
#include "tests/support/module_rig.h"

namespace effects_test {

struct AmpRig {
    explicit AmpRig(t_module* record) : rig(record) {}

    qvn::effects::GuitarAmplifierModuleBase& Amp() const {
        return rig.Object<qvn::effects::GuitarAmplifierModuleBase>();
    }
    void Set(int id, float value) const { rig.Set(id, value); }

    // Renders x in blocks of `block` frames (at most the rig's 512).
    std::vector<float> Render(const std::vector<float>& x, int32_t block = 512) const {
        std::vector<float> y(x.size());
        for (size_t done = 0; done < x.size();) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(block), x.size() - done));
            std::copy(x.begin() + static_cast<std::ptrdiff_t>(done), x.begin() + static_cast<std::ptrdiff_t>(done + n),
                      rig.In(1));
            rig.Run(n);
            std::copy(rig.Out(1), rig.Out(1) + n, y.begin() + static_cast<std::ptrdiff_t>(done));
            done += static_cast<size_t>(n);
        }
        return y;
    }

    xj3test::Rig rig;
};

}  // namespace effects_test
