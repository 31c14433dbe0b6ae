#include "modules/electric_piano/electric_piano_xj3_voice_mix.h"

#include <algorithm>

#include "modular/wires.h"

namespace qvn::electric_piano {

bool VoiceMix::ReadPortCounts(std::istream& in, int& n_inputs, int& n_outputs) {
    return ReadVoiceCount("create_electric_piano_xj3_voice_mix", in, n_inputs, n_outputs);
}

time_saver_group* VoiceMix::GroupOf(uint32_t k, time_saver_set* /*savers*/) noexcept {
    const t_module* source = module_input_source(host_module_, static_cast<int32_t>(kInputsPerVoice * k + kTine + 1));
    return source ? source->time_saver : nullptr;
}

void VoiceMix::ClearVoices(int model) noexcept {
    // The module that feeds each voice's input of the model.
    for (uint32_t k = 0; k < sum_.VoiceCount(); ++k) {
        const auto port = static_cast<int32_t>(kInputsPerVoice * k + kTine + 1) + model;
        if (t_module* source = module_input_source(host_module_, port); source && source->reset) source->reset(source);
    }
}

void VoiceMix::Process(uint32_t frames) {
    // The synth hands a record at most a chunk, the length of its buffers.
    VoiceSum::Block b;
    if (!BeginChunk(std::min(frames, static_cast<uint32_t>(kChunkFrames)), b, kPitch)) return;
    const t_buffer_entry* const ports = host_module_->buffer_table;
    const bool tine_runs = Runs(0), reed_runs = Runs(1);
    // The models read where they lie; a sleeping voice's modules did not
    // run (their outputs were zeroed when they fell asleep): silent.
    EndChunk(sum_.Render(b, [ports, tine_runs, reed_runs](uint32_t k, bool asleep) noexcept {
        if (asleep) return VoiceSum::Samples{nullptr, nullptr};
        const t_buffer_entry* const in = ports + kInputsPerVoice * k;
        return VoiceSum::Samples{tine_runs ? in[kTine].buffer : nullptr, reed_runs ? in[kReed].buffer : nullptr};
    }));
}

}  // namespace qvn::electric_piano

t_module* create_electric_piano_xj3_voice_mix(const char* construction) {
    return create_standard_module_ports_from_text<qvn::electric_piano::VoiceMix>(
        construction, qvn::electric_piano::VoiceMix::kTypeKey);
}
