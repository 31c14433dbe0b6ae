/*
 * Turns an attach request into a modulator and appends it with a pending sum and a scale. The
 * three vectors share one index, which is how the matrices find a destination, so they must grow
 * together and in attach order.
 */
#include "modules/modulation/modulation_matrix_base.h"

namespace qvn::modulation {

int ModulationMatrixBase::Accepts(int kind) {
    return kind == ATTACH_SINGLE_MODULATOR || kind == ATTACH_POLY_MODULATOR || kind == ATTACH_MULTI_MODULATOR ? 1 : 0;
}

bool ModulationMatrixBase::Attach(int kind, AttachArguments& args) {
    std::shared_ptr<Modulators> made;
    float scale = 1.0f;
    switch (kind) {
        case ATTACH_SINGLE_MODULATOR: {
            auto* target = args.Next<t_module>();
            const auto id = static_cast<int32_t>(args.NextInteger());
            scale = static_cast<float>(AttachNumberValue(args.NextInteger()));
            made = std::make_shared<SingleModulator>(target, id);
            break;
        }
        case ATTACH_POLY_MODULATOR: {
            auto* info = args.Next<PolyModulatorInfo>();
            if (!info) return false;
            scale = static_cast<float>(AttachNumberValue(args.NextInteger()));
            made = std::make_shared<PolyModulator>(info);
            // The info object is taken over and freed here: it must come from new, the caller must
            // not use it again, and the modulator must not keep the pointer.
            delete info;
            break;
        }
        case ATTACH_MULTI_MODULATOR: {
            auto* info = args.Next<MultiModulatorInfo>();
            if (!info) return false;
            // No scale is read for this kind, so it stays 1.
            made = std::make_shared<MultiModulator>(info);
            delete info;
            break;
        }
        case ATTACH_MULTI_MIXED_MODULATOR: {
            auto* list = args.Next<MixedModulatorList>();
            if (!list) return false;
            made = std::make_shared<MultiMixedModulator>(list);
            delete list;
            break;
        }
        default:
            return false;
    }
    // Refused requests have returned by now, so the vectors keep equal lengths.
    modulators_.push_back(std::move(made));
    pending_.push_back(Pending{});
    scales_.push_back(scale);
    return true;
}

}  // namespace qvn::modulation
