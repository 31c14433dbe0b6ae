// Module types "mallet" (built-in catalog) and "mallet_vm2" (extra type):
// the mallet exciter for the record-based modal objects.
#include <cstdio>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/state_text.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/electric_piano/dsp/mallet_exciter.h"
#include "modules/electric_piano/electric_piano_factories.h"
#include "platform/os.h"

namespace {

// The state kept in the module record; the callbacks below reach the exciter through Exciter().
struct MalletState {
    qvn::electric_piano::MalletExciter exciter;
};

// m must be a module made by create_mallet_record, since its state is taken to be a MalletState.
qvn::electric_piano::MalletExciter& Exciter(t_module* m) { return module_state_as<MalletState>(m)->exciter; }

// Nothing happens per tick; the sound is made in MalletProcess.
void MalletTick(t_module*) {}

void MalletProcess(t_module* m, int32_t frames) {
    float* out = module_output_buffer(m, 1);
    // A negative count must be turned away here, as the cast to size_t below would make it huge.
    if (frames <= 0 || !out) return;
    Exciter(m).Process(module_input_buffer(m, 1), module_input_buffer(m, 2), module_input_buffer(m, 3),
                       module_input_buffer(m, 4), out, static_cast<size_t>(frames));
}

// Integer and float messages both reach the exciter as a float; a message of another kind is
// passed on as 0.
int32_t MalletSetParameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    float x = 0.0f;
    if (msg->kind == PARAM_OLD_SCHOOL_FLOAT)
        x = msg->value.as_float;
    else if (msg->kind == PARAM_OLD_SCHOOL_INT)
        x = static_cast<float>(msg->value.as_int);
    Exciter(m).SetMessage(msg->param_id, x);
    return 0;
}

// Answers as an integer. For an unknown id the message is still filled in, but the result is 1, so
// a caller must look at the result before using the value. A null out also gives 1.
int32_t MalletGetParameter(t_module* m, int32_t id, param_message* out) {
    if (!out) return 1;
    int value = 0;
    const bool known = Exciter(m).GetMessage(id, &value);
    out->kind = PARAM_OLD_SCHOOL_INT;
    out->param_id = id;
    out->module_id = m->module_id;
    out->value.as_int = value;
    out->owns = 0;
    return known ? 0 : 1;
}

int32_t MalletWriteState(t_module* m, std::ostream& out, const char* indent) {
    out << Exciter(m).StateText(indent ? indent : "");
    // A null indent counts as no indentation.
    return 0;
}

// Reads pairs of key and value until the block ends or a word cannot be read. It returns 0 in each
// case, and values set before a broken pair stay in force.
int32_t MalletReadState(t_module* m, std::istream& in) {
    std::string key, value;
    while (!state_block_end(in)) {
        if (!state_read_word(in, key) || !state_read_word(in, value)) break;
        if (value == "}") {
            // A key without value: the "}" closes the block, not the next block's.
            qvn::os::SayProblem("ERROR mallet load_state: key '%.40s' has no value\n", key.c_str());
            break;
        }
        Exciter(m).SetStateValue(key, value);  // unknown keys and bad numbers change nothing
    }
    // The values above went straight into the exciter, so they are posted to the GUI afterwards,
    // once the whole block has been read.
    if (m->saved && m->gui_writer)
        for (int id : {1, 2, 4, 5, 6}) m->gui_writer->PostParameter(m, id);
    return 0;
}

void MalletSetSampleRate(t_module* m, int32_t rate) { Exciter(m).SetSampleRate(rate); }

void MalletReset(t_module* m) { Exciter(m).Reset(); }

}  // namespace

// Builds either variant from "rate block cutoff strength name", for example "48000 64 500 1
// exciter". The block size must be present but is not used further. Both variants share the type
// key and the callbacks and differ only in what Init is given.
t_module* create_mallet_record(const char* construction, int variant) {
    float rate = 0.0f, cutoff = 0.0f, strength = 0.0f;
    int block = 0;
    char name[64] = {0};
    // All five fields are required. The test is written as !(rate > 0) so that a rate of NaN,
    // which sscanf can read, fails as well; %63s leaves room for the closing zero in name.
    if (!construction || std::sscanf(construction, "%f %d %f %f %63s", &rate, &block, &cutoff, &strength, name) != 5 ||
        !(rate > 0.0f) || rate > 1.0e7f) {
        qvn::os::SayProblem("ERROR create_mallet_record: malformed construction text '%s'\n",
                            construction ? construction : "(null)");
        return nullptr;
    }
    t_module* m = qvn::NewRecord<MalletState>({.factory = "create_mallet_record",
                                               .type_key = "mallet",
                                               .inputs = 4,
                                               .outputs = 1,
                                               .name = name,
                                               .callbacks = {.process = MalletProcess,
                                                             .tick = MalletTick,
                                                             .set_parameter = MalletSetParameter,
                                                             .save_state = MalletWriteState,
                                                             .load_state = MalletReadState,
                                                             .get_parameter = MalletGetParameter,
                                                             .set_sample_rate = MalletSetSampleRate,
                                                             .reset = MalletReset}});
    if (!m) return nullptr;
    // The exciter gets its rate, cutoff and strength only here, so this must come before the
    // module is handed out. Any variant number other than 1 selects kMallet.
    Exciter(m).Init(rate, cutoff, strength,
                    variant == 1 ? qvn::electric_piano::MalletExciter::Variant::kVm2 : qvn::electric_piano::MalletExciter::Variant::kMallet);
    return m;
}

t_module* create_mallet(const char* construction) { return create_mallet_record(construction, 0); }

// The vm2 factory takes "word1 word2 name" and builds "word2 word1 500 1
// name": cutoff 500 Hz and strength 1 are fixed. With the engine's text
// ("rate 1024 name") the block size lands in the rate field, so the module
// computes its coefficients for a 1024 Hz rate until a sample-rate change
// replaces it; the sounds made with this type were voiced that way.
t_module* create_mallet_vm2(const char* construction) {
    // Read as words, not numbers: a word that is no number passes here and is turned down by
    // create_mallet_record, which reports it and returns null.
    char first[64] = {0}, second[64] = {0}, name[64] = {0};
    if (!construction || std::sscanf(construction, "%63s %63s %63s", first, second, name) != 3) {
        qvn::os::SayProblem("ERROR create_mallet_vm2: malformed construction text '%s'\n",
                            construction ? construction : "(null)");
        return nullptr;
    }
    // "48000 1024 m1" becomes "1024 48000 500 1 m1".
    const std::string text = std::string(second) + " " + first + " 500 1 " + name;
    return create_mallet_record(text.c_str(), 1);
}

// Gives direct access to the exciter inside a module, or null for a null module. The pointer
// refers to the module's own state, so it must not be used after the module is gone.
qvn::electric_piano::MalletExciter* qvn::electric_piano::mallet_exciter(t_module* m) { return m ? &Exciter(m) : nullptr; }
