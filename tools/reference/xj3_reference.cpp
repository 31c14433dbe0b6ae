// xj3-reference: writes the script author's reference from the running
// engine itself: every module type the graph interface lists (from the
// catalog and the module families, as a graph script sees them) and every
// Lua library the engine registers in the graph's and the controller's
// states. Nothing here is written by hand, so the reference cannot drift
// from the code: the test suite regenerates it and compares.
//
//   xj3-reference <folder>            writes <folder>/module-types.md and
//                                     <folder>/lua-libraries.md
//   xj3-reference --check <folder>    exit status 1 when either differs
#include <fcntl.h>
#include <unistd.h>

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lua/lua_state.h"
#include "lua/lua_synth_interface.h"
#include "lua/synth_graph.h"
#include "modular/catalog_builtin.h"
#include "modular/module.h"
#include "modules/module_families.h"
#include "parameters/linear_int_parameter.h"
#include "parameters/parameter.h"
#include "platform/os.h"
#include "platform/vst2/aeffect.h"
#include "product_common/generic_vst_plugin.h"
#include "product_common/old_school_synth_wrapper.h"
#include "product_common/synth_controller.h"

namespace {

// Standard error silenced while modules are made and the plug-in boots:
// their messages are not part of the reference.
class Quiet {
public:
    Quiet() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDERR_FILENO);
            ::close(null);
        }
    }
    ~Quiet() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }

private:
    int saved_ = -1;
};

std::string Number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The catalog's help texts are small rich-text fragments: "{\b Name} \par
// text {\i word}". Markdown keeps their emphasis and paragraphs.
std::string HelpToMarkdown(const char* help) {
    if (!help) return {};
    std::string s = help;
    s = std::regex_replace(s, std::regex(R"(\{\\b\s*([^{}]*)\})"), "**$1**");
    s = std::regex_replace(s, std::regex(R"(\{\\i\s*([^{}]*)\})"), "*$1*");
    s = std::regex_replace(s, std::regex(R"(\\par\b\s*)"), "\n");
    s = std::regex_replace(s, std::regex(R"(\\tab\b\s*)"), " ");
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '{' || c == '}'; }), s.end());
    // One paragraph per line, blanks collapsed.
    std::istringstream in(s);
    std::string line, out;
    while (std::getline(in, line)) {
        line = std::regex_replace(line, std::regex(R"(\s+)"), " ");
        line = std::regex_replace(line, std::regex(R"(^ | $)"), "");
        if (line.empty()) continue;
        if (!out.empty()) out += "\n\n";
        out += line;
    }
    return out;
}

std::string Code(const std::string& s) { return "`" + s + "`"; }

// ---- module types ------------------------------------------------------------------------

struct TypeEntry {
    std::string path;  // category / subcategory
    const CModuleType* type;
};

void CollectTypes(const CCategory* category, const std::string& path, std::vector<TypeEntry>& out) {
    for (uint32_t t = 0; t < category->GetTypeCount(); ++t)
        if (const CModuleType* type = category->GetTypeByIndex(t)) out.push_back({path, type});
    for (uint32_t c = 0; c < category->GetSubcategoryCount(); ++c)
        if (const CCategory* sub = category->GetSubcategoryByIndex(c))
            CollectTypes(sub, path + " / " + sub->GetName(), out);
}

// The values setInternalValue keeps a parameter within (the values it
// clamps to, found on a copy), and, where it differs, what the old-school
// scale's ends 0 and 127 give through setOldSchoolValue. A whole-number
// parameter over a float one keeps any whole number a script sets: it shows
// the range its module is made for, which nothing clamps to.
std::string ValueRange(const Parameter& p) {
    if (const auto* whole = dynamic_cast<const LinearIntParameter*>(&p)) {
        const LinearIntParameter::Inner& inner = whole->InnerParameter();
        return "range " + Number(inner.LowerBound()) + " .. " + Number(inner.UpperBound()) +
               " in whole numbers, not clamped (a value set beyond it is kept)";
    }
    constexpr float kFar = 3.0e38f;
    auto reach = [&](auto set, float value) {
        Parameter* probe = p.Clone();
        (probe->*set)(value);
        const double v = probe->GetTargetValue();
        delete probe;
        return v;
    };
    auto end = [](double v, const char* none) { return std::fabs(v) >= 1.0e37 ? std::string(none) : Number(v); };
    const double lo = reach(&Parameter::SetInternalValue, -kFar), hi = reach(&Parameter::SetInternalValue, kFar);
    std::string text = lo <= -1.0e37 && hi >= 1.0e37 ? "range unbounded"
                                                     : "range " + end(lo, "unbounded") + " .. " + end(hi, "unbounded");
    const double oldLo = reach(&Parameter::SetOldSchoolValue, 0.0f), oldHi = reach(&Parameter::SetOldSchoolValue, 127.0f);
    if (oldLo != lo || oldHi != hi) text += " (old-school 0 .. 127: " + Number(oldLo) + " .. " + Number(oldHi) + ")";
    return text;
}

// A module made with the default construction words, as the reference shows
// it: its own parameters (as setInternalValue and setOldSchoolValue reach
// them), its port counts and the type text its state is saved under.
struct MadeModule {
    bool made = false;
    int32_t inputs = 0, outputs = 0;
    std::string saved_as;
    std::vector<std::string> parameters;
};

// A catalog type's word as the reference shows it: its kind and default,
// what its factory takes (from the constants the factory checks with) and,
// where that differs, the catalog's own range.
std::string CatalogWord(const QVNParameter& p, const ConstructionWord& word) {
    const bool isFloat = p.GetKind() == PARAMETER_KIND_FLOAT;
    const std::string catalog = (isFloat ? Number(p.GetFloatMin()) : std::to_string(p.GetIntMin())) + " .. " +
                                (isFloat ? Number(p.GetFloatMax()) : std::to_string(p.GetIntMax()));
    std::string text = Code(p.GetName()) + (isFloat ? " (number" : " (whole number") + ", default " +
                       (isFloat ? Number(p.GetFloatDefault()) : std::to_string(p.GetIntDefault())) + ", ";
    const std::string taken = taken_range_text(word.taken);
    if (!word.taken.Checked()) {
        text += "not checked";
    } else {
        text += "takes " + taken;
        if (word.taken.clamped) text += " and clamps a value beyond, with a message";
    }
    if (!word.taken.Checked() || taken != catalog) text += ", the catalog's range " + catalog;
    text += ")";
    if (word.taken.note) text += std::string(": ") + word.taken.note;
    return text;
}

MadeModule MakeWithWords(const CModuleType& type, const std::string& words) {
    MadeModule made;
    if (!catalog_factory_available(type)) return made;
    const std::string text = "44100 1024 " + words + "reference";
    t_module* m = nullptr;
    {
        Quiet quiet;
        m = type.Create(text.c_str());
    }
    if (!m) return made;
    made.made = true;
    made.inputs = m->n_inputs;
    made.outputs = m->n_outputs;
    made.saved_as = m->type_key ? m->type_key : "";
    for (t_param_link* l = m->params ? m->params->first : nullptr; l; l = l->next) {
        const Parameter* p = l->param;
        if (!p) continue;
        std::string line = Code(p->GetName() ? p->GetName() : "") + " (id " + std::to_string(p->GetId()) + ")";
        if (p->IsStringParameter()) {
            line += ": text";
        } else {
            line += ": default " + Number(p->GetTargetValue()) + ", " + ValueRange(*p);
        }
        made.parameters.push_back(line);
    }
    module_free(m);
    return made;
}

std::string ModuleTypesReference(const CTypeRepository& repo) {
    std::vector<TypeEntry> types;
    for (uint32_t c = 0; c < repo.GetCategoryCount(); ++c)
        if (const CCategory* category = repo.GetCategoryByIndex(c)) CollectTypes(category, category->GetName(), types);
    size_t available = 0;
    for (const TypeEntry& e : types) available += catalog_factory_available(*e.type) ? 1 : 0;

    std::ostringstream out;
    out << "# Module types\n\n"
        << "<!-- Generated by tools/reference/xj3_reference.cpp from the engine's module type\n"
        << "     repository; do not edit. Regenerate: tools/update-reference.sh -->\n\n"
        << "Every module type the graph interface lists: " << types.size() << " types, of which " << available
        << " can be created from a graph script\n(`synthGraph.add` / `synthGraph.addPoly`); the others are refused "
           "with \"module type 'x' is not\navailable\" (their modules are built only inside other modules, or not "
           "at all).\n\n"
        << "For each type: its key (what `synthGraph.add(name, key, words)` takes), its\n"
        << "display name, its ports in order (`synthGraph.connect` counts from 1; a type\n"
        << "whose modules take their ports from the construction words shows a module's),\n"
        << "the construction words it reads after the sample rate and block size, in order\n"
        << "(the third argument of `add`, separated by spaces; a type takes all its words\n"
        << "or none: a module made without words gets the defaults shown, and a type\n"
        << "whose words say \"required\" has none; fewer or more words than these are\n"
        << "refused, and so is a word that is not a decimal number, or not a whole one\n"
        << "where it says so; for a type of the catalog, what its factory takes for each\n"
        << "word: \"takes 1 .. 256\" where it checks the word, and refuses a value beyond\n"
        << "with an error unless it says it clamps it, \"not checked\" where it takes any\n"
        << "number as given, and the catalog's own range where that differs),\n"
        << "the messages it answers (by id), the type a module's state is saved under\n"
        << "where that is another's, and the parameters of a module made with the default\n"
        << "words (where a type has none, with the words shown beside them): each one's\n"
        << "default, its range (the values `setInternalValue`, which takes the value in\n"
        << "the parameter's own unit, keeps it within: a value beyond is set to the\n"
        << "nearer end; \"unbounded\" where it takes any; \"not clamped\" where the range\n"
        << "is what the module is made for but a script's value beyond it is kept as\n"
        << "set), and, where `setOldSchoolValue`'s scale of 0 .. 127 reaches other\n"
        << "values, the values its ends give (\"old-school 0 .. 127: a .. b\").\n\n";

    std::string category;
    for (const TypeEntry& e : types) {
        const CModuleType& t = *e.type;
        if (e.path != category) {
            category = e.path;
            out << "## " << category << "\n\n";
        }
        out << "### " << Code(t.GetKey());
        if (t.GetDisplayName() && *t.GetDisplayName()) out << " — " << t.GetDisplayName();
        out << "\n\n";
        const bool creatable = catalog_factory_available(t);
        if (!creatable) out << "Not creatable from a script.\n\n";
        const std::string help = HelpToMarkdown(t.GetHelpText());
        if (!help.empty()) out << help << "\n\n";
        const MadeModule made = MakeWithWords(t, default_construction_arguments(t));
        // A type whose modules take their ports from the construction words
        // lists none: the ports shown are a module's, made with the default
        // words, or with 2 for each word where the type has no defaults.
        const ModuleTypeRow* row = find_module_type_row(t.GetKey());
        const bool portsFromWords = row && !row->catalog_factory_name && row->inputs == kPortsFromWords;
        const size_t wordCount = construction_word_names(t).size();
        std::string example;
        for (size_t i = 0; i < wordCount; ++i) example += "2 ";
        const MadeModule ported = portsFromWords && !made.made ? MakeWithWords(t, example) : made;
        auto ports = [&](const char* what, uint32_t count, const char* (CModuleType::*name)(uint32_t) const,
                         int32_t module_count) {
            out << "- " << what << ":";
            if (portsFromWords) {
                if (!ported.made) {
                    out << " as many as the construction words give\n";
                    return;
                }
                if (module_count == 0) out << " none";
                for (int32_t i = 0; i < module_count; ++i) out << (i ? "," : "") << " " << i + 1;
                if (wordCount > 0) {
                    out << " (with " << (made.made ? std::string("the default words") : "the words " + Code(example.substr(0, example.size() - 1)))
                        << "; other words may give others)";
                }
                out << "\n";
                return;
            }
            if (count == 0) out << " none";
            for (uint32_t i = 0; i < count; ++i) {
                const char* n = (t.*name)(i);
                out << (i ? "," : "") << " " << i + 1 << " " << (n && *n ? n : "(unnamed)");
            }
            out << "\n";
        };
        ports("inputs", t.GetInputCount(), &CModuleType::GetInputName, ported.inputs);
        ports("outputs", t.GetOutputCount(), &CModuleType::GetOutputName, ported.outputs);
        std::vector<std::string> words;
        const std::vector<ConstructionWord> read = construction_words(t);
        for (uint32_t i = 2; i < t.GetParameterCount(); ++i) {
            const QVNParameter* p = t.GetParameter(i);
            if (p && i - 2 < read.size()) words.push_back(CatalogWord(*p, read[i - 2]));
        }
        // A family's own type: the words its row lists.
        if (words.empty() && row && !row->catalog_factory_name && row->words) words.push_back(row->words);
        if (creatable) {
            out << "- construction words:";
            for (size_t i = 0; i < words.size(); ++i) out << (i ? ";" : "") << " " << words[i];
            out << (words.empty() ? " none\n" : "\n");
        }
        if (t.GetMessageCount() > 0) {
            out << "- messages:";
            for (uint32_t i = 0; i < t.GetMessageCount(); ++i) {
                const QVNMessage* m = t.GetMessage(i);
                if (!m) continue;
                out << (i ? ";" : "") << " " << m->GetId() << " " << m->GetName();
                if (m->GetDescription() && *m->GetDescription()) out << " (" << m->GetDescription() << ")";
            }
            out << "\n";
        }
        // A type whose modules are another type's, made by that type's
        // factory: the words mean what they mean there, and the state names
        // that type.
        if (made.made && made.saved_as != t.GetKey()) {
            const CModuleType* as = repo.FindType(made.saved_as.c_str());
            out << "- saved as: " << Code(made.saved_as);
            if (as && as->GetFactory() == t.GetFactory())
                out << "; its construction words are read as for " << Code(made.saved_as);
            out << "\n";
        }
        // A type without defaults (its words are required) shows the
        // parameters of the module its ports are shown for.
        const MadeModule& listed = made.made ? made : ported;
        const std::vector<std::string>& params = listed.parameters;
        if (creatable && !listed.made) {
            out << "- parameters: not listed (the module needs construction words of its own)\n";
        } else if (!params.empty()) {
            out << "- parameters"
                << (made.made ? "" : " (with the words " + Code(example.substr(0, example.size() - 1)) + ")") << ":";
            for (size_t i = 0; i < params.size(); ++i) out << (i ? ";" : "") << " " << params[i];
            out << "\n";
        }
        out << "\n";
    }
    return out.str();
}

// ---- Lua libraries --------------------------------------------------------------------------

// What Lua's own standard libraries put in a state: not ours to list.
std::map<std::string, std::set<std::string>> StandardNames() {
    std::map<std::string, std::set<std::string>> names;
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING) {
            std::set<std::string>& members = names[lua_tostring(L, -2)];
            if (lua_istable(L, -1)) {
                lua_pushnil(L);
                while (lua_next(L, -2) != 0) {
                    if (lua_type(L, -2) == LUA_TSTRING) members.insert(lua_tostring(L, -2));
                    lua_pop(L, 1);
                }
            }
        }
        lua_pop(L, 1);
    }
    lua_close(L);
    return names;
}

// The engine's functions in one state: every global C function, and every
// global table with functions the engine put there (its C functions and
// the Lua functions beside them), one level deep. What the scripts define
// themselves (tables of Lua functions only) is left out.
std::string LibrariesOfState(lua_State* L, const std::map<std::string, std::set<std::string>>& standard) {
    struct Table {
        std::vector<std::string> functions, values;
        bool native = false;
    };
    std::map<std::string, Table> tables;
    std::vector<std::string> globals;
    const int top = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING) {
            const std::string name = lua_tostring(L, -2);
            const auto known = standard.find(name);
            if (lua_iscfunction(L, -1) && known == standard.end()) {
                globals.push_back(name);
            } else if (lua_istable(L, -1) && name != "_G" && name != "package") {
                Table t;
                lua_pushnil(L);
                while (lua_next(L, -2) != 0) {
                    if (lua_type(L, -2) == LUA_TSTRING) {
                        const std::string member = lua_tostring(L, -2);
                        const bool isStandard = known != standard.end() && known->second.count(member) > 0;
                        if (lua_iscfunction(L, -1) && !isStandard) t.native = true;
                        if (!isStandard) {
                            if (lua_isfunction(L, -1)) t.functions.push_back(member);
                            else if (lua_istable(L, -1) || lua_isuserdata(L, -1)) t.values.push_back(member);
                        }
                    }
                    lua_pop(L, 1);
                }
                if (t.native) tables[name] = t;
            }
        }
        lua_pop(L, 1);
    }
    lua_settop(L, top);
    std::sort(globals.begin(), globals.end());
    std::ostringstream out;
    if (!globals.empty()) {
        out << "- global functions:";
        for (size_t i = 0; i < globals.size(); ++i) out << (i ? "," : "") << " " << Code(globals[i] + "()");
        out << "\n";
    }
    for (auto& [name, t] : tables) {
        std::sort(t.functions.begin(), t.functions.end());
        std::sort(t.values.begin(), t.values.end());
        out << "- " << Code(name) << ":";
        for (size_t i = 0; i < t.functions.size(); ++i) out << (i ? "," : "") << " " << Code(t.functions[i] + "()");
        for (size_t i = 0; i < t.values.size(); ++i)
            out << (i || !t.functions.empty() ? "," : "") << " " << Code(t.values[i]);
        out << "\n";
    }
    return out.str();
}

std::string LuaLibrariesReference(GenericVSTPlugin& plugin) {
    const auto standard = StandardNames();
    std::ostringstream out;
    out << "# Lua libraries\n\n"
        << "<!-- Generated by tools/reference/xj3_reference.cpp from the Lua states of a\n"
        << "     running plug-in; do not edit. Regenerate: tools/update-reference.sh -->\n\n"
        << "What the engine registers in its Lua states beside Lua 5.1's standard\n"
        << "libraries, as a running plug-in holds them once its scripts are loaded:\n"
        << "global functions, then each library table with its functions and\n"
        << "sub-tables. docs/scripting.md says what the graph script uses; the\n"
        << "standard libraries are Lua's own (`io.open`, `os.getenv`, `loadfile` and a\n"
        << "few more are replaced by their UTF-8 forms from `utf8`).\n\n";
    auto* wrapper = dynamic_cast<OldSchoolSynthWrapper*>(plugin.DSP());
    out << "## The graph's state\n\n"
        << "Where `support.lua`, the converter (`multi_parameter_converter`) and the\n"
        << "graph script (`velmora_xj3_graph`) run; the graph script's `createLuaSynth`\n"
        << "gets `synthGraph` as its argument.\n\n";
    if (lua_State* L = wrapper ? wrapper->GetLuaState() : nullptr) {
        // The graph script's argument, as a build hands it over.
        lua_getglobal(L, "synthGraph");
        PushSynthGraphLibrary(L, nullptr);
        lua_setglobal(L, "synthGraph");
        out << LibrariesOfState(L, standard);
        lua_setglobal(L, "synthGraph");
    }
    out << "\n## The controller's state\n\n"
        << "Where `support.lua`, the controller script (`synth_controller`) and the\n"
        << "editor's scripts (`gui/app.lua`) run.\n\n";
    QvnSynthController* controller = plugin.Controller();
    if (controller && controller->GetLuaState()) {
        ScopedMutexLock hold(controller->ControllerMutex());
        out << LibrariesOfState(controller->GetLuaState(), standard);
    }
    out << "\n### Loading and resetting the graph\n\n"
        << "`oldSchoolSynthController.loadInternalPreset(text)` and `softReset()`, and\n"
        << "`synth.specialRequest` or `synth.specialRequestWithPtrAndString` with code 0\n"
        << "(load a state text into the graph) or 4 (reset the graph), change what the\n"
        << "audio thread renders. Where the synth may be touched they run at once: in\n"
        << "`callbacks.safe` and `callbacks.restoreState`, and whenever the synth is not\n"
        << "running (`initialize`, `instanceWillClose`, a suspended instance):\n"
        << "wherever `synth.isInSafeContext()` is true. Called anywhere else while the\n"
        << "synth runs (`callbacks.idle`, `dispatchGUIMessage`, the editor's scripts),\n"
        << "where a block may be rendering the graph, they are queued and the synth is\n"
        << "asked for, as `synth.reset()` does (the next block fades out); the next safe\n"
        << "section carries them out, in the order made, before `callbacks.safe` runs.\n"
        << "A load or reset made in a safe context first carries out those queued\n"
        << "before it, so the later request wins. The queue keeps only what running\n"
        << "the requests in order would leave: a later load takes the place of one\n"
        << "still waiting (and of a reset asked for before it), a reset after a load\n"
        << "is kept, resets in a row are one. However many requests a script makes in\n"
        << "a tick, the next safe section runs at most one load and one reset.\n"
        << "\n"
        << "A text that is no state is refused when the load is asked for, wherever\n"
        << "that is, and changes nothing, not even what waits: an empty text (or one\n"
        << "of blanks only), a text cut short or with a block's end too many (its `{`\n"
        << "and `}` do not pair up), a text whose first block's header is incomplete,\n"
        << "damaged or opens no block. A line on stderr says why. Damage that only\n"
        << "the graph's modules find when they read their blocks (a value that is no\n"
        << "number, a key without its value) is found when the graph loads the text:\n"
        << "queued, the graph refuses it and the safe section carries out in its place\n"
        << "the load it took the place of (and a reset asked for after that), as\n"
        << "running the requests in order would leave the graph; only that one: when\n"
        << "it was refused too, the graph keeps the state it had.\n"
        << "\n"
        << "A load the graph takes is followed by the current values of the host\n"
        << "parameters, taken at once (no glide from the text's values): the module\n"
        << "values the parameters drive stay as the user set them, whatever the text\n"
        << "holds for them, as in the plug-in's own state. A script changes a\n"
        << "parameter with `synth.setParameter`, which the host sees.\n"
        << "\n"
        << "What they answer: `loadInternalPreset` returns true when the graph took the\n"
        << "text and false when it refused it as damaged (the graph keeps its state; a\n"
        << "line on stderr says why) or the text is no state (above). Queued, it\n"
        << "returns nothing (nil): the graph has not read the text yet, and a refusal\n"
        << "by the graph is then only said on stderr; a script that needs the answer\n"
        << "loads from `callbacks.safe`. `specialRequest(0, text)` answers the load's\n"
        << "0 or -1 when it runs, -1 for a text that is no state, and 1 when it is\n"
        << "queued; code 4 answers 0 either way. `synth.reset()` is always carried out at the end of\n"
        << "a safe section: the one it is called in, or a later one (called outside a\n"
        << "safe context it asks for one).\n"
        << "\n### Saving the graph\n\n"
        << "`oldSchoolSynthController.saveInternalPreset()` returns the graph's state\n"
        << "text, or nothing when there is none. Where the synth may be touched\n"
        << "(wherever `synth.isInSafeContext()` is true) it reads the graph and\n"
        << "remembers the text. Called anywhere else while the synth runs, where a\n"
        << "block may be rendering the graph, it does not read the graph (the text\n"
        << "could mix two blocks' values) and returns the text it read last, as the\n"
        << "host's own state save does; nothing when it has read none yet. The\n"
        << "controller script reads it in `initialize`, `safe`, `restoreState` and\n"
        << "`samplingRateChanged`, so the text is that of the last safe section, and\n"
        << "the module values the host parameters drive in it may be older than the\n"
        << "parameters. Loaded back (above), it keeps the parameters' current values:\n"
        << "a move the user made since the text was read is not taken back.\n";
    return out.str();
}

vst2::VstIntPtr Host(vst2::AEffect*, vst2::VstInt32 opcode, vst2::VstInt32, vst2::VstIntPtr, void*, float) {
    return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

bool WriteOrCheck(const std::string& path, const std::string& text, bool check) {
    if (check) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream have;
        have << in.rdbuf();
        if (in && have.str() == text) return true;
        std::fprintf(stderr, "xj3-reference: %s is not up to date: run tools/update-reference.sh\n", path.c_str());
        return false;
    }
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) {
        std::fprintf(stderr, "xj3-reference: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (!check && !(argc == 2 && argv[1][0] != '-')) {
        std::fprintf(stderr, "usage: xj3-reference [--check] <folder>\n");
        return 1;
    }
    const std::string folder = argv[argc - 1];
    // The plug-in as a host makes it: its scripts from the data folder beside
    // this program, its graph built.
    GenericVSTPlugin* plugin = nullptr;
    {
        Quiet quiet;
        plugin = new GenericVSTPlugin(&Host);
    }
    auto* wrapper = dynamic_cast<OldSchoolSynthWrapper*>(plugin->DSP());
    auto* graph = wrapper ? dynamic_cast<LuaSynthInterface*>(wrapper->GetWrappedInterface()) : nullptr;
    if (!graph || !graph->GetRepository()) {
        std::fprintf(stderr, "xj3-reference: the plug-in built no graph interface (are its scripts beside it?)\n");
        return 1;
    }
    const std::string types = ModuleTypesReference(*graph->GetRepository());
    const std::string libraries = LuaLibrariesReference(*plugin);
    {
        Quiet quiet;
        plugin->getAeffect()->dispatcher(plugin->getAeffect(), vst2::effClose, 0, 0, nullptr, 0.0f);
    }
    const bool ok = WriteOrCheck(folder + "/module-types.md", types, check) &
                    WriteOrCheck(folder + "/lua-libraries.md", libraries, check);
    return ok ? 0 : 1;
}
