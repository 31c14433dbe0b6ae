#include "modules/electric_piano/electric_piano_xj3_voice_bank.h"

#include <string>

namespace qvn::electric_piano {

namespace {

constexpr const char* kModelNames[2] = {"tine", "reed"};
constexpr int kIdBase[2] = {VoiceBank::kTineIdBase, VoiceBank::kReedIdBase};

}  // namespace

// The voicing's keyboard tracking of the pick-up's drive (octaves, centre
// and width, see KeyTracking), of the held dampings below middle C and the
// overtones' fade at the top (where it starts, in octaves, its width and
// the share left above).
const VoiceParameterInfo VoiceBank::kKeyTrackingParameters[kKeyTrackingCount] = {
    {1, "pick_up_drive_key_param", 0.0f, -8.0f, 8.0f, false},
    {2, "pick_up_drive_key_centre_param", -1.25f, -5.0f, 5.0f, false},
    {3, "pick_up_drive_key_width_param", 1.0f, 0.01f, 8.0f, false},
    {4, "damping_key_param", 0.0f, -4.0f, 4.0f, false},
    {5, "overtone_fade_key_param", 10.0f, -5.0f, 10.0f, false},
    {6, "overtone_fade_width_param", 1.0f, 0.01f, 8.0f, false},
    {7, "overtone_fade_floor_param", 0.0f, 0.0f, 1.0f, false},
};

void VoiceBank::Declare(std::istream& in) {
    VoiceMix::Declare(in);
    const int voices = VoiceCount();
    // Out of memory throws: the record is not made.
    bank_voices_.reset(new BankVoice[static_cast<size_t>(voices)]);
    bank_shared_ = std::make_unique<BankShared>();
    const float rate = static_cast<float>(GetSampleRate());
    for (int k = 0; k < voices; ++k) {
        for (TineReedVoice& kernel : bank_voices_[static_cast<size_t>(k)].models) kernel.Init(rate);
    }
    OwnVoices(bank_voices_.get(), bank_shared_.get());
    host_module_->keeps_midi_input = 1;  // reads only the sustain of the channel it was attached with
    for (int model = 0; model < 2; ++model) {
        const TineReedVoice& kernel = bank_voices_[0].models[model];
        std::vector<DirectParameter>& params = params_[model];
        params.resize(static_cast<size_t>(kernel.parameter_count()));
        for (size_t i = 0; i < params.size(); ++i) {
            const VoiceParameterInfo& info = kernel.parameters()[i].info;
            InitParameter(params[i], info, rate, kIdBase[model] + info.id,
                          std::string(kModelNames[model]) + "." + info.name);
            RegisterParameter(&params[i], 0);  // tells ParameterChanged
        }
        std::vector<DirectParameter>& keys = key_params_[model];
        keys.resize(kKeyTrackingCount);
        for (int i = 0; i < kKeyTrackingCount; ++i) {
            const VoiceParameterInfo& info = kKeyTrackingParameters[i];
            InitParameter(keys[static_cast<size_t>(i)], info, rate, kIdBase[model] + kernel.parameter_count() + info.id,
                          std::string(kModelNames[model]) + "." + info.name);
            RegisterParameter(&keys[static_cast<size_t>(i)], 0);
        }
    }
}

void VoiceBank::ParameterChanged(int param_id, int cause) {
    if (param_id < kTineIdBase) {
        VoiceMix::ParameterChanged(param_id, cause);
        return;
    }
    const int model = param_id >= kReedIdBase ? 1 : 0;
    const int id = param_id - kIdBase[model];
    const int kernel_count = static_cast<int>(params_[model].size());
    if (id < 1 || id > kernel_count + kKeyTrackingCount) return;
    if (id <= kernel_count) {
        const float value = params_[model][static_cast<size_t>(id - 1)].value;
        for (int k = 0; k < VoiceCount(); ++k) bank_voices_[static_cast<size_t>(k)].models[model].SetParameter(id, value);
        return;
    }
    // Keyboard tracking: kept by the bank, handed to every kernel of the model.
    const std::vector<DirectParameter>& keys = key_params_[model];
    const auto value = [&keys](int i) {
        const float v = keys[static_cast<size_t>(i)].value;
        return v == v ? v : kKeyTrackingParameters[i].default_value;  // not a number: the default
    };
    const KeyTracking t{.drive_octaves = value(0), .drive_centre = value(1), .drive_width = value(2),
                        .damping = value(3), .overtone_fade_from = value(4), .overtone_fade_width = value(5),
                        .overtone_fade_floor = value(6)};
    for (int k = 0; k < VoiceCount(); ++k) bank_voices_[static_cast<size_t>(k)].models[model].SetKeyTracking(t);
}

void VoiceBank::Reset() {
    VoiceMix::Reset();
    for (int k = 0; k < VoiceCount(); ++k) {
        for (TineReedVoice& kernel : bank_voices_[static_cast<size_t>(k)].models) kernel.Reset();
    }
}

int VoiceBank::Accepts(int kind) {
    return kind == ATTACH_MIDI_INPUT ? bank_shared_->pedal.Accepts() : VoiceMix::Accepts(kind);
}

bool VoiceBank::Attach(int kind, AttachArguments& args) {
    if (kind != ATTACH_MIDI_INPUT) return VoiceMix::Attach(kind, args);
    bank_shared_->pedal.Attach(args.Next<t_midi_input>());
    return true;
}

}  // namespace qvn::electric_piano

t_module* create_electric_piano_xj3_voice_bank(const char* construction) {
    return create_standard_module_ports_from_text<qvn::electric_piano::VoiceBank>(
        construction, qvn::electric_piano::VoiceBank::kTypeKey);
}
