#include "modular/catalog_builtin.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "modular/catalog_rows.h"
#include "platform/os.h"

namespace {

using catalog::kRowCount;
using catalog::kRows;
using catalog::Row;

// Null equals nothing, not even another null, so a row without a factory name never matches a
// search for one.
bool Same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// ---- help texts built by rule -------------------------------------------------------------

std::string ShortHelp(const char* title) { return std::string("{{\\b ") + title + "} \\par " + title + " module. \\par} "; }

const char kSequencerInputsParagraph[] =
    "The first input is a clock signal that can come from a {\\i Sync Lfo} \\par or from the first input of any other sequencer. "
    "The second input \\par is a signal that will start playing the sequence when it goes from \\par 0 volt to 1 volt and that "
    "will stop it when it goes from 1 volt to \\par 0 volt. It can come from the second output of another sequencer or \\par from "
    "the gate output of a keyboard. The third input is a signal that \\par will make the sequencer start from the beginning when it "
    "goes from \\par 0 volt to 1 volt. It can come from the gate output of a keyboard, \\par from the reset output of a {\\i Sync Lfo} "
    "or from the third output of \\par another sequencer. \\par \\par ";

// Chooses the wording from the key: one such as "sequencer_dg_s" takes the dual gate texts by its
// prefix and the song mode sentence by its suffix. The row needs a help_title, because it is
// appended here without the fallback to display that HelpOf has for short texts.
std::string SequencerHelp(const Row& row) {
    const std::string key = row.key;
    // The size test comes first because size() - 2 would wrap around for a shorter key and make
    // compare throw.
    const bool songs = key.size() > 2 && key.compare(key.size() - 2, 2, "_s") == 0;
    struct Kind {
        const char* prefix;
        const char *what, *plays, *outputs_on_step, *song_goal, *output_count, *last_outputs;
    };
    static const Kind kDualGate{"sequencer_dg", "a 16-step dual gate sequencer", "sequences or patterns of 16 steps",
                                "can output two gate \\par signals on each step.", "complex rhythmic structures.", "five",
                                "The last two outputs \\par are the two gate signals that can be used to trigger other modules. "};
    static const Kind kSingleGate{"sequencer_sg", "a 16-step gate sequencer", "sequences or patterns of 16 steps",
                                  "can output one gate \\par signal on each step.", "complex rhythmic structures.", "four",
                                  "The last output \\par is a gate signal that can be used to trigger other modules. "};
    static const Kind kVoltage{"sequencer_cv", "a 16-step CV sequencer", "sequences or patterns of 16 steps",
                               "can output a different \\par voltage on each step.", "complex voltage changes.", "four",
                               "The last output \\par is a voltage that can be used as an envelope or as a LFO. "};
    static const Kind kMulti{"sequencer", "a 16-step sequencer", "sequences or patterns of 16 notes",
                             "can output a gate, a pitch, \\par a velocity and a slide signal on each step.", "\\par complete melodies.",
                             "seven",
                             "The next three \\par outputs simulate the outputs of a Vkeyboard module. The last output \\par is a gate "
                             "that can trigger a Portamento module for a sliding effect \\par between two notes. "};
    // kMulti is the default and is left out of the loop, since its prefix "sequencer" also begins
    // the other three. Those three exclude one another, so their order does not matter.
    const Kind* kind = &kMulti;
    for (const Kind* k : {&kDualGate, &kSingleGate, &kVoltage})
        if (key.compare(0, std::strlen(k->prefix), k->prefix) == 0) kind = k;

    std::string text = std::string("{{\\b ") + row.help_title + "} \\par This module is " + kind->what +
                       " which means that it plays \\par " + kind->plays + " in loop and " + kind->outputs_on_step;
    if (songs)
        text += std::string(" It also has a song mode so it can play sequences \\par of different patterns to create ") +
                kind->song_goal;
    text += std::string(" \\par \\par This module has three inputs and ") + kind->output_count + " outputs. \\par \\par ";
    text += kSequencerInputsParagraph;
    text += "The first three outputs can be connected to the first three inputs \\par of another sequencer so that they are synced. ";
    text += kind->last_outputs;
    text += "\\par} ";
    return text;
}

// A text written in the row wins over the sequencer rule, and the short form serves the rest.
std::string HelpOf(const Row& row) {
    if (row.help) return row.help;
    if (row.flags & catalog::ROW_SEQUENCER_HELP) return SequencerHelp(row);
    return ShortHelp(row.help_title ? row.help_title : row.display);
}

// ---- one row ----------------------------------------------------------------------------------

void AddLeadingParameters(QVNModuleTypeFill& type, uint8_t lead) {
    // The numbers are default, minimum, maximum and flag, the same order as in RegisterRow.
    // LEAD_RATE_BUFFER passes both this test and the next, so it gets the rate first and the
    // buffer size second; a lead value not named here adds nothing.
    if (lead == catalog::LEAD_RATE_BUFFER || lead == catalog::LEAD_RATE || lead == catalog::LEAD_RATE_MIDI_HANDLING)
        type.AddIntParameter("Sampling Rate", 44100, 4000, 44100, 0);
    if (lead == catalog::LEAD_RATE_BUFFER || lead == catalog::LEAD_BUFFER) type.AddIntParameter("Buffer Size", 1024, 256, 4096, 0);
    if (lead == catalog::LEAD_RATE_MIDI_HANDLING) type.AddIntParameter("New MIDI Channel Handling", 1, 0, 4096, 0);
}

// Adds 6 x 7 = 42 outputs grouped by channel, from "Channel 1 Palm Mute" to "Channel 6 Velocity".
// RegisterRow calls this after the row's own outputs, so these follow them.
void AddStringControlOutputs(QVNModuleTypeFill& type) {
    static const char* const kPerString[] = {"Palm Mute", "Left Hand Mute", "Right Hand Trig", "Left Hand Trig",
                                             "Fret Pitch", "Pitch Modulation", "Velocity"};
    char name[64];
    for (int channel = 1; channel <= 6; ++channel) {
        for (const char* what : kPerString) {
            std::snprintf(name, sizeof name, "Channel %d %s", channel, what);
            type.AddOutput(name);
        }
    }
}

void RegisterRow(QVNCategoryFill& category, size_t index) {
    const Row& row = kRows[index];
    QVNModuleTypeFill* type = category.CreateType(row.key);
    if (!type) return;  // already registered: the earlier registration stays
    for (const catalog::Message& m : row.messages) type->AddMessage(m.id, m.name, m.description);
    // Rows with ROW_NO_NAMES skip the building of the help text as well as SetNames.
    if (!(row.flags & catalog::ROW_NO_NAMES)) {
        const std::string help = HelpOf(row);
        type->SetNames(row.display, row.short_name ? row.short_name : row.display, help.c_str());
    }
    for (const char* name : row.inputs) type->AddInput(name);
    for (const char* name : row.outputs) type->AddOutput(name);
    if (row.flags & catalog::ROW_STRING_CV_OUTPUTS) AddStringControlOutputs(*type);
    AddLeadingParameters(*type, row.lead);
    for (const catalog::Param& p : row.params) {
        // Any kind other than PARAMETER_KIND_FLOAT is registered as an integer parameter.
        if (p.kind == PARAMETER_KIND_FLOAT)
            type->AddFloatParameter(p.name, float(p.def), float(p.min), float(p.max), p.flag);
        else
            type->AddIntParameter(p.name, int32_t(p.def), int32_t(p.min), int32_t(p.max), p.flag);
    }
    // roles is a bit mask in which bit r stands for ModuleTypeRole(r): a value of 5 marks roles 0
    // and 2.
    for (int r = 0; r < ROLE_COUNT; ++r)
        if (row.roles & (1u << r)) type->MarkRole(ModuleTypeRole(r));
    if (row.factory) type->SetFactory(catalog::MissingFactory(index));
}

// Registers the rows of one category in table order. Nothing happens if the repository returns no
// category for the name.
void RegisterCategory(QVNTypeRepositoryFill& repo, const char* name) {
    QVNCategoryFill* category = repo.GetCategory(name);
    if (!category) return;
    for (size_t i = 0; i < kRowCount; ++i) {
        if (!Same(kRows[i].category, name)) continue;
        // Subcategories are requested row by row, so only those that some row names are created.
        QVNCategoryFill* target = kRows[i].subcategory ? category->GetOrCreateSubcategory(kRows[i].subcategory) : category;
        if (target) RegisterRow(*target, i);
    }
}

// Subpatch inlets and outlets, 1 to 12 ports each.
void RegisterInletsAndOutlets(QVNCategoryFill& in_out) {
    QVNCategoryFill* inlets = in_out.GetOrCreateSubcategory("Inlets");
    QVNCategoryFill* outlets = in_out.GetOrCreateSubcategory("Outlets");
    char key[32], display[32], port[32];
    std::string help;
    // Serves as a plain character buffer for snprintf. Both help texts stay well below 1024
    // characters even with a two-digit n, so they are not cut; a longer text needs this size
    // checked again.
    help.resize(1024);
    // The first pass makes inlet_1 to inlet_12, the second outlet_1 to outlet_12. If one
    // subcategory is unavailable, the other is still filled.
    for (int pass = 0; pass < 2; ++pass) {
        const bool inlet = pass == 0;
        QVNCategoryFill* category = inlet ? inlets : outlets;
        if (!category) continue;
        for (int n = 1; n <= 12; ++n) {
            std::snprintf(key, sizeof key, inlet ? "inlet_%d" : "outlet_%d", n);
            QVNModuleTypeFill* type = category->CreateType(key);
            // A key that is already taken keeps its type unchanged, and no ports are added to it.
            if (!type) continue;
            // Numbers below 10 get a padding space, so "Inlet  3" and "Inlet 12" have the same
            // length.
            std::snprintf(display, sizeof display, inlet ? "Inlet %s%d" : "Outlet %s%d", n < 10 ? " " : "", n);
            const char* plural = n == 1 ? "" : "s";
            int length =
                inlet ? std::snprintf(help.data(), help.size(),
                                      "{{\\b Inlet%d} \\par This module creates %d input%s for a subpatch.  After selecting the "
                                      "\\par module, connect the output%s of the {\\b Inlet%d} module to the inputs in \\par your "
                                      "subpatch which you want to connect to another patch.  Subpatches \\par may have between 0 and "
                                      "12 inputs, 0 and 12 outputs, but at least one \\par input or output.  A patch with an {\\b "
                                      "Inlet} module will automatically \\par be considered as a subpatch. \\par} ",
                                      n, n, plural, plural, n)
                      : std::snprintf(help.data(), help.size(),
                                      "{{\\b Outlet%d} \\par This module creates %d output%s for a subpatch.  After selecting the "
                                      "\\par module, connect the outputs in your subpactch which you want to connect \\par to "
                                      "another patch, to the input%s of the {\\b Outlet%d} module.  Subpatches \\par may have "
                                      "between 0 and 12 inputs, 0 and 12 outputs, but at least one \\par input or output.  A patch "
                                      "with an {\\b Outlet} module will automatically \\par be considered as a subpatch. \\par} ",
                                      n, n, plural, plural, n);
            // Only the characters snprintf reported are taken from the oversized buffer, and a
            // negative result gives an empty help text. The key doubles as the short name.
            type->SetNames(display, key, std::string(help.data(), length > 0 ? size_t(length) : 0).c_str());
            for (int p = 1; p <= n; ++p) {
                std::snprintf(port, sizeof port, inlet ? "inlet #%d" : "outlet #%d", p);
                // The directions are reversed from the outside view: an inlet hands signals into
                // the subpatch, so its ports are outputs of the module, while an outlet collects
                // them through inputs.
                if (inlet)
                    type->AddOutput(port);
                else
                    type->AddInput(port);
            }
            type->MarkRole(inlet ? ROLE_B : ROLE_A);
        }
    }
}

// The first row with the key wins, and a null key finds nothing.
const Row* FindRow(const char* key) {
    for (size_t i = 0; i < kRowCount; ++i)
        if (Same(kRows[i].key, key)) return &kRows[i];
    return nullptr;
}

// A key outside the table counts as not refused.
bool RefusesText(const char* key) {
    const Row* row = FindRow(key);
    return row && (row->flags & catalog::ROW_TEXT_REFUSED);
}

}  // namespace

// Calling one of these again for the same repository adds no second copy of a type, since
// RegisterRow skips keys already registered.
void register_generator_types(QVNTypeRepositoryFill& repo) { RegisterCategory(repo, "Generators"); }
void register_resonator_types(QVNTypeRepositoryFill& repo) { RegisterCategory(repo, "Resonators"); }
void register_envelope_types(QVNTypeRepositoryFill& repo) { RegisterCategory(repo, "Envelopes"); }
void register_effect_types(QVNTypeRepositoryFill& repo) { RegisterCategory(repo, "Effects"); }
void register_sequencer_types(QVNTypeRepositoryFill& repo) { RegisterCategory(repo, "Sequencers"); }

void register_builtin_module_types(QVNTypeRepositoryFill& repo) {
    RegisterCategory(repo, "Default");
    register_generator_types(repo);
    register_resonator_types(repo);
    RegisterCategory(repo, "Filters");
    register_envelope_types(repo);
    register_effect_types(repo);
    RegisterCategory(repo, "In/Out");
    if (QVNCategoryFill* in_out = repo.GetCategory("In/Out")) RegisterInletsAndOutlets(*in_out);
    RegisterCategory(repo, "Logic");
    register_sequencer_types(repo);
    RegisterCategory(repo, "Mixers");
    RegisterCategory(repo, "Routing");
    RegisterCategory(repo, "MIDI");
}

// Gives the factory to the types of all rows that name it and returns how many took it, as several
// rows may share one factory name. A null factory skips the search, so the result is 0 and a
// problem is reported.
int catalog_wire_factory(QVNTypeRepositoryUse& repo, const char* factory_name, t_module_factory factory) {
    int wired = 0;
    // Tells apart the two reports below: rows name the factory but none took it, or no row was
    // found to name it.
    bool named = false;
    for (size_t i = 0; i < kRowCount && factory; ++i) {
        if (!Same(kRows[i].factory, factory_name)) continue;
        named = true;
        if (kRows[i].flags & catalog::ROW_TEXT_REFUSED) continue;
        QVNModuleTypeUse* type = repo.FindType(kRows[i].key);
        // Only rows that still carry their stand-in: a key an extra type took
        // before the catalog keeps its own factory.
        if (type && type->GetFactory() == catalog::MissingFactory(i)) {
            type->SetFactory(factory);
            ++wired;
        }
    }
    if (wired == 0)
        qvn::os::SayProblem("ERROR catalog_wire_factory: no catalog type %s the factory '%s'\n",
                            named ? "is waiting for" : "names", factory_name ? factory_name : "(null)");
    return wired;
}

bool catalog_set_factory(QVNTypeRepositoryUse& repo, const char* key, t_module_factory factory) {
    QVNModuleTypeUse* type = repo.FindType(key);
    if (!type) {
        qvn::os::SayProblem("ERROR catalog_set_factory: module type '%s' is not registered\n", key ? key : "(null)");
        return false;
    }
    if (!factory) {
        qvn::os::SayProblem("ERROR catalog_set_factory: no factory given for module type '%s'\n", key);
        return false;
    }
    if (RefusesText(key) && catalog::IsMissingFactory(type->GetFactory())) {
        qvn::os::SayProblem("ERROR catalog_set_factory: module type '%s' cannot be created from a construction text\n",
                            key);
        return false;
    }
    type->SetFactory(factory);
    return true;
}

bool catalog_factory_available(const QVNModuleTypeUse& type) {
    t_module_factory f = type.GetFactory();
    return f && !catalog::IsMissingFactory(f);
}

// Falls back to the key when the row records no separate text, and returns null for a key without
// a row. The result points into the row's data, so the caller must not free it.
const char* catalog_recorded_type_text(const char* key) {
    const Row* row = FindRow(key);
    if (!row) return nullptr;
    return row->recorded ? row->recorded : row->key;
}
