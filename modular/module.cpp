#include "modular/module.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "modular/state_text.h"
#include "modular/wires.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter.h"

// ---- default callbacks ----------------------------------------------------------

namespace {

int32_t NoSavePart(t_module*, std::ostream&, const char*, int32_t) { return 0; }
int32_t NoLoadPart(t_module*, std::istream&, int32_t) { return 0; }
int32_t NoAttach(t_module*, int32_t, ...) { return 0; }
int32_t NoAccepts(t_module*, int32_t) { return 0; }
void NoHook(t_module*) {}
void NoSampleRate(t_module*, int32_t) {}
void NoReset(t_module*) {}
int32_t AuxQuery1(t_module*, int32_t) { return 1; }
int32_t AuxQuery2(t_module*) { return 0; }
void NoParameterChanged(t_module*, int32_t, int32_t) {}

void NotifyChanged(t_module* m, int32_t id, int32_t cause) {
    if (m->parameter_changed) m->parameter_changed(m, id, cause);
}

char* CopyText(const char* text) noexcept {
    if (!text) return nullptr;
    const size_t n = std::strlen(text) + 1;
    auto* copy = new (std::nothrow) char[n];
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

void FreeVoiceNodes(t_voice_node* node) noexcept {
    while (node) {
        t_voice_node* next = node->next;
        delete node;
        node = next;
    }
}

int32_t CountVoiceNodes(const t_voice_node* node) noexcept {
    int32_t n = 0;
    for (; node; node = node->next) ++n;
    return n;
}

// Makes ports 1..n of one direction; on any failure the module keeps none.
void MakePorts(t_module* m, int32_t n, bool inputs) noexcept {
    t_port*** array = inputs ? &m->inputs : &m->outputs;
    int32_t* count = inputs ? &m->n_inputs : &m->n_outputs;
    *array = nullptr;
    *count = 0;
    if (n <= 0) return;
    auto** ports = new (std::nothrow) t_port*[static_cast<size_t>(n)];
    if (!ports) return;
    for (int32_t i = 0; i < n; ++i) {
        ports[i] = inputs ? input_port_new(m, i + 1) : output_port_new(m, i + 1);
        if (!ports[i]) {
            if (inputs) {
                input_ports_free(ports, i);
            } else {
                output_ports_free(ports, i);
            }
            delete[] ports;
            return;
        }
    }
    *array = ports;
    *count = n;
}

void FreePorts(t_module* m) noexcept {
    input_ports_free(m->inputs, m->n_inputs);
    delete[] m->inputs;
    m->inputs = nullptr;
    m->n_inputs = 0;
    output_ports_free(m->outputs, m->n_outputs);
    delete[] m->outputs;
    m->outputs = nullptr;
    m->n_outputs = 0;
}

bool IsStringMessageFor(const Parameter* p, const param_message* msg) {
    return p->IsStringParameter() && msg->kind == PARAM_STRING && msg->value.as_ptr != nullptr;
}

void ReleaseOwnedString(param_message* msg) {
    if (msg->kind == PARAM_STRING && msg->owns && msg->value.as_ptr) {
        delete static_cast<std::string*>(msg->value.as_ptr);
        msg->value.as_ptr = nullptr;
    }
}

}  // namespace

void module_default_destroy(t_module*) noexcept {}

void param_message_release(param_message* message) noexcept {
    if (!message || !message->value.as_ptr) return;
    if (message->kind == PARAM_TEXT && message->owns) {
        delete[] static_cast<char*>(message->value.as_ptr);
        message->value.as_ptr = nullptr;
    } else {
        ReleaseOwnedString(message);
    }
}

// ---- records -------------------------------------------------------------------------

t_module* module_alloc(size_t state_size) noexcept {
    const size_t size = (kModuleStateOffset + state_size + kModuleAlignment - 1) / kModuleAlignment * kModuleAlignment;
    void* record = std::aligned_alloc(kModuleAlignment, size);
    if (record) std::memset(record, 0, size);
    return static_cast<t_module*>(record);
}

void module_init(t_module* m, int32_t n_inputs, int32_t n_outputs) noexcept {
    if (!m) return;
    m->tick = nullptr;
    m->process = nullptr;
    m->idle_process = nullptr;
    m->set_parameter = module_default_set_parameter;
    m->destroy = module_default_destroy;
    m->save_state = module_default_save_state;
    m->load_state = module_default_load_state;
    m->save_part = NoSavePart;
    m->load_part = NoLoadPart;
    m->get_parameter = module_default_get_parameter;
    m->attach = NoAttach;
    m->attach_midi = nullptr;
    m->attach_outputs = nullptr;
    m->accepts = NoAccepts;
    m->aux_hook_1 = NoHook;
    m->aux_hook_2 = NoHook;
    m->set_sample_rate = NoSampleRate;
    m->reset = NoReset;
    m->aux_query_1 = AuxQuery1;
    m->aux_query_2 = AuxQuery2;
    m->parameter_changed = NoParameterChanged;
    m->notify = nullptr;

    m->module_id = 0;
    MakePorts(m, n_inputs, true);
    MakePorts(m, n_outputs, false);
    m->buffer_table = nullptr;
    m->version = 1;
    m->loaded_version = 1;
    m->saved = 0;
    m->state_locked = 0;
    m->ordinary_load = 1;
    m->processable = 1;
    m->processable_changes = nullptr;
    m->type_key = nullptr;
    m->instance_name = nullptr;
    m->first_child = nullptr;
    m->last_child = nullptr;
    m->next_sibling = nullptr;
    m->parent = nullptr;
    m->voices = nullptr;
    m->former_voices = nullptr;
    m->master = nullptr;
    m->params = new (std::nothrow) t_param_list{nullptr, nullptr, 0};
    m->gui_writer = nullptr;
    m->time_saver = nullptr;
}

void module_set_port_counts(t_module* m, int32_t n_inputs, int32_t n_outputs) noexcept {
    if (!m) return;
    FreePorts(m);
    MakePorts(m, n_inputs, true);
    MakePorts(m, n_outputs, false);
}

namespace {

// Frees one record after its children; its later siblings are already gone.
void FreeRecord(t_module* m) noexcept {
    module_free(m->first_child);
    delete[] m->buffer_table;
    m->buffer_table = nullptr;
    // Containers free their ports the same way as leaves: their list nodes
    // would otherwise be lost.
    FreePorts(m);
    delete[] m->instance_name;
    m->instance_name = nullptr;
    delete[] m->type_key;
    m->type_key = nullptr;
    if (m->params) {
        for (t_param_link* link = m->params->last; link;) {
            t_param_link* prev = link->prev;
            delete link;
            link = prev;
        }
        delete m->params;
        m->params = nullptr;
    }
    FreeVoiceNodes(m->voices);
    m->voices = nullptr;
    FreeVoiceNodes(m->former_voices);
    m->former_voices = nullptr;
    if (m->destroy) m->destroy(m);
    std::free(m);
}

}  // namespace

void module_free(t_module* m) noexcept {
    // The rest of the sibling chain goes first, last record first. Reversing
    // the chain (which is freed anyway) keeps the stack as deep as the tree,
    // not as long as the chain: a polyphonic graph holds hundreds of siblings.
    t_module* last = nullptr;
    while (m) {
        t_module* next = m->next_sibling;
        m->next_sibling = last;
        last = m;
        m = next;
    }
    while (last) {
        t_module* earlier = last->next_sibling;
        FreeRecord(last);
        last = earlier;
    }
}

bool module_set_type_key(t_module* m, const char* type_key) noexcept {
    if (!m) return false;
    char* copy = CopyText(type_key);
    if (type_key && !copy) return false;
    delete[] m->type_key;
    m->type_key = copy;
    return true;
}

bool module_set_instance_name(t_module* m, const char* name) noexcept {
    if (!m) return false;
    char* copy = CopyText(name);
    if (name && !copy) return false;
    delete[] m->instance_name;
    m->instance_name = copy;
    return true;
}

// ---- containers ----------------------------------------------------------------------

namespace {

// The next blank-separated word of a construction text, at most `max` characters.
bool NextWord(const char*& p, std::string& word, size_t max) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    word.clear();
    while (*p && !std::isspace(static_cast<unsigned char>(*p))) {
        if (word.size() < max) word.push_back(*p);
        ++p;
    }
    return !word.empty();
}

// A port count as "%d" reads it: leading digits, in the classic locale.
bool ParseCount(const std::string& word, int32_t& out) {
    const char* first = word.data();
    const char* last = word.data() + word.size();
    if (first != last && *first == '+') ++first;
    int32_t v = 0;
    const auto [end, error] = std::from_chars(first, last, v);
    if (error != std::errc() || end == first || v < 0) return false;
    out = v;
    return true;
}

}  // namespace

t_module* container_new(const char* construction) noexcept {
    if (!construction) return nullptr;
    const char* p = construction;
    std::string rate, block, inputs_word, outputs_word, type_key, name;
    int32_t n_inputs = 0;
    int32_t n_outputs = 0;
    if (!NextWord(p, rate, 63) || !NextWord(p, block, 63) || !NextWord(p, inputs_word, 63) ||
        !NextWord(p, outputs_word, 63) || !ParseCount(inputs_word, n_inputs) || !ParseCount(outputs_word, n_outputs) ||
        !NextWord(p, type_key, 63) || !NextWord(p, name, 63)) {
        std::fprintf(stderr, "ERROR container_new: malformed construction text \"%.80s\"\n", construction);
        return nullptr;
    }
    t_module* m = module_alloc(0);
    if (!m) {
        set_last_connection_message("can't alloacate memory for module %s\n",
                                    (inputs_word + " " + outputs_word + " " + name).c_str());
        return nullptr;
    }
    module_init(m, n_inputs, n_outputs);
    m->tick = container_tick;
    if (!module_set_type_key(m, type_key.c_str()) || !module_set_instance_name(m, name.c_str())) {
        module_free(m);
        return nullptr;
    }
    return m;
}

void container_tick(t_module* m) noexcept {
    for (; m; m = m->next_sibling) {
        if (m->first_child) {
            container_tick(m->first_child);
        } else if (m->tick) {
            m->tick(m);
        }
    }
}

void module_add_child(t_module* parent, t_module* child) noexcept {
    if (!parent || !child) return;
    child->parent = parent;
    if (parent->last_child) {
        parent->last_child->next_sibling = child;
    } else {
        parent->first_child = child;
    }
    parent->last_child = child;
}

// ---- flags and versions ----------------------------------------------------------------

void module_set_saved(t_module* m, int32_t value) noexcept {
    if (m) m->saved = value;
}

void module_set_state_locked(t_module* m, int32_t value) noexcept {
    if (!m) return;
    m->state_locked = value;
    for (t_voice_node* v = m->voices; v; v = v->next) v->copy->state_locked = value;
}

void module_set_ordinary_load(t_module* m) noexcept {
    if (!m) return;
    m->ordinary_load = 1;
    for (t_voice_node* v = m->voices; v; v = v->next) v->copy->ordinary_load = 1;
}

void module_clear_ordinary_load(t_module* m) noexcept {
    if (!m) return;
    m->ordinary_load = 0;
    for (t_voice_node* v = m->voices; v; v = v->next) v->copy->ordinary_load = 0;
}

void module_set_version(t_module* m, int32_t version) noexcept {
    if (!m) return;
    m->version = version;
    m->loaded_version = version;
}

int32_t module_get_version(const t_module* m) noexcept { return m ? m->version : 0; }

int32_t module_get_loaded_version(const t_module* m) noexcept { return m ? m->loaded_version : 0; }

// ---- voice copies ------------------------------------------------------------------------

void module_enslave(t_module* master, t_module* copy) noexcept {
    // A module cannot be its own voice: dispatch would never end.
    if (!master || !copy || master == copy) return;
    if (auto* node = new (std::nothrow) t_voice_node{copy, master->voices}) {
        master->voices = node;
        copy->master = master;
    }
    t_module* b = copy->first_child;
    for (t_module* a = master->first_child; a && b; a = a->next_sibling, b = b->next_sibling) module_enslave(a, b);
}

void module_free_slaves(t_module* master) noexcept {
    if (!master || !master->voices) return;
    for (t_voice_node* v = master->voices; v; v = v->next) {
        v->copy->saved = master->saved;
        v->copy->master = nullptr;
    }
    FreeVoiceNodes(master->former_voices);
    master->former_voices = master->voices;
    master->voices = nullptr;
    for (t_module* child = master->first_child; child; child = child->next_sibling) module_free_slaves(child);
}

int32_t module_polyphony(const t_module* m) noexcept {
    if (!m) return 0;
    if (m->voices) return 1 + CountVoiceNodes(m->voices);
    return 1 + CountVoiceNodes(m->former_voices);
}

t_module* module_voice(t_module* m, uint32_t i) noexcept {
    if (!m) return nullptr;
    if (i == 0) return m;
    const int32_t polyphony = module_polyphony(m);
    if (i >= static_cast<uint32_t>(polyphony)) return nullptr;
    // The list holds the most recent copy first, so voice i sits at
    // position (copies - i) from the front.
    const t_voice_node* node = m->voices ? m->voices : m->former_voices;
    for (uint32_t skip = static_cast<uint32_t>(polyphony - 1) - i; skip > 0; --skip) node = node->next;
    return node->copy;
}

int32_t module_list_voices(const t_module* m, t_module** out, uint32_t max) noexcept {
    if (!m || !out || max == 0) return 0;
    uint32_t n = 0;
    for (const t_voice_node* v = m->voices; v && n < max; v = v->next) out[n++] = v->copy;
    return static_cast<int32_t>(n);
}

// ---- parameters ------------------------------------------------------------------------------

void module_register_parameter(t_module* m, Parameter* param, int32_t flags) noexcept {
    if (!m || !m->params) return;
    while (param) {
        const int32_t id = param->GetId();
        if (t_param_link* existing = module_find_parameter_by_id(m, id)) {
            existing->param = param;  // keeps its place and its flags
        } else {
            auto* link = new (std::nothrow) t_param_link{m->params->last, nullptr, param, flags};
            if (!link) return;
            if (m->params->last) {
                m->params->last->next = link;
            } else {
                m->params->first = link;
            }
            m->params->last = link;
            ++m->params->count;
        }
        NotifyChanged(m, id, PARAM_CHANGED_REGISTERED);
        auto* modulatable = dynamic_cast<ModulatableParameterInterface*>(param);
        if (!modulatable) return;
        try {
            param = modulatable->InitAutoModulator();
        } catch (...) {
            std::fprintf(stderr, "ERROR module_register_parameter: out of memory for the auto modulator of %d\n", id);
            return;
        }
    }
}

t_param_link* module_find_parameter_by_id(t_module* m, int32_t id) noexcept {
    if (!m || !m->params) return nullptr;
    for (t_param_link* link = m->params->first; link; link = link->next) {
        if (link->param && link->param->GetId() == id) return link;
    }
    return nullptr;
}

t_param_link* module_find_parameter_by_name(t_module* m, const char* name) noexcept {
    if (!m || !m->params || !name) return nullptr;
    for (t_param_link* link = m->params->first; link; link = link->next) {
        const char* own = link->param ? link->param->GetName() : nullptr;
        if (own && std::strcmp(own, name) == 0) return link;
    }
    return nullptr;
}

int32_t module_dispatch_message(t_module* m, param_message* msg) noexcept {
    if (!m || !msg) return 0;
    // Voice copies read the value without owning it; the master, last, takes
    // ownership, so every receiver sees an owned string before it is freed.
    for (t_voice_node* v = m->voices; v; v = v->next) {
        param_message borrowed = *msg;
        borrowed.owns = 0;
        module_dispatch_message(v->copy, &borrowed);
    }
    if (m->set_parameter) return m->set_parameter(m, msg);
    param_message_release(msg);
    return 0;
}

int32_t module_default_set_parameter(t_module* m, param_message* msg) noexcept {
    if (!m || !msg) return 0;
    t_param_link* found = nullptr;
    if (m->params) {
        for (t_param_link* link = m->params->first; link; link = link->next) {
            if (link->param && link->param->GetId() == msg->param_id && !(link->flags & PARAM_NO_SET)) {
                found = link;
                break;
            }
        }
    }
    if (!found) {
        // The receiver owns the string even when nothing takes it.
        ReleaseOwnedString(msg);
        return 0;
    }
    Parameter* p = found->param;
    if (IsStringMessageFor(p, msg)) {
        const auto* incoming = static_cast<const std::string*>(msg->value.as_ptr);
        const std::string* current = p->GetStringValue();
        if (current && *current != *incoming) {
            try {
                p->SetStringValue(*incoming);
                NotifyChanged(m, p->GetId(), PARAM_CHANGED_MESSAGE);
            } catch (...) {
                std::fprintf(stderr, "ERROR module_default_set_parameter: out of memory for string %d\n", msg->param_id);
            }
        }
        ReleaseOwnedString(msg);
        return 0;
    }
    ReleaseOwnedString(msg);
    const float internal = p->GetInternalValue();
    const float target = p->GetTargetValue();
    switch (msg->kind) {
        case PARAM_INTERNAL:
            p->SetInternalValue(msg->value.as_float);
            break;
        case PARAM_OLD_SCHOOL_FLOAT:
            p->SetOldSchoolValue(msg->value.as_float);
            break;
        case PARAM_OLD_SCHOOL_INT:
            p->SetOldSchoolIntValue(msg->value.as_int);
            break;
        default:
            return 0;
    }
    if (p->GetInternalValue() != internal || p->GetTargetValue() != target) {
        NotifyChanged(m, p->GetId(), PARAM_CHANGED_MESSAGE);
    }
    return 0;
}

namespace {

t_param_link* FindGettable(t_module* m, int32_t id) {
    if (!m || !m->params) return nullptr;
    for (t_param_link* link = m->params->first; link; link = link->next) {
        if (link->param && link->param->GetId() == id && !(link->flags & PARAM_NO_GET)) return link;
    }
    return nullptr;
}

// Fills `out` for a found parameter: its own string object (not a copy) for
// string parameters with a string, else `kind` with `value`.
void FillAnswer(const t_module* m, const Parameter* p, int32_t id, param_message* out, int32_t kind, float value) {
    out->param_id = id;
    out->module_id = m->module_id;
    const std::string* s = p->IsStringParameter() ? p->GetStringValue() : nullptr;
    if (s) {
        out->kind = PARAM_STRING;
        out->value.as_ptr = const_cast<std::string*>(s);
        out->owns = 0;
    } else {
        out->kind = kind;
        out->value.as_float = value;
    }
}

}  // namespace

int32_t module_default_get_parameter(t_module* m, int32_t id, param_message* out) noexcept {
    t_param_link* link = FindGettable(m, id);
    if (!link || !out) return 1;
    FillAnswer(m, link->param, id, out, PARAM_OLD_SCHOOL_FLOAT, link->param->GetOldSchoolValue());
    return 0;
}

int32_t module_get_parameter_internal(t_module* m, int32_t id, param_message* out) noexcept {
    if (!m || !out) return 1;
    if (t_param_link* link = FindGettable(m, id)) {
        FillAnswer(m, link->param, id, out, PARAM_INTERNAL, link->param->GetTargetValue());
        return 0;
    }
    if (!m->get_parameter || m->get_parameter == module_get_parameter_internal) return 1;
    // A stale kind left by the caller must not pass for an answer.
    out->kind = 0;
    m->get_parameter(m, id, out);
    return out->kind == PARAM_INTERNAL ? 0 : 1;
}
