#include "modules/electric_piano/electric_piano_xj3_voice_bank.h"

#include <algorithm>
#include <string>

#include "modular/fast_paths.h"
#include "modular/wires.h"
#include "modules/electric_piano/dsp/mallet_exciter.h"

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

bool VoiceBank::ReadPortCounts(std::istream& in, int& n_inputs, int& n_outputs) {
    return ReadVoiceCount("create_electric_piano_xj3_voice_bank", in, n_inputs, n_outputs);
}

void VoiceBank::Declare(std::istream& in) {
    VoiceSumModule::Declare(in);
    const int voices = VoiceCount();
    // Out of memory throws: the record is not made.
    voices_.reset(new Voice[static_cast<size_t>(voices)]);
    shared_ = std::make_unique<Shared>();
    const float rate = static_cast<float>(GetSampleRate());
    for (int k = 0; k < voices; ++k) {
        for (TineReedVoice& kernel : voices_[static_cast<size_t>(k)].models) {
            kernel.Init(rate);
            kernel.SetBankSettings(kKernelSettings);
        }
    }
    for (int model = 0; model < 2; ++model) {
        const TineReedVoice& kernel = voices_[0].models[model];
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
        VoiceSumModule::ParameterChanged(param_id, cause);
        return;
    }
    const int model = param_id >= kReedIdBase ? 1 : 0;
    const int id = param_id - kIdBase[model];
    const int kernel_count = static_cast<int>(params_[model].size());
    if (id < 1 || id > kernel_count + kKeyTrackingCount) return;
    if (id <= kernel_count) {
        const float value = params_[model][static_cast<size_t>(id - 1)].value;
        for (int k = 0; k < VoiceCount(); ++k) voices_[static_cast<size_t>(k)].models[model].SetParameter(id, value);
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
    for (int k = 0; k < VoiceCount(); ++k) voices_[static_cast<size_t>(k)].models[model].SetKeyTracking(t);
}

time_saver_group* VoiceBank::GroupOf(uint32_t k, time_saver_set* savers) noexcept {
    // Voice k sleeps with the savers' group k, which the keyboard wakes for it.
    return savers && k < static_cast<uint32_t>(savers->group_count) ? &savers->groups[k] : nullptr;
}

void VoiceBank::ClearVoices(int model) noexcept {
    for (int k = 0; k < VoiceCount(); ++k) voices_[static_cast<size_t>(k)].models[model].Reset();
}

void VoiceBank::WaitForReleases(int model) noexcept {
    for (int k = 0; k < VoiceCount(); ++k) voices_[static_cast<size_t>(k)].waits_for_release[model] = true;
}

inline __attribute__((always_inline)) const float* VoiceBank::RunKernel(uint32_t k, int model, uint32_t frames,
                                                                        bool pedal) noexcept {
    Voice& voice = voices_[k];
    TineReedVoice& kernel = voice.models[model];
    if (!kernel.IsOn()) return nullptr;
    // Gate and pitch as at the kernel's last served block whose checks
    // passed, told by the keyboard's write counts: not looked at again (a
    // fast path). Signals seen are counted (the mark is never cleared) and
    // own their buffers (a signal keeps its buffer) in the table they were
    // seen in (a new table forgets them).
    const Voice::Seen& seen = voice.seen[model];
    const bool as_before = seen.gate && seen.gate->writes == seen.gate_writes &&
                           seen.pitch->writes == seen.pitch_writes && qvn::FastPaths();
    if (as_before && !voice.waits_for_release[model]) {
        if (const float* served = kernel.ServeAsBefore(frames)) return served;
    }
    return RunKernelOnInputs(k, model, frames, pedal, as_before);
}

__attribute__((noinline)) const float* VoiceBank::RunKernelOnInputs(uint32_t k, int model, uint32_t frames, bool pedal,
                                                                    bool as_before) noexcept {
    Voice& voice = voices_[k];
    TineReedVoice& kernel = voice.models[model];
    const t_buffer_entry* const in = host_module_->buffer_table + kInputsPerVoice * k;
    const float* const pitch = in[kPitch].buffer;
    Voice::Seen& seen = voice.seen[model];
    if (voice.waits_for_release[model]) [[unlikely]] {
        // Switched to under a held key: the kernel hears the gate from the
        // key's release on, so the held note is not struck.
        const float* const keys = in[kGate].buffer;
        float* const gate = shared_->gate;
        const auto up = static_cast<uint32_t>(GateSteadyFor(keys, frames, true));
        std::fill(gate, gate + up, 0.0f);
        std::copy(keys + up, keys + frames, gate + up);
        voice.waits_for_release[model] = up == frames;
        seen.gate = nullptr;
        kernel.SetSustain(pedal);
        return kernel.ProcessInPlace(gate, pitch, in[kVelocity].buffer, Scratch(k, model), frames);
    }
    const float* const gate = in[kGate].buffer;
    if (const float* served = kernel.ServeInPlace(gate, pitch, frames, as_before)) {
        if (!as_before) {
            const t_signal* const gate_signal = in[kGate].signal;
            const t_signal* const pitch_signal = in[kPitch].signal;
            const bool counted = gate_signal && pitch_signal && gate_signal->counted && pitch_signal->counted &&
                                 gate_signal->buffer == gate && pitch_signal->buffer == pitch;
            seen.gate = counted ? gate_signal : nullptr;
            seen.pitch = counted ? pitch_signal : nullptr;
            if (counted) {
                seen.gate_writes = gate_signal->writes;
                seen.pitch_writes = pitch_signal->writes;
            }
        }
        return served;
    }
    kernel.SetSustain(pedal);
    return kernel.ProcessInPlace(gate, pitch, in[kVelocity].buffer, Scratch(k, model), frames);
}

void VoiceBank::Process(uint32_t frames) {
    // The synth hands a record at most a chunk, the length of its buffers.
    frames = std::min(frames, static_cast<uint32_t>(kChunkFrames));
    VoiceSum::Block b;
    if (!BeginChunk(frames, b, kPitch)) return;
    if (host_module_->table_builds != seen_builds_) {
        // Signals seen before a new table may be gone: nothing is known.
        seen_builds_ = host_module_->table_builds;
        for (int k = 0; k < VoiceCount(); ++k) {
            Voice& v = voices_[static_cast<size_t>(k)];
            v.seen[0].gate = v.seen[1].gate = nullptr;
        }
    }
    const bool pedal = shared_->pedal.Down();
    const bool tine_runs = Runs(0), reed_runs = Runs(1);
    // An awake voice's kernels render their block in its turn; asleep, it is silent.
    EndChunk(sum_.Render(b, [this, tine_runs, reed_runs, frames, pedal](uint32_t k, bool asleep) noexcept
                         __attribute__((always_inline)) {
        if (asleep) return VoiceSum::Samples{nullptr, nullptr};
        return VoiceSum::Samples{tine_runs ? RunKernel(k, 0, frames, pedal) : nullptr,
                                 reed_runs ? RunKernel(k, 1, frames, pedal) : nullptr};
    }));
}

void VoiceBank::Reset() {
    VoiceSumModule::Reset();
    for (int k = 0; k < VoiceCount(); ++k) {
        for (TineReedVoice& kernel : voices_[static_cast<size_t>(k)].models) kernel.Reset();
    }
}

int VoiceBank::Accepts(int kind) {
    return kind == ATTACH_MIDI_INPUT ? shared_->pedal.Accepts() : VoiceSumModule::Accepts(kind);
}

bool VoiceBank::Attach(int kind, AttachArguments& args) {
    if (kind != ATTACH_MIDI_INPUT) return VoiceSumModule::Attach(kind, args);
    shared_->pedal.Attach(args.Next<t_midi_input>());
    return true;
}

}  // namespace qvn::electric_piano

t_module* create_electric_piano_xj3_voice_bank(const char* construction) {
    return create_standard_module_ports_from_text<qvn::electric_piano::VoiceBank>(
        construction, qvn::electric_piano::VoiceBank::kTypeKey);
}
