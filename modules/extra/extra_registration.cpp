#include "modules/extra/extra_registration.h"

#include <cstdio>

#include "modular/catalog_builtin.h"
#include "modules/extra/double_stereo_mixer.h"
#include "modules/extra/double_stereo_mixer_with_vu_meter.h"
#include "modules/extra/gain_modules.h"
#include "modules/extra/gain_volume_cc7.h"
#include "modules/extra/mixer_with_gain.h"
#include "modules/extra/selectors.h"

namespace qvn::extra {

namespace {

ExtraModuleType PortsFromWords(const char* key, t_module_factory factory) {
    return ExtraModuleType{key, factory, 0, 0, true, nullptr};
}

ExtraModuleType WithDeclaredPorts(ExtraModuleType t, void (*declare)(QVNModuleTypeFill&)) {
    t.declare_ports = declare;
    return t;
}

const ExtraModuleType kTypes[] = {
    WithDeclaredPorts(MakeExtraType<SmoothStereoSelector>(create_smooth_stereo_selector),
                      SmoothStereoSelector::DeclareTypePorts),
    MakeExtraType<StereoGain>(create_stereo_gain),
    MakeExtraType<MonoGain>(create_mono_gain),
    MakeExtraType<MixerWithGain2>(create_mixer_with_gain_2),
    MakeExtraType<MixerWithGain3>(create_mixer_with_gain_3),
    MakeExtraType<MixerWithGain4>(create_mixer_with_gain_4),
    MakeExtraType<StereoMixerWithGain2>(create_stereo_mixer_with_gain_2),
    MakeExtraType<DoubleStereoMixer>(create_double_stereo_mixer),
    MakeExtraType<DoubleStereoMixerWithVuMeter>(create_double_stereo_mixer_with_vu_meter),
    MakeExtraType<PlainGain>(create_plain_gain),
    MakeExtraType<StereoMixWithGain>(create_stereo_mix_with_gain),
    MakeExtraType<MonoGainVolumeCC7>(create_mono_gain_volume_cc7),
    MakeExtraType<StereoGainVolumeCC7>(create_stereo_gain_volume_cc7),
    MakeExtraType<Lyrofane2VelocityAdapter>(create_lyrofane_2_velocity_adapter),
    PortsFromWords(StereoMultiSelector::kTypeKey, create_stereo_multi_selector),
};

void ListType(QVNTypeRepositoryUse& repo, const ExtraModuleType& t) {
    QVNCategoryFill* category = repo.GetCategory(kExtraTypeCategory);
    QVNModuleTypeFill* type = category ? category->CreateType(t.type_key) : nullptr;
    if (!type) return;
    type->SetNames(t.type_key, t.type_key, "Extra module");
    if (t.declare_ports) {
        t.declare_ports(*type);
    } else if (!t.ports_from_words) {
        for (int32_t i = 0; i < t.inputs; ++i) type->AddInput("In");
        for (int32_t i = 0; i < t.outputs; ++i) type->AddOutput("Out");
    }
}

void CheckPorts(const QVNModuleTypeUse& type, const ExtraModuleType& t) {
    if (t.ports_from_words) return;
    const uint32_t in = type.GetInputCount();
    const uint32_t out = type.GetOutputCount();
    if (in == static_cast<uint32_t>(t.inputs) && out == static_cast<uint32_t>(t.outputs)) return;
    std::fprintf(stderr,
                 "ERROR register_extra_module_types: module type '%s' lists %u inputs and %u outputs, "
                 "its modules have %d and %d\n",
                 t.type_key, in, out, t.inputs, t.outputs);
}

}  // namespace

const ExtraModuleType* ExtraModuleTypes(size_t& count) noexcept {
    count = sizeof(kTypes) / sizeof(kTypes[0]);
    return kTypes;
}

}  // namespace qvn::extra

int register_extra_module_types(QVNTypeRepositoryUse& repo) {
    int wired = 0;
    size_t count = 0;
    const qvn::extra::ExtraModuleType* types = qvn::extra::ExtraModuleTypes(count);
    for (size_t i = 0; i < count; ++i) {
        const qvn::extra::ExtraModuleType& t = types[i];
        if (!repo.FindType(t.type_key)) qvn::extra::ListType(repo, t);
        const QVNModuleTypeUse* type = repo.FindType(t.type_key);
        if (!type) continue;
        qvn::extra::CheckPorts(*type, t);
        wired += catalog_set_factory(repo, t.type_key, t.factory) ? 1 : 0;
    }
    return wired;
}
