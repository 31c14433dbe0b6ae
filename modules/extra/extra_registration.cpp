/*
 * Builds one constant table that ties each module type of the family to the function that creates
 * it, and hands that table out through a single call. Fixed-shape types are entered by class and
 * creator; the two types whose port counts come from their construction words spell out key,
 * creator and a text on those words instead.
 */
#include "modules/extra/extra_registration.h"

#include "modules/extra/double_stereo_mixer.h"
#include "modules/extra/double_stereo_mixer_with_vu_meter.h"
#include "modules/extra/gain_volume_cc7.h"
#include "modules/extra/lyrofane_2_velocity_adapter.h"
#include "modules/extra/mixer_with_gain_2.h"
#include "modules/extra/mixer_with_gain_3_4.h"
#include "modules/extra/mono_gain.h"
#include "modules/extra/passthrough.h"
#include "modules/extra/plain_gain.h"
#include "modules/extra/smooth_stereo_selector.h"
#include "modules/extra/stereo_gain.h"
#include "modules/extra/stereo_highpass1.h"
#include "modules/extra/stereo_mix_with_gain.h"
#include "modules/extra/stereo_mixer_with_gain_2.h"
#include "modules/extra/stereo_multi_selector.h"

namespace {

using namespace qvn::extra;

// The passthrough has no class to take its key from, so the literal here has to stay equal to the
// type_key that create_passthrough stores. Its text also repeats the bounds of
// kPassthroughChannels (0 and 4096), so a new limit has to be written in both places.
constexpr ModuleTypeRow kRows[] = {
    TypeRow<SmoothStereoSelector>(create_smooth_stereo_selector),
    TypeRow<StereoGain>(create_stereo_gain),
    TypeRow<MonoGain>(create_mono_gain),
    TypeRow<MixerWithGain2>(create_mixer_with_gain_2),
    TypeRow<MixerWithGain3>(create_mixer_with_gain_3),
    TypeRow<MixerWithGain4>(create_mixer_with_gain_4),
    TypeRow<StereoMixerWithGain2>(create_stereo_mixer_with_gain_2),
    TypeRow<DoubleStereoMixer>(create_double_stereo_mixer),
    TypeRow<DoubleStereoMixerWithVuMeter>(create_double_stereo_mixer_with_vu_meter),
    TypeRow<PlainGain>(create_plain_gain),
    TypeRow<StereoMixWithGain>(create_stereo_mix_with_gain),
    TypeRow<MonoGainVolumeCC7>(create_mono_gain_volume_cc7),
    TypeRow<StereoGainVolumeCC7>(create_stereo_gain_volume_cc7),
    TypeRow<Lyrofane2VelocityAdapter>(create_lyrofane_2_velocity_adapter),
    TypeRow(StereoMultiSelector::kTypeKey, create_stereo_multi_selector, kPortsFromWords, kPortsFromWords,
            StereoMultiSelector::kWords),
    TypeRow("passthrough", create_passthrough, kPortsFromWords, kPortsFromWords,
            "`channels` (whole number, required, 0 .. 4096): its inputs, each passed to the output of its number"),
    TypeRow<StereoHighpass1>(create_stereo_highpass1),
};

}  // namespace

// kRows has static storage, so a view of it stays valid for the whole run.
ModuleTypeRows extra_module_types() noexcept { return kRows; }
