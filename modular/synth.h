#pragma once
// Synth: the running module graph. It owns the module tree (a root container
// with its modules), the module table, the signal buffer pool and the
// flattened list of modules it runs, and turns its owner's block calls into
// module calls:
//
//   Process(block) -> PreProcess -> drain the synth queue -> attach outputs
//   (kind 3), audio input (kind 2), MIDI input (kind 0) -> chunks of at most
//   512 frames over every processable leaf (skipping sleeping time-saver
//   groups) -> apply learned MIDI controllers -> PostProcess
//
// Synth does not build its graph: SimpleSynth (simple_synth.h) builds it by
// name, and its subclasses fill it.
//
// Owner's protocol: construct, Init, Process (or ProcessStereo) per block,
// SetParameter... between blocks or the synth queue, Release, delete. A change
// of sample rate is a rebuild: save module 1's state text, release and delete,
// make and Init a new synth at the new rate, load the text with reset.
//
// Threads: every call into one synth comes from one thread at a time;
// Process and the SetParameter operations neither allocate nor lock. The
// interface side reaches a running synth only through its synth queue and
// reads what modules post to the GUI writer.
#include <cstdint>
#include <iosfwd>
#include <string>

#include "modular/chunk.h"
#include "modular/module.h"
#include "modular/module_table.h"
#include "modular/wires.h"

class AudioInSource;
class CSyncInputPort;
class QvnGuiQueueWriter;
class QvnSynthQueue;
struct t_midi_input;

// A leaf as the chunk loop runs it.
struct t_leaf {
    t_module* module;
    time_saver_group* group;  // while it sleeps the leaf has nothing to do (null: never)
    uint8_t silenced;         // its outputs were zeroed when it fell asleep
};

// A leaf of the chunk loop's run list: what the walk reads of it, copied
// from the leaf array so that nothing is looked up between one leaf and the
// next.
struct t_run_entry {
    t_module* module;
    time_saver_group* group;
    uint32_t leaf;     // its index in the leaf array
    uint8_t silenced;  // the leaf's mark when the list was made
    // When the list was made: switched on, not silenced, its group awake (or
    // none). Each of these changes counts in the synth's group_changes_, so
    // while the count stands the walk only calls the leaf's process.
    uint8_t plain;
};

// A node of the synth's singly linked module lists.
struct t_module_node {
    t_module* module;
    t_module_node* next;
};

void module_node_list_free(t_module_node* list) noexcept;

class Synth {
public:
    static constexpr uint32_t kRootModuleId = 1;
    static constexpr size_t kStringReserve = 16384;

    Synth() noexcept;
    // Frees what Release has not freed yet; owners still call Release first
    // (subclasses free their own extras there).
    virtual ~Synth();
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    // word_a, word_b, spare_count and flag are not read; they keep the
    // argument list the owners call with.
    virtual bool Init(intptr_t word_a, intptr_t word_b, QvnGuiQueueWriter* gui_writer, QvnSynthQueue* synth_queue,
                      int32_t sample_rate, t_midi_input* midi_input, CSyncInputPort* sync_input, int32_t spare_count,
                      int32_t flag);
    // Frees the lists, the module tree, the module table, the pool and the string.
    virtual void Release();
    virtual bool ProcessStereo(t_midi_input* midi_input, float** outputs, int32_t frames, AudioInSource* audio_input);
    virtual bool Process(t_midi_input* midi_input, float** outputs, int32_t frames, AudioInSource* audio_input,
                         int32_t output_channels);
    // Hooks around the block and around every chunk; nothing by default.
    virtual void PreProcess(t_midi_input* midi_input, float** outputs, int32_t frames);
    virtual void PostProcess(t_midi_input* midi_input, float** outputs, int32_t frames);
    virtual void ChunkPreProcess(t_midi_input* midi_input, float** outputs, int32_t chunk_frames);
    virtual void ChunkPostProcess(t_midi_input* midi_input, float** outputs, int32_t chunk_frames);
    // Runs every saved module once through its load path with an empty body.
    virtual void ReloadStructure();
    // Null for ids above 4095 and ids without a module.
    virtual t_module* GetModule(uint32_t module_id);
    // -1 without a module; loading module 1 with `reset` resets the synth after.
    virtual int32_t LoadModuleState(uint32_t module_id, std::istream& in, bool reset);
    virtual int32_t SaveModuleState(uint32_t module_id, std::ostream& out);
    virtual int32_t LoadModulePart(uint32_t module_id, std::istream& in, int32_t selector);
    virtual int32_t SaveModulePart(uint32_t module_id, std::ostream& out, int32_t selector);
    // Clears the pool's buffers and event lists, then resets every module in order.
    virtual void Reset();
    // Every smoothed parameter of every module at its target at once.
    void SettleParameters() noexcept;
    // Control side, while blocks may run: every module is told
    // kControlTickNotice, to do what a block left to the control side.
    void ControlTick() noexcept;
    virtual void ReservedHookA();
    // After the block's last chunk: unlearn / learn requests and the learned
    // controllers of the block.
    virtual void ApplyMidiControllers(t_midi_input* midi_input);
    // The selected parameter's current value / 127 becomes the lower / upper end of its links.
    virtual void SetMidiLearnMin();
    virtual void SetMidiLearnMax();
    virtual bool HasMidiLearn();
    virtual t_module* GetLearnModule();
    virtual uint32_t GetLearnParameter();
    // Kind-1 and kind-2 answers of the module's get_parameter; 0 otherwise.
    virtual float GetParameterValue(uint32_t module_id, int32_t param_id);
    // Module ids may carry bit 31; it is cleared before delivery.
    virtual void SetParameterOldSchool(uint32_t module_id, int32_t param_id, float value);
    virtual void SetParameterOldSchoolInt(uint32_t module_id, int32_t param_id, int32_t value);
    virtual void SetParameterInternal(uint32_t module_id, int32_t param_id, float value);
    // The receiving module copies what it keeps.
    virtual void SetParameterString(uint32_t module_id, int32_t param_id, const char* text);
    virtual void ReservedHookB();
    // Builds the tree, registers every module in the table, binds the pool
    // and sets the flattened module list (root first); false fails Init.
    virtual bool BuildGraph() = 0;
    // True when the subclass processed the chunk itself.
    virtual bool SkipChunk(int32_t chunk_frames);

    // Pre-order list of a module, its subtree and its following siblings;
    // null when a node cannot be allocated.
    static t_module_node* FlattenModules(t_module* module);
    // Attach kind 8 to every module that accepts it.
    void AttachSyncInput(CSyncInputPort* sync_input);
    // "type name version N {" per saved module, its children, "}".
    static void WriteSkeleton(t_module* module, std::ostream& out);

    t_module_table* GetModuleTable() const noexcept { return module_table_; }
    t_module_node* GetModules() const noexcept { return modules_; }
    t_buffer_pool* GetBufferPool() const noexcept { return buffer_pool_; }
    QvnGuiQueueWriter* GetGuiWriter() const noexcept { return gui_writer_; }
    QvnSynthQueue* GetSynthQueue() const noexcept { return synth_queue_; }

    // MIDI learn: the requester selects the module and parameter, acquires
    // one use of each of the channel trackers 0..15 and sets a request flag.
    uint8_t learn_request = 0;
    uint8_t unlearn_request = 0;
    uint32_t learn_module_id = 0;
    uint32_t learn_parameter_id = 0;
    int32_t sample_rate = 44100;
    int32_t chunk_frames = 1024;
    uint8_t apply_controllers = 1;
    uint8_t time_savers_on = 0;

protected:
    t_module_node* modules_ = nullptr;
    QvnGuiQueueWriter* gui_writer_ = nullptr;
    QvnSynthQueue* synth_queue_ = nullptr;
    t_module_table* module_table_ = nullptr;
    t_module_node* midi_modules_ = nullptr;  // attached every block
    t_module_node* output_modules_ = nullptr;
    t_module_node* input_modules_ = nullptr;
    t_buffer_pool* buffer_pool_ = nullptr;
    uint8_t reload_flag_ = 1;
    param_message string_message_{};
    std::string string_value_;

private:
    void Deliver(param_message& message) noexcept;
    void ApplyLinks(int learn_channel, int control, int value);
    void FreeLists() noexcept;
    bool BuildLeafArray() noexcept;  // false: out of memory (the synth is not made)
    void FreeLeafArray() noexcept;
    void RunChunk(int32_t chunk) noexcept;
    void BuildRunList() noexcept;
    void AttachMidiInput(t_midi_input* midi_input) noexcept;
    void CountTrackerUses(t_midi_input* midi_input) noexcept;
    bool BuildBlockAttachArray() noexcept;

    t_midi_learn_link* spare_links_ = nullptr;  // so that learning allocates nothing
    // The processable leaves of modules_ in its order, as one array, which
    // the chunk loop walks (Init fails when it cannot be allocated). A leaf
    // made processable after Init is not in it.
    t_leaf* leaves_ = nullptr;
    size_t leaf_count_ = 0;
    time_saver_group** idle_requests_ = nullptr;  // room for leaf_count_ groups
    // The leaves a chunk looks at, in order: all but
    // the silenced ones of sleeping groups with no idle request and the
    // switched-off (not processable) ones that are not silenced, which would
    // return at once. Null: every chunk walks the whole array. Made again at
    // a chunk's start after a silence mark or an idle request changed, or
    // when group_changes_ moved (a group woke, fell asleep or was asked for
    // an idle step, counted by every leaf's group, or a leaf was switched on
    // or off, counted by module_set_processable); when it moves during a
    // chunk, the rest of that chunk walks the whole array. Room for
    // leaf_count_ entries.
    t_run_entry* run_ = nullptr;
    size_t run_count_ = 0;
    uint32_t group_changes_ = 0;
    uint32_t run_stamp_ = 0;  // group_changes_ when run_ was made
    bool run_stale_ = true;
    // output_modules_, input_modules_ and midi_modules_ in their order, as
    // one array (in that order): every block attaches them, and this way
    // without a walk from node to node.
    t_module** block_attach_ = nullptr;
    uint32_t block_outputs_ = 0;
    uint32_t block_inputs_ = 0;
    uint32_t block_midi_ = 0;
    // The input whose tracker uses were counted for the MIDI records: each
    // new input is counted once, before its first attach (records that move
    // their channel later release the use counted for them).
    t_midi_input* counted_input_ = nullptr;
};
