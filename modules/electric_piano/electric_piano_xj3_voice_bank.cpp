#include "modules/electric_piano/electric_piano_xj3_voice_bank.h"

#include <string>

namespace qvn::electric_piano {

namespace {

constexpr const char* kModelNames[2] = {"tine", "reed"};
constexpr int kIdBase[2] = {VoiceBank::kTineIdBase, VoiceBank::kReedIdBase};

}  // namespace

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
    }
}

void VoiceBank::ParameterChanged(int param_id, int cause) {
    if (param_id < kTineIdBase) {
        VoiceMix::ParameterChanged(param_id, cause);
        return;
    }
    const int model = param_id >= kReedIdBase ? 1 : 0;
    const int id = param_id - kIdBase[model];
    if (id < 1 || id > static_cast<int>(params_[model].size())) return;
    const float value = params_[model][static_cast<size_t>(id - 1)].value;
    for (int k = 0; k < VoiceCount(); ++k) bank_voices_[static_cast<size_t>(k)].models[model].SetParameter(id, value);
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
