/*
 * Wraps the step sequencer engine as synth modules. Create builds a record whose state block holds
 * the engine and its poster, then installs callbacks that reach the engine through S. Audio goes
 * from Process to the engine with the record's port buffers, parameter messages enter through
 * SetMessage and are answered through Answer, and state text is handled by the functions of
 * sequencer_state. The create functions at the end differ in name, step family, songs and output
 * count.
 */
#include "modules/sequencers/sequencer.h"

#include <new>

#include "modular/dsp/name_seed.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/sequencers/dsp/step_sequencer.h"
#include "modules/sequencers/sequencer_state.h"

namespace qvn::sequencers {
namespace {

// Interface updates go to the synth's GUI writer, only for a record the
// synth has taken in (its `saved` flag).
class RecordPoster final : public Poster {
public:
    explicit RecordPoster(t_module* m) : m_(m) {}
    void Post(int32_t id) noexcept override { record_post(m_, id); }
    void PostInt(int32_t id, int32_t value) noexcept override {
        if (m_->saved && m_->gui_writer) m_->gui_writer->PostInt(m_, id, value);
    }

private:
    t_module* m_;
};

// The engine keeps a pointer to the poster beside it and the poster keeps one to the record, so a
// State must stay at the address where it was built.
struct State {
    explicit State(t_module* m) : poster(m) {}
    RecordPoster poster;
    StepSequencer seq;
};

State& S(t_module* m) noexcept { return *module_state_as<State>(m); }

void Process(t_module* m, int32_t frames) {
    if (frames <= 0) return;
    StepSequencer& seq = S(m).seq;
    float* outs[7] = {};
    // Ports count from 1, array slots from 0. Seven slots cover the largest family, 3 shared
    // outputs plus 4 for multi; slots past outputs() stay null.
    for (int32_t o = 0; o < seq.outputs(); ++o) outs[o] = module_output_buffer(m, o + 1);
    seq.Process(module_input_buffer(m, 1), module_input_buffer(m, 2), module_input_buffer(m, 3), outs, frames);
}

void Tick(t_module* m) { Process(m, 1); }

// Returns 0 when the engine took the message and 1 for an id it does not handle.
int32_t SetParameter(t_module* m, param_message* msg) {
    const float v = record_message_value(msg);
    return S(m).seq.SetMessage(msg->param_id, v) ? 0 : 1;
}

int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    int32_t value = 0;
    // An id the engine does not answer still gets a reply of 0; the return value 1 tells the
    // caller the two cases apart.
    if (!S(m).seq.Answer(id, value)) {
        record_answer(m, id, 0, out);
        return 1;
    }
    return record_answer(m, id, value, out);
}

int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    WriteSequencerBody(S(m).seq, out, indent);
    return 0;
}

int32_t LoadState(t_module* m, std::istream& in) {
    ReadSequencerBody(S(m).seq, in);
    // Loading writes the engine's fields directly instead of through SetMessage, so the interface
    // has to be told of the new values here.
    S(m).seq.PostAll();
    return 0;
}

int32_t SavePart(t_module* m, std::ostream& out, const char* indent, int32_t selector) {
    return WriteSequencerPart(S(m).seq, out, indent, selector) ? 0 : 1;
}

int32_t LoadPart(t_module* m, std::istream& in, int32_t selector) {
    return ReadSequencerPart(S(m).seq, in, selector) ? 0 : 1;
}

t_module* Create(const char* factory, const char* key, StepFamily family, bool songs, int32_t outputs,
                 const char* construction) {
    ConstructionText text;
    if (!read_construction_text(factory, construction, 0, true, text)) return nullptr;
    // The state takes its record (the poster posts through it): made in place, then the slots installed.
    t_module* m = record_new(factory, sizeof(State), 3, outputs, key, text.name);
    if (!m) return nullptr;
    // Constructed in the record's own block before InstallRecord puts in callbacks that look the
    // State up through S.
    State& s = *new (module_state(m)) State(m);
    qvn::InstallRecord(m, {.process = Process,
                           .tick = Tick,
                           .set_parameter = SetParameter,
                           .save_state = SaveState,
                           .load_state = LoadState,
                           .save_part = SavePart,
                           .load_part = LoadPart,
                           .get_parameter = GetParameter});
    s.seq.Init(text.sample_rate, family, songs);
    s.seq.Seed(seed_from_name(text.name));
    // Until this call the engine's poster is null and its Post does nothing, so Init and Seed send
    // no updates.
    s.seq.SetPoster(&s.poster);
    return m;
}

}  // namespace

StepSequencer* sequencer_engine(t_module* m) noexcept { return m ? &S(m).seq : nullptr; }

}  // namespace qvn::sequencers

using namespace qvn::sequencers;

t_module* create_sequencer(const char* c) {
    return Create("create_sequencer", "sequencer", StepFamily::kMulti, true, 7, c);
}
t_module* create_sequencer_dg(const char* c) {
    return Create("create_sequencer_dg", "sequencer_dg", StepFamily::kDualGate, false, 5, c);
}
t_module* create_sequencer_dg_s(const char* c) {
    return Create("create_sequencer_dg_s", "sequencer_dg_s", StepFamily::kDualGate, true, 5, c);
}
t_module* create_sequencer_sg(const char* c) {
    return Create("create_sequencer_sg", "sequencer_sg", StepFamily::kSingleGate, false, 4, c);
}
t_module* create_sequencer_sg_s(const char* c) {
    return Create("create_sequencer_sg_s", "sequencer_sg_s", StepFamily::kSingleGate, true, 4, c);
}
t_module* create_sequencer_cv(const char* c) {
    // A fifth output port exists and is left as the engine binds it.
    return Create("create_sequencer_cv", "sequencer_cv", StepFamily::kVoltage, false, 5, c);
}
t_module* create_sequencer_cv_s(const char* c) {
    return Create("create_sequencer_cv_s", "sequencer_cv_s", StepFamily::kVoltage, true, 4, c);
}
