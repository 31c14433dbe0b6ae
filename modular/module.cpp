#include "modular/module.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "modular/state_text.h"
#include "modular/wires.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter.h"
#include "platform/os.h"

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

// ---- the parameter index ---------------------------------------------------------------------

// A module may hold tens of thousands of parameters (a matrix of 256 × 256
// gains): registering each one, and reading each line of a state, must not
// walk all the others. So every record's list header carries an index from
// id and from name to the list's links, made with the header by module_init
// and freed with it.
//
// Two open-addressed tables of `capacity` slots (a power of two), at most half
// full and probed linearly: one holds every link by its id, the other the
// first link of each name by the name's hash. Registration keeps ids unique,
// so the link of an id is also the first one in registration order. Only
// registration writes the tables; lookups read them.
struct t_param_index {
    struct IdSlot {
        t_param_link* link;  // null: empty
        int32_t id;
    };
    struct NameSlot {
        t_param_link* link;  // null: empty
        uint32_t hash;
    };
    IdSlot* ids;
    NameSlot* names;
    size_t capacity;
};

namespace {

// The header module_init makes: the list every user of a record knows, with
// the index behind it (the list first, so a record's t_param_list* is one).
struct IndexedParamList {
    t_param_list list;
    t_param_index* index;
};
static_assert(std::is_standard_layout_v<IndexedParamList>);

t_param_index*& IndexOf(t_param_list* list) noexcept { return reinterpret_cast<IndexedParamList*>(list)->index; }
const t_param_index* IndexOf(const t_module* m) noexcept {
    return m && m->params ? reinterpret_cast<const IndexedParamList*>(m->params)->index : nullptr;
}

constexpr size_t kFirstIndexCapacity = 16;

size_t IdSlotOf(int32_t id, size_t mask) noexcept {
    // The finaliser of MurmurHash3: ids are often small and consecutive.
    uint32_t h = static_cast<uint32_t>(id);
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h & mask;
}

uint32_t NameHash(const char* name) noexcept {
    uint32_t h = 2166136261u;  // FNV-1a
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; ++c) h = (h ^ *c) * 16777619u;
    return h;
}

t_param_link* IndexFindId(const t_param_index* index, int32_t id) noexcept {
    const size_t mask = index->capacity - 1;
    for (size_t i = IdSlotOf(id, mask);; i = (i + 1) & mask) {
        const t_param_index::IdSlot& slot = index->ids[i];
        if (!slot.link || slot.id == id) return slot.link;
    }
}

// The slot holding the name, or the empty slot where it would go.
t_param_index::NameSlot& IndexNameSlot(const t_param_index* index, const char* name, uint32_t hash) noexcept {
    const size_t mask = index->capacity - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        t_param_index::NameSlot& slot = index->names[i];
        if (!slot.link) return slot;
        if (slot.hash != hash) continue;
        const char* own = slot.link->param->GetName();
        if (own && std::strcmp(own, name) == 0) return slot;
    }
}

void IndexPutId(t_param_index* index, t_param_link* link, int32_t id) noexcept {
    const size_t mask = index->capacity - 1;
    size_t i = IdSlotOf(id, mask);
    while (index->ids[i].link) i = (i + 1) & mask;
    index->ids[i] = {link, id};
}

// A later link of a name already held stays out: lookups answer the first.
void IndexPutName(t_param_index* index, t_param_link* link) noexcept {
    const char* name = link->param ? link->param->GetName() : nullptr;
    if (!name) return;
    const uint32_t hash = NameHash(name);
    t_param_index::NameSlot& slot = IndexNameSlot(index, name, hash);
    if (!slot.link) slot = {link, hash};
}

void IndexRebuildNames(t_param_index* index, const t_param_list* list) noexcept {
    std::fill_n(index->names, index->capacity, t_param_index::NameSlot{nullptr, 0});
    for (t_param_link* link = list->first; link; link = link->next) IndexPutName(index, link);
}

void IndexFree(t_param_list* list) noexcept {
    t_param_index*& index = IndexOf(list);
    if (!index) return;
    delete[] index->ids;
    delete[] index->names;
    delete index;
    index = nullptr;
}

// Room for `links` links at most half full; false (the index unchanged) when
// the memory is not there.
bool IndexReserve(t_param_list* list, uint64_t links) noexcept {
    t_param_index* old = IndexOf(list);
    if (old && links <= old->capacity / 2) return true;
    size_t capacity = old ? old->capacity * 2 : kFirstIndexCapacity;
    while (capacity / 2 < links) capacity *= 2;
    auto* index = new (std::nothrow) t_param_index{nullptr, nullptr, capacity};
    if (!index) return false;
    index->ids = new (std::nothrow) t_param_index::IdSlot[capacity]();
    index->names = new (std::nothrow) t_param_index::NameSlot[capacity]();
    if (!index->ids || !index->names) {
        delete[] index->ids;
        delete[] index->names;
        delete index;
        return false;
    }
    if (old) {
        const size_t mask = capacity - 1;
        for (size_t i = 0; i < old->capacity; ++i) {
            if (old->ids[i].link) IndexPutId(index, old->ids[i].link, old->ids[i].id);
            if (const t_param_index::NameSlot& n = old->names[i]; n.link) {
                size_t j = n.hash & mask;
                while (index->names[j].link) j = (j + 1) & mask;
                index->names[j] = n;
            }
        }
        IndexFree(list);
    }
    IndexOf(list) = index;
    return true;
}

bool SameName(const char* a, const char* b) noexcept {
    return a == b || (a && b && std::strcmp(a, b) == 0);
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
    auto* params = new (std::nothrow) IndexedParamList{{nullptr, nullptr, 0}, nullptr};
    m->params = params ? &params->list : nullptr;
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
        IndexFree(m->params);
        delete reinterpret_cast<IndexedParamList*>(m->params);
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
        qvn::os::SayProblem("ERROR container_new: malformed construction text \"%.80s\"\n", construction);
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
            const bool renamed = !SameName(existing->param->GetName(), param->GetName());
            existing->param = param;  // keeps its place and its flags
            // The name's first link may now be another one (rare: a
            // replacement under another name).
            if (renamed) IndexRebuildNames(IndexOf(m->params), m->params);
        } else {
            if (!IndexReserve(m->params, m->params->count + 1)) {
                qvn::os::SayProblem("ERROR module_register_parameter: out of memory for parameter %d of %s\n", id,
                                    m->instance_name ? m->instance_name : "a module");
                return;
            }
            auto* link = new (std::nothrow) t_param_link{m->params->last, nullptr, param, flags};
            if (!link) return;
            IndexPutId(IndexOf(m->params), link, id);
            IndexPutName(IndexOf(m->params), link);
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
            qvn::os::SayProblem("ERROR module_register_parameter: out of memory for the auto modulator of %d\n", id);
            return;
        }
    }
}

// Both read the index only (no allocation, no walk): messages look up ids on
// the audio thread.
t_param_link* module_find_parameter_by_id(t_module* m, int32_t id) noexcept {
    const t_param_index* index = IndexOf(m);
    return index ? IndexFindId(index, id) : nullptr;
}

t_param_link* module_find_parameter_by_name(t_module* m, const char* name) noexcept {
    const t_param_index* index = IndexOf(m);
    return index && name ? IndexNameSlot(index, name, NameHash(name)).link : nullptr;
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
    t_param_link* found = module_find_parameter_by_id(m, msg->param_id);
    if (found && (found->flags & PARAM_NO_SET)) found = nullptr;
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
                qvn::os::SayProblem("ERROR module_default_set_parameter: out of memory for string %d\n", msg->param_id);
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
    t_param_link* link = module_find_parameter_by_id(m, id);
    return link && !(link->flags & PARAM_NO_GET) ? link : nullptr;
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
