#pragma once
// "electric_piano_xj3_voice_bank": the instrument's piano voices in one
// record. Word: the number of voices V (1 to 1365). Inputs 3k - 2, 3k - 1
// and 3k take voice k's gate, pitch (octaves from middle C) and velocity
// from the keyboard; outputs 1 and 2 give the left and right sums.
//
// The bank owns every voice's tine and reed kernels (dsp/tine_reed_voice.h)
// and sums them with the voice sum (dsp/voice_sum.h), with the parameters
// and model switch of voice_sum_module.h: in its turn an awake voice
// renders the block of the model that plays, which is mixed, placed and
// summed where it lies. Voice k sleeps with group k of the poly time
// savers given to it (attach kind 6), the group the keyboard wakes for its
// voice k; asleep, its kernels do not run. A model switched to under a held
// key does not strike it: each of its kernels hears its voice's gate only
// once the key has come up (the keyboard brings every new note with a
// short gap in the gate), so held notes fade out with the switch and the
// next ones play the new model.
//
// Parameters: the voice sum's (ids 1 to 5), then the tine kernel's as
// "tine.<name>" (ids 100 + the kernel's id) and the reed kernel's as
// "reed.<name>" (ids 200 + its id), each set on that model of every voice;
// after each model's, the bank's own keyboard tracking of that model
// (kKeyTrackingParameters, numbered on from the kernel's last id), which it
// hands every voice's kernel of the model as its KeyTracking.
// Its kernels also have the bank's fixed settings (kKernelSettings).
// The sustain pedal is read from the MIDI channel the graph attaches.
#include <cstdint>
#include <istream>
#include <memory>
#include <vector>

#include "modular/chunk.h"
#include "modules/electric_piano/dsp/tine_reed_voice.h"
#include "modules/electric_piano/pedal_input.h"
#include "modules/electric_piano/voice_sum_module.h"
#include "parameters/direct_parameter.h"

namespace qvn::electric_piano {

class VoiceBank : public VoiceSumModule {
public:
    static constexpr const char* kTypeKey = "electric_piano_xj3_voice_bank";
    static constexpr const char* kWords =
        "`voices` (whole number, required, 1 .. 1365): three inputs each (gate, pitch, velocity)";
    static constexpr int kTineIdBase = 100;
    static constexpr int kReedIdBase = 200;
    // The keyboard tracking's parameters of each model, by their order after
    // the kernel's ids (the ids here count from 1).
    static constexpr int kKeyTrackingCount = 7;
    static const VoiceParameterInfo kKeyTrackingParameters[kKeyTrackingCount];
    // What every kernel of the bank has besides its parameters: no strike
    // later than 4 ms after the key (the lowest keys would otherwise wait up
    // to 24 ms, late enough for a player to feel), and notes driven hard
    // take the band-limited pick-up, where a hard-driven reed folds less.
    static constexpr BankSettings kKernelSettings{.max_contact_seconds = 0.004f, .band_limited_drive = true};

    bool ReadPortCounts(std::istream& in, int& n_inputs, int& n_outputs) override;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;
    int Accepts(int kind) override;
    bool Attach(int kind, AttachArguments& args) override;

    // Voice k's kernel of a model (0 tine, 1 reed).
    TineReedVoice& Kernel(int voice, int model) noexcept {
        return voices_[static_cast<size_t>(voice)].models[model];
    }

private:
    static constexpr uint32_t kGate = 0, kPitch = 1, kVelocity = 2;  // a voice's inputs, from 3k - 3
    // One voice: its two models, and for each what its last block served
    // from samples rendered ahead saw of the keyboard's write counts, and
    // whether it waits for the voice's key to come up before it hears the
    // gate (a model switched to under a held key does not strike it).
    struct Voice {
        // The gate's and pitch's signals (null: nothing seen) and their
        // write counts, taken where both counted their writes and own their
        // buffers; kept for the table they were taken in.
        struct Seen {
            const t_signal* gate = nullptr;
            const t_signal* pitch = nullptr;
            uint32_t gate_writes = 0;
            uint32_t pitch_writes = 0;
        };
        TineReedVoice models[2]{TineReedVoice(Instrument::kTine), TineReedVoice(Instrument::kReed)};
        Seen seen[2];
        bool waits_for_release[2] = {false, false};
    };
    // What the voices share while they run: the pedal, where a kernel
    // renders a block that is not served from samples ahead (one place for
    // each voice of a group the voice sum sums at once, voice k's k mod
    // VoiceSum::kGroup), and the gate a waiting kernel is given in place of
    // the keyboard's.
    struct Shared {
        PedalInput pedal;
        alignas(64) float scratch[VoiceSum::kGroup][2][kChunkFrames] = {};
        alignas(64) float gate[kChunkFrames] = {};
    };

    time_saver_group* GroupOf(uint32_t k, time_saver_set* savers) noexcept override;
    void ClearVoices(int model) noexcept override;
    void WaitForReleases(int model) noexcept override;
    // Where voice k's kernel of `model` renders a block not served from samples ahead.
    float* Scratch(uint32_t k, int model) noexcept { return shared_->scratch[k % VoiceSum::kGroup][model]; }
    // Voice k's kernel of `model` for this block: its samples (null: switched off).
    const float* RunKernel(uint32_t k, int model, uint32_t frames, bool pedal) noexcept;
    // RunKernel where the block is not served without a look at the inputs
    // (`as_before`: the gate and pitch counts stand).
    const float* RunKernelOnInputs(uint32_t k, int model, uint32_t frames, bool pedal, bool as_before) noexcept;

    std::unique_ptr<Voice[]> voices_;
    std::unique_ptr<Shared> shared_;
    uint32_t seen_builds_ = 0;  // the buffer table the voices' Seen counts were taken in
    // The models' parameters, registered once (their addresses are kept).
    std::vector<DirectParameter> params_[2];
    std::vector<DirectParameter> key_params_[2];  // the keyboard tracking's
};

}  // namespace qvn::electric_piano

t_module* create_electric_piano_xj3_voice_bank(const char* construction);
