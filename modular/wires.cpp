/*
 * Joins module ports into groups and gives each joined group the memory its ports share.
 * Connecting splices two port lists, so that the ports of a group point at one list head; binding
 * then walks the module tree, takes signals from the pool and records them in a table per module,
 * which silencing and the header's inline accessors use. Event ports are marked first, then
 * connections are made, then the tree is bound; after that, chunks run with the event lists
 * advanced after each. The pool owns the signals, while ports and tables only borrow them.
 */
#include "modular/wires.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "modular/module.h"
#include "modular/trace.h"

namespace {

// Nothing reads it back; one per thread so that graphs built on different
// threads never write the same text at once.
thread_local char g_last_connection_message[256];

constexpr const char* kTraceSource = "../modular/wires";

// A new port starts as a group of one: its list holds a single node that points back at it.
// port_connect relies on this and reads `joined` without a null check, so a port whose node can't
// be allocated is deleted rather than returned half made.
t_port* NewPort(t_module* owner, int32_t index, int32_t state) noexcept {
    auto* port = new (std::nothrow) t_port{owner, state, index, nullptr, 0, nullptr};
    if (!port) return nullptr;
    port->joined = new (std::nothrow) t_port_node{port, nullptr};
    if (!port->joined) {
        delete port;
        return nullptr;
    }
    return port;
}

// Deletes the nodes only; the ports they point at belong to their modules' arrays.
void FreeList(t_port_node* node) noexcept {
    while (node) {
        t_port_node* next = node->next;
        delete node;
        node = next;
    }
}

// A port frees the nodes of its group's list only when it heads the list;
// the nodes of fed inputs belong to their source's list.
bool HeadsList(const t_port* port) noexcept { return port->joined && port->joined->port == port; }

const char* NameOf(const t_module* m) noexcept { return m && m->instance_name ? m->instance_name : ""; }
// "s" after a count of ports other than one: "1 input", "2 inputs".
const char* PluralS(int32_t count) noexcept { return count == 1 ? "" : "s"; }

// Port numbers count from 1 and the array from 0, so output 1 is outputs[0]. Zero, negative and
// too large numbers give null, as does a module without an array.
t_port* OutputPort(const t_module* m, int32_t i) noexcept {
    if (!m || i < 1 || i > m->n_outputs || !m->outputs) return nullptr;
    return m->outputs[i - 1];
}

t_port* InputPort(const t_module* m, int32_t i) noexcept {
    if (!m || i < 1 || i > m->n_inputs || !m->inputs) return nullptr;
    return m->inputs[i - 1];
}

}  // namespace

// Returns the calling thread's own buffer, so the next connection attempt on that thread
// overwrites the text; copy it to keep it.
const char* last_connection_message() noexcept { return g_last_connection_message; }

void set_last_connection_message(const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a longer text at 255 characters and still terminates it, so long instance
    // names can't overrun the buffer.
    std::vsnprintf(g_last_connection_message, sizeof g_last_connection_message, format, args);
    va_end(args);
}

// ---- ports ----------------------------------------------------------------------

t_port* input_port_new(t_module* owner, int32_t index) noexcept { return NewPort(owner, index, PORT_FREE_INPUT); }

t_port* output_port_new(t_module* owner, int32_t index) noexcept { return NewPort(owner, index, PORT_FREE_OUTPUT); }

void input_ports_free(t_port** ports, int32_t n) noexcept {
    if (!ports) return;
    for (int32_t i = n - 1; i >= 0; --i) {
        t_port* port = ports[i];
        if (!port) continue;
        // A free input heads its own list; a fed input's node belongs to its
        // source's list, which may be gone already (never look into it).
        if (port->state == PORT_FREE_INPUT) FreeList(port->joined);
        delete port;
    }
}

void output_ports_free(t_port** ports, int32_t n) noexcept {
    if (!ports) return;
    for (int32_t i = n - 1; i >= 0; --i) {
        t_port* port = ports[i];
        if (!port) continue;
        if (HeadsList(port)) FreeList(port->joined);
        delete port;
    }
}

// `to` has to be free, while `from` may be joined already: that is how one output feeds several
// inputs. Connecting output A to B and then to C grows the list from [A] to [A, B] to [A, B, C]. A
// fed input used as `from` passes its group's signal on to another free input.
int32_t port_connect(t_port* from, t_port* to) noexcept {
    if (!from || !to) return -1;
    if (from->state < PORT_FED || from->state > PORT_FREE_OUTPUT) return 1;

    const bool to_free = to->state == PORT_FREE_INPUT || to->state == PORT_FREE_OUTPUT;
    const bool to_output = to->state == PORT_FREE_OUTPUT;
    bool refused = !to_free;
    // Only a source or a free output may feed another output.
    if (to_output && from->state == PORT_FED) refused = true;
    // Joining a port to its own group would make the list a ring.
    if (from == to || from->joined == to->joined) refused = true;
    if (refused) {
        // Indexed by the state of `from`, so the rows must keep the order of PortState: a free
        // input (2) picks the third text. The range check at the top keeps the index within the
        // four rows.
        static const char* const kRefusal[4] = {
            "can't connect inlet %d to input %d:\nslot %d already recives signal \n",
            "can't connect out %d to input %d:\nslot %d already recives signal \n",
            "can't connect input %d to output %d:\nslot %d already recives signal \n",
            "can't connect output %d to slot %d :\n slot %d already recive signal \n",
        };
        trace_diagnostic(kTraceSource, __LINE__, kRefusal[from->state], from->index, to->index, to->index);
        return -1;
    }

    // Append the list of `to` behind the list of `from`; the appended ports
    // then share the head of `from`'s list.
    t_port_node* tail = from->joined;
    while (tail->next) tail = tail->next;
    // `to` can bring more than itself. Connecting input X to input Y gives [X, Y] with X still
    // free; connecting output A to X then makes [A, X, Y]. The loop has to repoint Y as well as X,
    // or Y would keep the old head, and both the own-group test and binding through Y would miss
    // A.
    t_port_node* appended = to->joined;
    tail->next = appended;
    for (t_port_node* n = appended; n; n = n->next) n->port->joined = from->joined;

    switch (from->state) {
        case PORT_FED:  // to is a free input
            to->state = PORT_FED;
            break;
        case PORT_SOURCE:
            to->state = to_output ? PORT_SOURCE : PORT_FED;
            break;
        case PORT_FREE_INPUT:
            if (to_output) {
                from->state = PORT_FED;
                to->state = PORT_SOURCE;
            } else {
                // `from` stays a free input although it now heads a list, so a later wire into it
                // is still accepted and reaches the whole chain.
                to->state = PORT_FED;
            }
            break;
        case PORT_FREE_OUTPUT:
            from->state = PORT_SOURCE;
            to->state = to_output ? PORT_SOURCE : PORT_FED;
            break;
        default:
            break;
    }
    return 1;
}

float* port_buffer(const t_port* port) noexcept { return port && port->signal ? port->signal->buffer : nullptr; }

// ---- modules ----------------------------------------------------------------------

int32_t connect_ports(t_module* src, int32_t output, t_module* dst, int32_t input) noexcept {
    if (!src || !dst) return -1;
    if (output > src->n_outputs) {
        set_last_connection_message("can't connect %s output %d to %s input %d\n%s has only %d output%s\n", NameOf(src),
                                    output, NameOf(dst), input, NameOf(src), src->n_outputs, PluralS(src->n_outputs));
        return -1;
    }
    if (input > dst->n_inputs) {
        set_last_connection_message("can't connect %s output %d to %s input %d\n%s has only %d input%s\n", NameOf(src),
                                    output, NameOf(dst), input, NameOf(dst), dst->n_inputs, PluralS(dst->n_inputs));
        return -1;
    }
    // Written before the ports are joined, so this text stands even when port_connect refuses; the
    // reason for that refusal goes to trace_diagnostic instead.
    set_last_connection_message("connect %s output %d to %s input %d \n", NameOf(src), output, NameOf(dst), input);
    // Numbers below 1 name no port; refuse rather than index before the array.
    t_port* from = OutputPort(src, output);
    t_port* to = InputPort(dst, input);
    if (!from || !to) return -1;
    return port_connect(from, to);
}

// The masters are connected first, and a failure there ends the call before any copy is touched.
// Copies joined before a later failure stay joined, as nothing here undoes a connection.
int32_t connect_poly(t_module* src, int32_t output, t_module* dst, int32_t input) noexcept {
    int32_t result = connect_ports(src, output, dst, input);
    if (result != 1) return result;
    if (src->voices && !dst->voices) return 1;
    if (src->voices && dst->voices) {
        const t_voice_node* a = src->voices;
        const t_voice_node* b = dst->voices;
        // Walks both voice lists in step. With three source copies and two destination copies, two
        // pairs are joined, then `a` is left over and the result is -1.
        for (; a && b && result == 1; a = a->next, b = b->next) result = connect_ports(a->copy, output, b->copy, input);
        if (a || b) {
            set_last_connection_message("Module connection failed: polyphony of source differs from destination.\n");
            return -1;
        }
        return result;
    }
    for (const t_voice_node* b = dst->voices; b; b = b->next) {
        result = connect_ports(src, output, b->copy, input);
        if (result != 1) return result;
    }
    return 1;
}

// With first_input 2, step 2 and three voices, voices 0, 1 and 2 go to inputs 2, 4 and 6. The
// first failure stops the loop and leaves the earlier voices connected; a polyphony of zero gives
// -1.
int32_t connect_poly_to_mono(t_module* src, int32_t output, t_module* dst, int32_t first_input, int32_t step) noexcept {
    const int32_t voices = module_polyphony(src);
    for (int32_t i = 0; i < voices; ++i) {
        const int32_t result = connect_ports(module_voice(src, static_cast<uint32_t>(i)), output, dst, first_input + i * step);
        if (result != 1) return result;
    }
    return voices > 0 ? 1 : -1;
}

// The mirror of connect_poly_to_mono: here the step moves along the outputs of `src`. A step of 0
// feeds every voice from the same output.
int32_t connect_mono_to_poly(t_module* src, int32_t first_output, int32_t step, t_module* dst, int32_t input) noexcept {
    const int32_t voices = module_polyphony(dst);
    for (int32_t i = 0; i < voices; ++i) {
        const int32_t result = connect_ports(src, first_output + i * step, module_voice(dst, static_cast<uint32_t>(i)), input);
        if (result != 1) return result;
    }
    return voices > 0 ? 1 : -1;
}

// ---- buffers -------------------------------------------------------------------------

namespace {

float* NewBuffer(int32_t frames) noexcept {
    auto* buffer = new (std::nothrow) float[static_cast<size_t>(frames)];
    if (buffer) std::memset(buffer, 0, sizeof(float) * static_cast<size_t>(frames));
    return buffer;
}

MidiEventList* NewEventList(int32_t frames) noexcept {
    return new (std::nothrow) MidiEventList(static_cast<uint64_t>(frames > 128 ? frames : 128));
}

// Walks to the end to keep the order of insertion, which is what leaves the scratch signal first
// in event_lists. On failure the list is unchanged.
bool AppendSignalNode(t_signal_node** list, t_signal* signal) noexcept {
    auto* node = new (std::nothrow) t_signal_node{nullptr, nullptr, signal};
    if (!node) return false;
    t_signal_node* last = *list;
    if (!last) {
        *list = node;
        return true;
    }
    while (last->next) last = last->next;
    last->next = node;
    node->prev = last;
    return true;
}

// Appends the signal to the pool's event lists (and their array).
bool AppendEventSignal(t_buffer_pool* pool, t_signal* signal) noexcept {
    if (!AppendSignalNode(&pool->event_lists, signal)) return false;
    if (pool->event_count == pool->event_capacity) {
        // Capacity goes 8, 16, 32 and so on. After a failed growth it is -1, which event_count
        // can't equal, so this branch is not entered again and the null array leaves the count
        // where it is.
        const int32_t capacity = pool->event_capacity ? pool->event_capacity * 2 : 8;
        auto* grown = new (std::nothrow) MidiEventList*[static_cast<size_t>(capacity)];
        if (!grown) {
            delete[] pool->event_array;
            pool->event_array = nullptr;
            pool->event_capacity = -1;  // never again: the list walk serves
            return true;
        }
        for (int32_t i = 0; i < pool->event_count; ++i) grown[i] = pool->event_array[i];
        delete[] pool->event_array;
        pool->event_array = grown;
        pool->event_capacity = capacity;
    }
    if (pool->event_array) pool->event_array[pool->event_count++] = signal->events;
    return true;
}

// Binding through one port reaches the whole group, so its other ports already have their signal
// when the tree walk gets to them.
void BindList(t_port* port, t_signal* signal) noexcept {
    for (t_port_node* n = port->joined; n; n = n->next) n->port->signal = signal;
    port->signal = signal;  // also when the list is not headed by a node of the port
}

// Without a wire signal the group's inputs read silence and its outputs
// write to the scratch signal, so that no output ever writes into the
// buffer every unconnected input reads.
void BindListToPoolSignals(t_buffer_pool* pool, t_port* port) noexcept {
    // Chosen per port, not per group: for an output feeding two inputs, the output gets scratch
    // and both inputs get silent.
    auto pick = [pool](const t_port* p) {
        return p->state == PORT_FED || p->state == PORT_FREE_INPUT ? &pool->silent : &pool->scratch;
    };
    for (t_port_node* n = port->joined; n; n = n->next) n->port->signal = pick(n->port);
    port->signal = pick(port);
}

}  // namespace

t_buffer_pool* buffer_pool_new(int32_t frames) noexcept {
    if (frames < 1) return nullptr;
    // The braces zero every field. buffer_pool_free depends on that when a later allocation fails,
    // since it then deletes null pointers and walks empty lists.
    auto* pool = new (std::nothrow) t_buffer_pool{};
    if (!pool) return nullptr;
    pool->frames = frames;
    pool->silent.buffer = NewBuffer(frames);
    pool->silent.events = NewEventList(frames);
    pool->silent.length = frames;
    pool->scratch.length = 0;  // nobody reads it: silencing it writes nothing
    pool->scratch.unread = 1;
    pool->scratch.buffer = NewBuffer(frames);
    pool->scratch.events = NewEventList(frames);
    // Scratch is registered as an event signal so that events written to unconnected outputs are
    // moved on after each chunk like those on wires.
    if (!pool->silent.buffer || !pool->silent.events || !pool->scratch.buffer || !pool->scratch.events ||
        !AppendEventSignal(pool, &pool->scratch)) {
        buffer_pool_free(pool);
        return nullptr;
    }
    return pool;
}

void buffer_pool_bind_port(t_buffer_pool* pool, t_port* port) noexcept {
    // A port that has a signal keeps it. This gives a group one signal however many of its ports
    // are visited, and it also means that a wire joined between two already bound ports gets no
    // signal here, so connections must come before binding.
    if (!pool || !port || port->signal) return;
    switch (port->state) {
        case PORT_FREE_INPUT:
            port->signal = &pool->silent;
            return;
        case PORT_FREE_OUTPUT:
            port->signal = &pool->scratch;
            return;
        default:
            break;
    }
    // A joined port: one new wire signal for the whole group.
    auto* node = new (std::nothrow) t_signal_node{nullptr, nullptr, nullptr};
    t_signal* signal = node ? new (std::nothrow) t_signal{NewBuffer(pool->frames), nullptr, 0, 0, pool->frames, 0} : nullptr;
    bool ok = signal && signal->buffer;
    // The flag is read from the port through which the group is first reached, not from the whole
    // group, so both ends of an event wire need to be marked before binding.
    if (ok && port->is_event) {
        signal->events = NewEventList(pool->frames);
        ok = signal->events && AppendEventSignal(pool, signal);
    }
    // A signal that gets here is not in event_lists, because AppendEventSignal is the last step
    // that can fail. Deleting it therefore leaves no stale pointer in the pool, and the group
    // falls back to the pool's own signals.
    if (!ok) {
        if (signal) {
            delete signal->events;
            delete[] signal->buffer;
            delete signal;
        }
        delete node;
        BindListToPoolSignals(pool, port);
        return;
    }
    node->signal = signal;
    node->next = pool->buffers;
    if (pool->buffers) pool->buffers->prev = node;
    pool->buffers = node;
    BindList(port, signal);
}

// Siblings are handled by the loop and children by recursion, before the module's own ports.
// Calling it again rebuilds the tables, but bound ports keep their signals. table_builds goes up
// on each visit, also for a module without ports or whose table can't be allocated; such a module
// has a null table, which the buffer accessors answer with null.
void module_tree_bind_buffers(t_buffer_pool* pool, t_module* m) noexcept {
    for (; m; m = m->next_sibling) {
        delete[] m->buffer_table;
        m->buffer_table = nullptr;
        ++m->table_builds;
        module_tree_bind_buffers(pool, m->first_child);
        const int32_t n = m->n_inputs + m->n_outputs;
        if (n <= 0) continue;
        m->buffer_table = new (std::nothrow) t_buffer_entry[static_cast<size_t>(n)];
        if (!m->buffer_table) continue;
        for (int32_t i = 0; i < m->n_inputs; ++i) {
            t_port* port = m->inputs ? m->inputs[i] : nullptr;
            buffer_pool_bind_port(pool, port);
            m->buffer_table[i] = t_buffer_entry{port_buffer(port), port ? port->signal : nullptr};
        }
        for (int32_t i = 0; i < m->n_outputs; ++i) {
            t_port* port = m->outputs ? m->outputs[i] : nullptr;
            buffer_pool_bind_port(pool, port);
            // Outputs follow the inputs in the table: with two inputs and one output, entries 0
            // and 1 are the inputs and entry 2 is the output. The accessors compute the same
            // offset, so both must change together.
            m->buffer_table[m->n_inputs + i] = t_buffer_entry{port_buffer(port), port ? port->signal : nullptr};
        }
    }
}

// Covers the wire signals only; silent and scratch are not in `buffers`. The write count must go
// up along with the zeroing, or a reader of a counted signal would take its old values as still
// current.
void buffer_pool_clear(t_buffer_pool* pool) noexcept {
    if (!pool) return;
    for (t_signal_node* n = pool->buffers; n; n = n->next) {
        std::memset(n->signal->buffer, 0, sizeof(float) * static_cast<size_t>(pool->frames));
        ++n->signal->writes;
        if (n->signal->events) n->signal->events->Clear();
    }
}

void buffer_pool_advance_events(t_buffer_pool* pool, int32_t frames) noexcept {
    // The count is cast to unsigned below, where a negative value would turn into a huge advance.
    if (!pool || frames < 0) return;
    if (MidiEventList* const* lists = pool->event_array) {
        for (int32_t i = 0, n = pool->event_count; i < n; ++i) {
            MidiEventList* events = lists[i];
            if (events->Count() > 0) events->Advance(static_cast<uint32_t>(frames), MidiEventList::kAllEvents);
        }
        return;
    }
    for (t_signal_node* n = pool->event_lists; n; n = n->next) {
        MidiEventList* events = n->signal->events;
        if (events && events->Count() > 0) events->Advance(static_cast<uint32_t>(frames), MidiEventList::kAllEvents);
    }
}

// Ports and buffer tables keep their pointers into the pool, so none of them may be used for
// signals after this.
void buffer_pool_free(t_buffer_pool* pool) noexcept {
    if (!pool) return;
    for (t_signal_node* n = pool->buffers; n;) {
        t_signal_node* next = n->next;
        delete n->signal->events;
        delete[] n->signal->buffer;
        delete n->signal;
        delete n;
        n = next;
    }
    // These nodes only borrow their signals. The wire signals are already deleted at this point,
    // so the loop must not look at n->signal; the scratch signal is part of the pool itself.
    for (t_signal_node* n = pool->event_lists; n;) {
        t_signal_node* next = n->next;
        delete n;
        n = next;
    }
    delete[] pool->event_array;
    delete[] pool->silent.buffer;
    delete pool->silent.events;
    delete[] pool->scratch.buffer;
    delete pool->scratch.events;
    delete pool;
}

// ---- accessors ------------------------------------------------------------------------

namespace {
// Acts only when the table entry still points at its signal's own buffer; otherwise nothing is
// written and the count stays. For an unconnected output the scratch length of 0 clears no bytes,
// but the result is still true.
bool Silence(const t_buffer_entry& entry) noexcept {
    t_signal* signal = entry.signal;
    if (!signal || !signal->buffer || signal->buffer != entry.buffer) return false;
    std::memset(signal->buffer, 0, sizeof(float) * static_cast<size_t>(signal->length));
    ++signal->writes;
    return true;
}
}  // namespace

bool module_silence_output(const t_module* m, int32_t i) noexcept {
    if (!m || i < 1 || i > m->n_outputs || !m->buffer_table) return false;
    return Silence(m->buffer_table[m->n_inputs + i - 1]);
}

void module_silence_outputs(const t_module* m) noexcept {
    if (!m || !m->buffer_table) return;
    for (int32_t i = m->n_inputs; i < m->n_inputs + m->n_outputs; ++i) Silence(m->buffer_table[i]);
}

// Goes through the port instead of the table, so it also works for a module whose table couldn't
// be allocated. Before binding, the port has no signal and the result is null.
MidiEventList* module_port_input_events(const t_module* m, int32_t i) noexcept {
    const t_port* port = InputPort(m, i);
    return port && port->signal ? port->signal->events : nullptr;
}

MidiEventList* module_port_output_events(const t_module* m, int32_t i) noexcept {
    const t_port* port = OutputPort(m, i);
    return port && port->signal ? port->signal->events : nullptr;
}

// Goes by state, so a free input that merely passes on to another input counts as unconnected
// until a source is wired to it.
bool module_input_connected(const t_module* m, int32_t i) noexcept {
    const t_port* port = InputPort(m, i);
    return port && (port->state == PORT_FED || port->state == PORT_SOURCE);
}

bool module_output_connected(const t_module* m, int32_t i) noexcept {
    const t_port* port = OutputPort(m, i);
    return port && (port->state == PORT_FED || port->state == PORT_SOURCE);
}

t_module* module_input_source(const t_module* m, int32_t i) noexcept {
    const t_port* port = InputPort(m, i);
    if (!port || port->state != PORT_FED) return nullptr;
    // The head need not be the source, since a list may start with an input, so the walk looks for
    // the first port in the source state. When output A feeds output B and B feeds this input, the
    // list is [A, B, input] and A's module is returned. A chain of inputs without any output gives
    // null, although this input is marked as fed.
    for (const t_port_node* n = port->joined; n; n = n->next) {
        if (n->port && n->port->state == PORT_SOURCE) return n->port->owner;
    }
    return nullptr;
}

// The flag is read when the group's signal is created, so setting it later adds no event list. An
// invalid port number is ignored.
void module_set_input_events(t_module* m, int32_t i) noexcept {
    if (t_port* port = InputPort(m, i)) port->is_event = 1;
}

void module_set_output_events(t_module* m, int32_t i) noexcept {
    if (t_port* port = OutputPort(m, i)) port->is_event = 1;
}
