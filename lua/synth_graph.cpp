#include "lua/synth_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lua/lua_module.h"
#include "lua/lua_state.h"
#include "lua/lua_synth_interface.h"
#include "lua/synth_graph_support.h"
#include "modular/catalog_builtin.h"
#include "modular/module.h"
#include "modular/state_text.h"
#include "modular/wires.h"
#include "modules/module_families.h"
#include "platform/os.h"
#include "parameters/parameter.h"

// Lua errors unwind with longjmp, which must never cross a live C++ object:
// every function below either raises before it builds one, or gathers its
// message in an ErrorText and raises once the objects are gone.

namespace qvn::graph {

// The error with the script's file (its whole path) and line in front, as
// luaL_error gives them.
int Raise(lua_State* L, const ErrorText& error) {
    PushWholeWhere(L, 1);
    lua_pushstring(L, error.text);
    lua_concat(L, 2);
    return lua_error(L);
}

Bound Bind(lua_State* L) {
    auto* graph = static_cast<LuaSynthInterface*>(lua_touserdata(L, lua_upvalueindex(1)));
    return {graph, graph ? graph->GetSynth() : nullptr};
}

bool ResolveParameter(lua_State* L, int index, t_module* target, int32_t* id, ErrorText& error) {
    if (lua_type(L, index) == LUA_TSTRING) {
        const char* name = lua_tostring(L, index);
        t_param_link* link = module_find_parameter_by_name(target, name);
        if (!link || !link->param) {
            return error.Set("Could not find parameter %s in module %s.", name,
                             target->instance_name ? target->instance_name : "");
        }
        *id = link->param->GetId();
        return true;
    }
    if (lua_type(L, index) == LUA_TNUMBER) {
        *id = static_cast<int32_t>(lua_tointeger(L, index));
        return true;
    }
    return error.Set("Error paramIndexOrName wrong type.");
}

}  // namespace qvn::graph

namespace {

using qvn::graph::Bind;
using qvn::graph::Bound;
using qvn::graph::ErrorText;
using qvn::graph::Raise;
using qvn::graph::ResolveParameter;

t_module_factory g_sub_synth_module_factory = nullptr;

constexpr size_t kMaxInstanceName = 63;  // what a factory's %63s keeps



// Pushes the name as a message shows it, all of it, a byte that is no
// printable character escaped (state_name_show).
void PushShownName(lua_State* L, std::string_view name) {
    luaL_Buffer shown;
    luaL_buffinit(L, &shown);
    state_name_show(
        name,
        [](void* to, const char* piece, size_t length) { luaL_addlstring(static_cast<luaL_Buffer*>(to), piece, length); },
        &shown);
    luaL_pushresult(&shown);
}

// A module name must survive the construction text (one word, at most 63
// bytes) and the state text, which finds the module again by it (UTF-8, no
// brace, no control character).
const char* CheckInstanceName(lua_State* L, int index) {
    size_t length = 0;
    const char* name = luaL_checklstring(L, index, &length);
    if (length == 0 || length > kMaxInstanceName || !state_name_is_carried(std::string_view(name, length))) {
        PushShownName(L, std::string_view(name, length));
        luaL_error(L,
                   "Invalid module name: '%s' (one word of 1 to 63 bytes of UTF-8, with no '{', '}' or control "
                   "character)",
                   lua_tostring(L, -1));
    }
    return name;
}



// ---- adding modules -------------------------------------------------------------------------

// A new module takes over a name already in use, as the graph's table by
// name does: later calls by that name reach it, and the module that bore the
// name plays on unnamed. A script rarely means that, so the add that did it
// is named once, where the script made it, with its whole path and line, as
// the graph's other errors are. Fixed buffers: a Lua error may follow.
struct NamesInUse {
    ErrorText names;  // "'v' (type 'x'), 'v_2' (type 'x')"
    char name[96] = {0};
    const char* type = "";
    int count = 0;
};

// The modules bearing the names an add is about to give: `name`, and its
// voices' name_2 .. name_<voices>.
NamesInUse FindNamesInUse(const SimpleSynth& synth, const char* name, int voices) {
    NamesInUse in_use;
    for (int v = 1; v <= voices; ++v) {
        char voice[96];
        if (v == 1) std::snprintf(voice, sizeof voice, "%s", name);
        else std::snprintf(voice, sizeof voice, "%s_%d", name, v);
        const t_module* m = synth.FindModule(voice);
        if (!m) continue;
        const char* type = m->type_key ? m->type_key : "";
        const size_t at = std::strlen(in_use.names.text);
        std::snprintf(in_use.names.text + at, sizeof in_use.names.text - at, "%s'%s' (type '%s')",
                      in_use.count ? ", " : "", voice, type);
        if (in_use.count++ == 0) {
            std::snprintf(in_use.name, sizeof in_use.name, "%s", voice);
            in_use.type = type;
        }
    }
    return in_use;
}

// Said once per line of the script and instance (the graph's build says each
// line once): the script runs again whenever the graph is rebuilt for the
// host's sample rate, and its adds with it, but the script has only the one
// slip to mend.
void SayNamesTakenOver(lua_State* L, const char* call, const NamesInUse& in_use, const char* key) {
    if (in_use.count == 0) return;
    PushWholeWhere(L, 1);
    const char* where = lua_tostring(L, -1);
    if (in_use.count == 1) {
        qvn::os::SayProblem("%ssynthGraph.%s: a module of type '%s' is named '%s' already: the new module of type "
                            "'%s' takes the name over, and later calls by it reach the new one\n",
                            where ? where : "", call, in_use.type, in_use.name, key ? key : "");
    } else {
        qvn::os::SayProblem("%ssynthGraph.%s: modules are named %s already: the new modules of type '%s' take the "
                            "names over, and later calls by them reach the new ones\n",
                            where ? where : "", call, in_use.names.text, key ? key : "");
    }
    lua_pop(L, 1);
}

std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// "no construction words", or "2 construction words (Count, Level)".
std::string TakesText(const std::vector<ConstructionWord>& takes) {
    if (takes.empty()) return "no construction words";
    std::string text =
        std::to_string(takes.size()) + (takes.size() == 1 ? " construction word (" : " construction words (");
    for (size_t i = 0; i < takes.size(); ++i) text += (i ? ", " : "") + takes[i].name;
    return text + ")";
}

// Whether a word reads whole as what its place takes: a whole number, or a
// finite number.
bool ReadsAs(const std::string& word, bool whole) {
    std::istringstream in(word);
    in.imbue(std::locale::classic());
    bool read = false;
    if (whole) {
        int value = 0;
        read = static_cast<bool>(in >> value);
    } else {
        double value = 0.0;
        read = static_cast<bool>(in >> value) && std::isfinite(value);
    }
    return read && in.peek() == std::char_traits<char>::eof();
}

// A factory reads its words and then takes the next one as the module's name,
// so a word it cannot read in its place (its tail, or the whole word, left
// over), a word beyond the ones it takes, or one too few (the name read as
// the missing word) would make a module named after a word, or none, with a
// message about a text the script never wrote. A type takes all its words or
// none: without words it is made with its defaults, unless its words are
// required. Empty when the words fit; otherwise what the type takes and what
// was given.
std::string WordsError(const QVNModuleTypeUse& type, const std::string& arguments) {
    const std::vector<std::string> given = SplitWords(arguments);
    const std::vector<ConstructionWord> takes = construction_words(type);
    const bool defaults =
        given.empty() && std::none_of(takes.begin(), takes.end(), [](const ConstructionWord& w) { return w.required; });
    if (given.size() != takes.size() && !defaults) {
        return std::string("module type '") + type.GetKey() + "' takes " + TakesText(takes) + "; given " +
               (given.empty() ? std::string("none") : std::to_string(given.size()) + ": '" + arguments + "'");
    }
    for (size_t i = 0; i < given.size(); ++i) {
        if (ReadsAs(given[i], takes[i].whole)) continue;
        return std::string(type.GetKey()) + " reads its construction word '" + takes[i].name + "' as " +
               (takes[i].whole ? "a whole number" : "a number") + "; '" + given[i] + "' is not one";
    }
    return {};
}

// The module's name is the word its factory read after its own: any other
// name means the factory took the name as a word, or a word as the name.
std::string NameError(const QVNModuleTypeUse& type, const t_module& made, const char* name,
                      const std::string& arguments) {
    if (made.instance_name && std::strcmp(made.instance_name, name) == 0) return {};
    return std::string("module type '") + type.GetKey() + "' did not take '" + name +
           "' as its module's name after its construction words (it takes " + TakesText(construction_words(type)) +
           "; given " + std::to_string(SplitWords(arguments).size()) + ": '" + arguments + "'); no module made";
}

int AddModuleOfType(lua_State* L, bool poly) {
    Bound b = Bind(L);
    if (!b.synth) return 0;
    const char* name = CheckInstanceName(L, 1);
    const char* call = poly ? "addPoly" : "add";
    if (poly) {
        // The voices' names (name_2 ... name_N) must survive the construction text too.
        char voice[96];
        const int length = std::snprintf(voice, sizeof voice, "%s_%d", name, std::max(b.synth->GetPolyphony(), 1));
        if (length > static_cast<int>(kMaxInstanceName)) {
            return luaL_error(L, "Invalid module name: '%s' (its voices' names exceed 63 characters)", name);
        }
    }
    const char* key = luaL_checkstring(L, 2);
    CModuleType* type = b.graph->GetRepository()->FindType(key);
    if (!type) return luaL_error(L, "Unknown module type: %s", key);
    const NamesInUse in_use = FindNamesInUse(*b.synth, name, poly ? std::max(b.synth->GetPolyphony(), 1) : 1);
    ErrorText error;
    if (!catalog_factory_available(*type)) {
        error.Set("ERROR synthGraph.%s: module type '%s' is not available", call, key);
        return Raise(L, error);
    }
    t_module* module = nullptr;
    {
        size_t length = 0;
        const char* given = lua_isstring(L, 3) ? lua_tolstring(L, 3, &length) : nullptr;
        std::string arguments = given ? given : "";
        // The factory reads a C text: what follows a NUL would be lost.
        std::string refused = arguments.size() == length
                                  ? WordsError(*type, arguments)
                                  : std::string("the construction words of module type '") + key +
                                        "' hold a NUL byte after '" + arguments + "'";
        // No words (or blanks only): the type's defaults.
        if (refused.empty() && SplitWords(arguments).empty()) arguments = default_construction_arguments(*type);
        const char* args = arguments.empty() ? nullptr : arguments.c_str();
        t_module* made = refused.empty() ? b.synth->MakeModule(name, type->GetFactory(), args) : nullptr;
        if (made) {
            refused = NameError(*type, *made, name, arguments);
            if (!refused.empty()) {
                module_free(made);
                made = nullptr;
            }
        }
        if (!refused.empty()) {
            error.Set("ERROR synthGraph.%s: %s", call, refused.c_str());
        } else if (made) {
            module = poly ? b.synth->AddMadePolyModule(made, name, type->GetFactory(), true, args)
                          : b.synth->AddMadeModule(made, name, true);
        }
    }
    if (!error.Empty()) return Raise(L, error);
    if (!module) {
        error.Set("ERROR synthGraph.%s: module %s of type '%s' could not be created", call, name, key);
        return Raise(L, error);
    }
    SayNamesTakenOver(L, call, in_use, key);
    return 0;
}

int Add(lua_State* L) { return AddModuleOfType(L, false); }
int AddPoly(lua_State* L) { return AddModuleOfType(L, true); }

int AddSubSynth(lua_State* L) {
    Bound b = Bind(L);
    if (!b.synth) return 0;
    const char* name = CheckInstanceName(L, 1);
    const char* type_name = luaL_checkstring(L, 2);
    const char* text = lua_isstring(L, 3) ? lua_tostring(L, 3) : nullptr;
    SubSynthCreateFunction create = nullptr;
    SubSynthDestroyFunction destroy = nullptr;
    if (!b.graph->FindSubSynthType(type_name, &create, &destroy)) {
        return luaL_error(L, "Unknown sub-synth type: %s", type_name);
    }
    if (!g_sub_synth_module_factory) {
        return luaL_error(L, "ERROR synthGraph.addSubSynth: module type 'qvn_dsp_interface_module' is not available");
    }
    const NamesInUse in_use = FindNamesInUse(*b.synth, name, 1);
    t_module* module = b.synth->AddModule(name, g_sub_synth_module_factory, true, nullptr);
    if (!module) return luaL_error(L, "ERROR synthGraph.addSubSynth: module %s could not be created", name);
    SayNamesTakenOver(L, "addSubSynth", in_use, "qvn_dsp_interface_module");
    SubSynthRecord record{type_name, create, destroy, text, L, b.graph->GetRepository()};
    b.synth->AttachToVoices(module, ATTACH_POINTER, &record);
    return 0;
}

// ---- connections ------------------------------------------------------------------------------
// A connection the graph cannot make (a name no module has, a port the
// module lacks, an input fed already) is left out without an error: the
// graph simply lacks that wire. With XJ3_DEBUG set, each one is named on
// standard error with the script's file and line.

struct ConnectionEnds {
    const char* source;       // as the script named it
    t_module* source_module;  // null when no module has that name
    int32_t output;
    const char* destination;  // null: the module added last
    t_module* destination_module;
    int32_t input;
};

void ReportIgnoredConnection(lua_State* L, const char* call, const ConnectionEnds& c, int32_t result) {
    if (result == 1 || !qvn::os::DebugOutputWanted()) return;
    std::string why;
    if (!c.source_module) {
        why = std::string("no module is named '") + c.source + "'";
    } else if (!c.destination_module) {
        why = c.destination ? std::string("no module is named '") + c.destination + "'" : "no module was added before";
    } else {
        // The wiring's own lines about its refusal, as one: "can't connect
        // ...: out has only 2 inputs".
        const std::string line = last_connection_message();
        if (line.rfind("can't connect", 0) == 0 || line.rfind("Module connection failed", 0) == 0) {
            why = line;
            while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
            for (size_t at = why.find('\n'); at != std::string::npos; at = why.find('\n', at)) {
                const size_t next = why.find_first_not_of(' ', at + 1);
                while (at > 0 && why[at - 1] == ' ') --at;
                why.replace(at, next - at, at > 0 && why[at - 1] == ':' ? " " : ": ");
            }
        } else {
            why = "the input is fed already, or a port number is below 1";
        }
    }
    PushWholeWhere(L, 1);
    const char* where = lua_tostring(L, -1);
    const char* destination = c.destination ? c.destination
                              : c.destination_module && c.destination_module->instance_name
                                  ? c.destination_module->instance_name
                                  : "(the module added last)";
    qvn::os::SayProblem("%ssynthGraph.%s ignored the connection from %s output %d to %s input %d: %s\n",
                        where ? where : "", call, c.source, static_cast<int>(c.output), destination,
                        static_cast<int>(c.input), why.c_str());
    lua_pop(L, 1);
}

int Connect(lua_State* L) {
    Bound b = Bind(L);
    if (!b.synth) return 0;
    ConnectionEnds c{luaL_checkstring(L, 1), nullptr, 1, nullptr, nullptr, 1};
    switch (lua_gettop(L)) {
        case 1:
            break;
        case 2:
            c.destination = luaL_checkstring(L, 2);
            break;
        case 3:
            c.output = static_cast<int32_t>(luaL_checkinteger(L, 2));
            c.input = static_cast<int32_t>(luaL_checkinteger(L, 3));
            break;
        default:
            c.output = static_cast<int32_t>(luaL_checkinteger(L, 2));
            c.destination = luaL_checkstring(L, 3);
            c.input = static_cast<int32_t>(luaL_checkinteger(L, 4));
            break;
    }
    c.source_module = b.synth->FindModule(c.source);
    c.destination_module = c.destination ? b.synth->FindModule(c.destination) : b.synth->GetLastModule();
    const int32_t result = c.destination ? b.synth->Connect(c.source, c.output, c.destination, c.input, false)
                                         : b.synth->ConnectToLast(c.source, c.output, c.input);
    ReportIgnoredConnection(L, "connect", c, result);
    return 0;
}

int ConnectPolyToMono(lua_State* L) {
    Bound b = Bind(L);
    if (!b.synth) return 0;
    const char* source = luaL_checkstring(L, 1);
    const auto output = static_cast<int32_t>(luaL_checkinteger(L, 2));
    t_module* source_module = b.synth->FindModule(source);
    const bool named = lua_type(L, 3) == LUA_TSTRING;
    const int first = named ? 4 : 3;
    const auto input = static_cast<int32_t>(luaL_optinteger(L, first, 1));
    const auto step = static_cast<int32_t>(luaL_optinteger(L, first + 1, 1));
    const char* destination_name = named ? lua_tostring(L, 3) : nullptr;
    t_module* destination = named ? b.synth->FindModule(destination_name) : b.synth->GetLastModule();
    const int32_t result = source_module && destination
                               ? b.synth->ConnectPolyToMonoModules(source_module, output, destination, input, step)
                               : -1;
    ReportIgnoredConnection(L, "connectPolyToMono",
                            {source, source_module, output, destination_name, destination, input}, result);
    return 0;
}

int ConnectMonoToPoly(lua_State* L) {
    Bound b = Bind(L);
    if (!b.synth) return 0;
    const char* source = luaL_checkstring(L, 1);
    const auto output = static_cast<int32_t>(luaL_checkinteger(L, 2));
    const auto step = static_cast<int32_t>(luaL_checkinteger(L, 3));
    t_module* source_module = b.synth->FindModule(source);
    t_module* destination;
    int32_t input;
    if (lua_gettop(L) == 4) {
        destination = b.synth->GetLastModule();
        input = static_cast<int32_t>(luaL_checkinteger(L, 4));
    } else {
        destination = b.synth->FindModule(luaL_checkstring(L, 4));
        input = static_cast<int32_t>(luaL_checkinteger(L, 5));
    }
    const int32_t result = source_module && destination
                               ? b.synth->ConnectMonoToPolyModules(source_module, output, step, destination, input)
                               : -1;
    ReportIgnoredConnection(L, "connectMonoToPoly",
                            {source, source_module, output, lua_gettop(L) == 4 ? nullptr : lua_tostring(L, 4),
                             destination, input},
                            result);
    return 0;
}

// ---- parameter values --------------------------------------------------------------------------

int SetValue(lua_State* L, bool internal) {
    Bound b = Bind(L);
    if (!b.synth) return 0;
    const bool named = lua_gettop(L) == 3;
    t_module* module = named ? b.synth->FindModule(luaL_checkstring(L, 1)) : b.synth->GetLastModule();
    if (!module) return luaL_error(L, "No module on which to set a parameter value.");
    const int parameter = named ? 2 : 1;
    const auto value = static_cast<float>(luaL_checknumber(L, parameter + 1));
    int32_t id = 0;
    ErrorText error;
    if (!ResolveParameter(L, parameter, module, &id, error)) return Raise(L, error);
    if (internal) b.synth->SetParameterInternal(module->module_id, id, value);
    else b.synth->SetParameterOldSchool(module->module_id, id, value);
    return 0;
}

int SetOldSchoolValue(lua_State* L) { return SetValue(L, false); }
int SetInternalValue(lua_State* L) { return SetValue(L, true); }

// ---- time savers ---------------------------------------------------------------------------------

const char* OptionalName(lua_State* L, int index) { return lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : nullptr; }

#define SYNTH_CALL(fn_name, body)          \
    int fn_name(lua_State* L) {            \
        Bound b = Bind(L);                 \
        if (!b.synth) return 0;            \
        body;                              \
        return 0;                          \
    }

SYNTH_CALL(BeginPolyTimeSaver, b.synth->BeginPolyTimeSaver())
SYNTH_CALL(EndPolyTimeSaver, b.synth->EndPolyTimeSaver())
SYNTH_CALL(BeginTimeSaver, b.synth->BeginTimeSaver())
SYNTH_CALL(EndTimeSaver, b.synth->EndTimeSaver())
SYNTH_CALL(AttachPolyTimeSaver, b.synth->AttachPolyTimeSaver(OptionalName(L, 1)))
SYNTH_CALL(AttachTimeSaver, b.synth->AttachTimeSaver(OptionalName(L, 1)))
SYNTH_CALL(PolyTimeSaverCheck,
           b.synth->PolyTimeSaverCheck(OptionalName(L, 1), static_cast<int32_t>(luaL_optinteger(L, 2, 1))))
SYNTH_CALL(TimeSaverCheck, b.synth->TimeSaverCheck(OptionalName(L, 1), static_cast<int32_t>(luaL_optinteger(L, 2, 1))))
SYNTH_CALL(SetPolyTimeSaverDelay, b.synth->SetPolyTimeSaverDelay(luaL_checknumber(L, 1)))
SYNTH_CALL(SetTimeSaverDelay, b.synth->SetTimeSaverDelay(luaL_checknumber(L, 1)))
SYNTH_CALL(SetPolyTimeSaverThreshold, b.synth->SetPolyTimeSaverThreshold(luaL_checknumber(L, 1)))
SYNTH_CALL(SetTimeSaverThreshold, b.synth->SetTimeSaverThreshold(luaL_checknumber(L, 1)))
SYNTH_CALL(SetPolyphony, b.synth->SetPolyphony(static_cast<int32_t>(luaL_checkinteger(L, 1))))
SYNTH_CALL(Enslave, b.synth->Enslave(luaL_checkstring(L, 1), luaL_checkstring(L, 2)))
SYNTH_CALL(FreeSlaves, b.synth->FreeSlaves(luaL_checkstring(L, 1)))

#undef SYNTH_CALL

// ---- queries ----------------------------------------------------------------------------------------

// The named module, or the last added one for nil / no argument.
t_module* ModuleOrLast(lua_State* L, SimpleSynth* synth, int index) {
    if (lua_isnoneornil(L, index)) {
        t_module* last = synth->GetLastModule();
        if (!last) luaL_error(L, "No module has been added to the graph yet.");
        return last;
    }
    const char* name = luaL_checkstring(L, index);
    t_module* m = synth->FindModule(name);
    if (!m) luaL_error(L, "Module %s doesn't exist.", name);
    return m;
}

int GetModuleType(lua_State* L) {
    Bound b = Bind(L);
    if (!b.synth) return 0;
    t_module* m = ModuleOrLast(L, b.synth, 1);
    lua_pushstring(L, m->type_key ? m->type_key : "");
    return 1;
}

int HasModule(lua_State* L) {
    Bound b = Bind(L);
    if (!b.synth) return 0;
    lua_pushboolean(L, b.synth->FindModule(luaL_checkstring(L, 1)) != nullptr);
    return 1;
}

int GetPolyphony(lua_State* L) {
    Bound b = Bind(L);
    if (!b.synth) return 0;
    lua_pushinteger(L, b.synth->GetPolyphony());
    return 1;
}

int GetSamplingRate(lua_State* L) {
    Bound b = Bind(L);
    if (!b.synth) return 0;
    lua_pushinteger(L, b.synth->sample_rate);
    return 1;
}

int GetLastModuleName(lua_State* L) {
    Bound b = Bind(L);
    if (!b.synth) return 0;
    t_module* last = b.synth->GetLastModule();
    if (!last) return luaL_error(L, "No module has been added to the graph yet.");
    lua_pushstring(L, last->instance_name ? last->instance_name : "");
    return 1;
}

int SetProcessable(lua_State* L) {
    Bound b = Bind(L);
    if (!b.synth) return 0;
    const bool named = lua_gettop(L) >= 2;
    const int flag = named ? 2 : 1;
    t_module* m = named ? ModuleOrLast(L, b.synth, 1) : b.synth->GetLastModule();
    if (!m) return luaL_error(L, "No module has been added to the graph yet.");
    if (lua_type(L, flag) != LUA_TBOOLEAN) return luaL_error(L, "Processable argument must be a bool.");
    b.synth->SetProcessable(m, lua_toboolean(L, flag) != 0);
    return 0;
}

int MakePolyphonicModule(lua_State* L) {
    Bound b = Bind(L);
    if (!b.synth) return 0;
    if (!lua_istable(L, 1) || lua_objlen(L, 1) < 2) {
        return luaL_error(L, "Expected table with more than one array elements");
    }
    const int count = static_cast<int>(lua_objlen(L, 1));
    t_module* master = nullptr;
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, 1, i);
        if (lua_type(L, -1) != LUA_TSTRING) return luaL_error(L, "Expected string at index %d", i);
        const char* name = lua_tostring(L, -1);
        t_module* m = b.synth->FindModule(name);
        if (!m) return luaL_error(L, "Module %s does not exist", name);
        lua_pop(L, 1);
        if (!master) master = m;
        else module_enslave(master, m);
    }
    return 0;
}

int AddLua(lua_State* L) {
    Bound b = Bind(L);
    if (!b.synth) return 0;
    const char* name = CheckInstanceName(L, 1);
    const lua_Integer inputs = luaL_checkinteger(L, 2);
    const lua_Integer outputs = luaL_checkinteger(L, 3);
    if (!lua_isfunction(L, 4)) return luaL_error(L, "Expected 'process', function for module %s", name);
    if (inputs < 0 || outputs < 0) return luaL_error(L, "Port counts of module %s must not be negative", name);
    // The Lua side is bound directly below; no state pointer travels in the text.
    char arguments[1024];
    std::snprintf(arguments, sizeof arguments, "%lld %lld", static_cast<long long>(inputs),
                  static_cast<long long>(outputs));
    const NamesInUse in_use = FindNamesInUse(*b.synth, name, 1);
    t_module* module = b.synth->AddModule(name, CreateLuaModule, true, arguments);
    if (!module) return luaL_error(L, "ERROR synthGraph.addLua: module %s could not be created", name);
    SayNamesTakenOver(L, "addLua", in_use, module->type_key);
    lua_module_bind(module, L, 4, lua_gettop(L) >= 5 ? 5 : 0, lua_gettop(L) >= 6 ? 6 : 0);
    return 0;
}

// ---- the type listing ----------------------------------------------------------------------------------

void PushStringOrNil(lua_State* L, const char* text) {
    if (text) lua_pushstring(L, text);
    else lua_pushnil(L);
}

void PushTypeTable(lua_State* L, const QVNModuleTypeUse* type) {
    lua_newtable(L);
    PushStringOrNil(L, type->GetDisplayName());
    lua_setfield(L, -2, "name");
    PushStringOrNil(L, type->GetKey());
    lua_setfield(L, -2, "type");
    PushStringOrNil(L, type->GetHelpText());
    lua_setfield(L, -2, "help");
    lua_newtable(L);
    for (uint32_t i = 0; i < type->GetInputCount(); ++i) {
        PushStringOrNil(L, type->GetInputName(i));
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_setfield(L, -2, "inputs");
    lua_newtable(L);
    for (uint32_t i = 0; i < type->GetOutputCount(); ++i) {
        PushStringOrNil(L, type->GetOutputName(i));
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_setfield(L, -2, "outputs");
    lua_newtable(L);
    for (uint32_t i = 0; i < type->GetParameterCount(); ++i) {
        const QVNParameter* p = type->GetParameter(i);
        if (!p) continue;
        // C formatting: Lua's own %f is not the C library's.
        char line[512];
        std::snprintf(line, sizeof line, "%s (%f to %f)", p->GetName(), static_cast<double>(p->GetFloatMin()),
                      static_cast<double>(p->GetFloatMax()));
        lua_pushstring(L, line);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_setfield(L, -2, "init");
    lua_newtable(L);
    for (uint32_t i = 0; i < type->GetMessageCount(); ++i) {
        const QVNMessage* m = type->GetMessage(i);
        if (!m) continue;
        lua_pushfstring(L, "%d - %s", static_cast<int>(m->GetId()), m->GetName());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_setfield(L, -2, "parameters");
}

int GetTypes(lua_State* L) {
    Bound b = Bind(L);
    if (!b.graph || !b.graph->GetRepository()) return 0;
    const CTypeRepository* repository = b.graph->GetRepository();
    lua_newtable(L);
    for (uint32_t c = 0; c < repository->GetCategoryCount(); ++c) {
        const CCategory* category = repository->GetCategoryByIndex(c);
        if (!category) continue;
        lua_newtable(L);
        lua_pushstring(L, category->GetName());
        lua_setfield(L, -2, "name");
        for (uint32_t t = 0; t < category->GetTypeCount(); ++t) {
            const CModuleType* type = category->GetTypeByIndex(t);
            if (!type) continue;
            PushTypeTable(L, type);
            lua_rawseti(L, -2, static_cast<int>(t + 1));
        }
        lua_rawseti(L, -2, static_cast<int>(c + 1));
    }
    return 1;
}

// The library's functions in the order of its table.
const luaL_Reg kFunctions[] = {
    {"add", Add},
    {"addPoly", AddPoly},
    {"addSubSynth", AddSubSynth},
    {"connect", Connect},
    {"connectPolyToMono", ConnectPolyToMono},
    {"connectMonoToPoly", ConnectMonoToPoly},
    {"setOldSchoolValue", SetOldSchoolValue},
    {"setInternalValue", SetInternalValue},
    {"setCapability", qvn::graph::SetCapability},
    {"beginPolyTimeSaver", BeginPolyTimeSaver},
    {"endPolyTimeSaver", EndPolyTimeSaver},
    {"beginTimeSaver", BeginTimeSaver},
    {"endTimeSaver", EndTimeSaver},
    {"attachPolyTimeSaver", AttachPolyTimeSaver},
    {"attachTimeSaver", AttachTimeSaver},
    {"polyTimeSaverCheck", PolyTimeSaverCheck},
    {"timeSaverCheck", TimeSaverCheck},
    {"setPolyTimeSaverDelay", SetPolyTimeSaverDelay},
    {"setTimeSaverDelay", SetTimeSaverDelay},
    {"setPolyTimeSaverThreshold", SetPolyTimeSaverThreshold},
    {"setTimeSaverThreshold", SetTimeSaverThreshold},
    {"getModuleType", GetModuleType},
    {"hasModule", HasModule},
    {"setPolyphony", SetPolyphony},
    {"getPolyphony", GetPolyphony},
    {"makePolyphonicModule", MakePolyphonicModule},
    {"addLua", AddLua},
    {"getSamplingRate", GetSamplingRate},
    {"getTypes", GetTypes},
    {"getLastModuleName", GetLastModuleName},
    {"enslave", Enslave},
    {"freeSlaves", FreeSlaves},
    {"setProcessable", SetProcessable},
    {nullptr, nullptr},
};

}  // namespace

void PushSynthGraphLibrary(lua_State* L, LuaSynthInterface* graph) {
    lua_newtable(L);
    for (const luaL_Reg* f = kFunctions; f->name; ++f) {
        if (graph) {
            lua_pushlightuserdata(L, graph);
            lua_pushcclosure(L, f->func, 1);
        } else {
            lua_pushcfunction(L, f->func);
        }
        lua_setfield(L, -2, f->name);
    }
}

void SetSubSynthModuleFactory(t_module_factory factory) { g_sub_synth_module_factory = factory; }
