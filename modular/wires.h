#pragma once
// Ports, wires and signal buffers. Connecting an output to an input joins
// the two ports into one group; when the graph is bound every port of a group
// shares one signal (a float buffer of the chunk length and, for event ports,
// a MidiEventList). Unconnected inputs share one silent signal, unconnected
// outputs one scratch signal that nobody reads.
//
// Connecting and binding happen on the control side while the graph is built;
// buffers are read and written on the audio thread. There is no disconnect.
#include <cstdint>

#include "modular/midi_event.h"
#include "modular/module.h"

enum PortState : int32_t {
    PORT_FED = 0,          // an input that receives a wire
    PORT_SOURCE = 1,       // an output that feeds one or more inputs
    PORT_FREE_INPUT = 2,   // an input never joined
    PORT_FREE_OUTPUT = 3,  // an output never joined
};

struct t_port;

struct t_port_node {
    t_port* port;
    t_port_node* next;
};

struct t_signal {
    float* buffer;           // one value per frame of the chunk
    MidiEventList* events;   // null for signals without events
    // Nobody reads it: the pool's scratch signal behind every unconnected output.
    uint8_t unread;
    // Set by a source that keeps `writes`: it bumps the count in every chunk
    // in which the buffer may have changed (so does anything else that
    // changes it: silencing, clearing the pool). A reader may take an
    // unchanged count of a counted signal, whose buffer is its entry's
    // buffer, as "the same values as when I last looked". Clear by default, and set for good.
    uint8_t counted;
    int32_t length;  // frames in the buffer
    uint32_t writes;
};

struct t_port {
    t_module* owner;
    int32_t state;
    int32_t index;        // 1-based within its direction
    t_signal* signal;     // null until the graph is bound
    uint8_t is_event;     // the port carries MIDI events
    t_port_node* joined;  // the group's list; all ports of a group share it
};

struct t_signal_node {
    t_signal_node* prev;
    t_signal_node* next;
    t_signal* signal;
};

struct t_buffer_pool {
    t_signal silent;   // zeros, for every unconnected input
    t_signal scratch;  // written by every unconnected output, read by nobody
    t_signal_node* buffers;      // the wire signals (owned)
    t_signal_node* event_lists;  // scratch first, then every event wire
    int32_t frames;
    // The lists of event_lists again, as one array: every chunk moves them
    // on, and this way without a walk from node to signal to list. Null
    // when it could not be grown: the chunk walks event_lists then.
    MidiEventList** event_array;
    int32_t event_count;
    int32_t event_capacity;
};

// ---- ports ----------------------------------------------------------------------
t_port* input_port_new(t_module* owner, int32_t index) noexcept;
t_port* output_port_new(t_module* owner, int32_t index) noexcept;
// Free the ports of an array (not the array), last first. A free input frees
// its own list node; an output frees its group's list (the nodes of the inputs
// it feeds included). Modules may be freed in any order.
void input_ports_free(t_port** ports, int32_t n) noexcept;
void output_ports_free(t_port** ports, int32_t n) noexcept;
// Joins `to` into the group of `from`: 1 when joined, -1 when refused (an
// input receives one wire only).
int32_t port_connect(t_port* from, t_port* to) noexcept;
float* port_buffer(const t_port* port) noexcept;

// ---- modules (port numbers count from 1) -------------------------------------------
int32_t connect_ports(t_module* src, int32_t output, t_module* dst, int32_t input) noexcept;
// Master to master, then voice copy to voice copy (most recent first); a
// source with copies into a destination without connects only the masters;
// a mono source feeds every copy of a polyphonic destination.
int32_t connect_poly(t_module* src, int32_t output, t_module* dst, int32_t input) noexcept;
// Output of voice i of src to input first_input + i * step of dst.
int32_t connect_poly_to_mono(t_module* src, int32_t output, t_module* dst, int32_t first_input, int32_t step) noexcept;
// Output first_output + i * step of src to input of voice i of dst.
int32_t connect_mono_to_poly(t_module* src, int32_t first_output, int32_t step, t_module* dst, int32_t input) noexcept;
// The line about the latest connection attempt of this thread (256 characters at most).
const char* last_connection_message() noexcept;
// printf-style write into the last-connection-message text.
void set_last_connection_message(const char* format, ...) noexcept;

// ---- buffers -------------------------------------------------------------------------
t_buffer_pool* buffer_pool_new(int32_t frames) noexcept;
void buffer_pool_bind_port(t_buffer_pool* pool, t_port* port) noexcept;
// Binds every port of m, its following siblings and all their descendants,
// and builds each module's buffer_table.
void module_tree_bind_buffers(t_buffer_pool* pool, t_module* m) noexcept;
// Zeros every wire buffer and clears every wire event list.
void buffer_pool_clear(t_buffer_pool* pool) noexcept;
// After each chunk: every event list moves on by `frames`.
void buffer_pool_advance_events(t_buffer_pool* pool, int32_t frames) noexcept;
void buffer_pool_free(t_buffer_pool* pool) noexcept;

// ---- accessors for modules (null / false for a null module or a number out of range) ----
// Inline: every module asks for its buffers every chunk, and at small host
// blocks the calls themselves were a measurable share of the graph.
inline float* module_input_buffer(const t_module* m, int32_t i) noexcept {
    if (!m || i < 1 || i > m->n_inputs || !m->buffer_table) return nullptr;
    return m->buffer_table[i - 1].buffer;
}
inline float* module_output_buffer(const t_module* m, int32_t i) noexcept {
    if (!m || i < 1 || i > m->n_outputs || !m->buffer_table) return nullptr;
    return m->buffer_table[m->n_inputs + i - 1].buffer;
}
// False only when nothing can read what the output writes: it writes to the
// unread scratch signal (an unconnected output), so its work may be skipped.
inline bool module_output_read(const t_module* m, int32_t i) noexcept {
    if (!m || i < 1 || i > m->n_outputs || !m->buffer_table) return true;
    const t_buffer_entry& entry = m->buffer_table[m->n_inputs + i - 1];
    return !entry.signal || !entry.signal->unread || entry.signal->buffer != entry.buffer;
}
// Zeroes the whole buffer of an output (and bumps its count of writes);
// false (nothing done) when the port has no signal of its own. The other
// does it for every output of a source that stops running.
bool module_silence_output(const t_module* m, int32_t i) noexcept;
void module_silence_outputs(const t_module* m) noexcept;
// The event lists of a port's signal. Inline through the record's table,
// which every chunk reads already; a port without a table entry's signal
// asks its port.
MidiEventList* module_port_input_events(const t_module* m, int32_t i) noexcept;
MidiEventList* module_port_output_events(const t_module* m, int32_t i) noexcept;
inline MidiEventList* module_input_events(const t_module* m, int32_t i) noexcept {
    if (m && i >= 1 && i <= m->n_inputs && m->buffer_table) {
        if (const t_signal* signal = m->buffer_table[i - 1].signal) return signal->events;
    }
    return module_port_input_events(m, i);
}
inline MidiEventList* module_output_events(const t_module* m, int32_t i) noexcept {
    if (m && i >= 1 && i <= m->n_outputs && m->buffer_table) {
        if (const t_signal* signal = m->buffer_table[m->n_inputs + i - 1].signal) return signal->events;
    }
    return module_port_output_events(m, i);
}
bool module_input_connected(const t_module* m, int32_t i) noexcept;
bool module_output_connected(const t_module* m, int32_t i) noexcept;
// The module whose output feeds input i (null when nothing does).
t_module* module_input_source(const t_module* m, int32_t i) noexcept;
// Mark a port as carrying MIDI events; factories do this before binding.
void module_set_input_events(t_module* m, int32_t i) noexcept;
void module_set_output_events(t_module* m, int32_t i) noexcept;
