#pragma once
// SimpleSynth: the Synth that builds its graph by name. Every module comes
// from a factory and a construction text, gets the next module id (the root
// container is module 1, added modules count from 600), is registered by id
// and by instance name and hangs under the root; polyphonic modules are a
// first voice plus voice copies named name_2, name_3, ...; connections go by
// name or by pointer, voice by voice where the destination has voices.
//
// BuildGraph (run by Synth::Init): link the time savers, make the root, let
// the subclass fill the graph (CreateGraph), add the time-saver analyzers,
// bind the buffers, flatten the tree, ReloadStructure, notify
// "synth_created".
//
// The add / connect / time-saver set-up operations are meant for
// CreateGraph; TouchModule, PreProcess and Reset run with the blocks.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "modular/synth.h"
#include "modular/time_saver.h"

// Creates a module from its construction text; the caller owns the record.
using t_module_factory = t_module* (*)(const char* construction);

class SimpleSynth : public Synth {
public:
    static constexpr int32_t kPolyTimeSaverGroups = 128;
    static constexpr int32_t kPolyTimeSaverHold = 2000;
    static constexpr uint32_t kFirstModuleId = 600;
    static constexpr size_t kTouchedReserve = 12800;
    static constexpr int kMaxVoices = 256;

    // "MainSynth" when the name is null or empty.
    explicit SimpleSynth(const char* name = nullptr);
    ~SimpleSynth() override;

    void Release() override;
    // Resets at most one touched sleeping module per block.
    void PreProcess(t_midi_input* midi_input, float** outputs, int32_t frames) override;
    // Synth::Reset, then every used time-saver group goes to sleep.
    void Reset() override;
    // TouchModule, then the Synth delivery.
    void SetParameterOldSchool(uint32_t module_id, int32_t param_id, float value) override;
    void SetParameterOldSchoolInt(uint32_t module_id, int32_t param_id, int32_t value) override;
    void SetParameterInternal(uint32_t module_id, int32_t param_id, float value) override;
    bool BuildGraph() override;
    virtual bool ReservedQuery();
    // Fills the graph; true on success.
    virtual bool CreateGraph() = 0;

    // ---- modules ---------------------------------------------------------------------------
    // Construction text "rate 1024 [arguments ]name" ("anonymous" without a
    // name). Null when the factory makes nothing.
    t_module* AddModule(const char* name, t_module_factory factory, bool saveable, const char* arguments);
    // Adds a module its maker built by a direct call (a factory that takes
    // more than a text); the graph owns it from here, null or not added.
    t_module* AddMadeModule(t_module* m, const char* name, bool saveable);
    // The module AddModule would add, made but not added: its maker may look
    // at it first, then hand it to AddMadeModule or AddMadePolyModule, or
    // module_free it. Null when the factory makes nothing.
    t_module* MakeModule(const char* name, t_module_factory factory, const char* arguments);
    // `polyphony` voices; returns the first, which becomes last_module.
    t_module* AddPolyModule(const char* name, t_module_factory factory, bool saveable, const char* arguments);
    // As AddPolyModule, also storing voice i in out[i] (out holds `polyphony` entries).
    t_module* AddPolyModules(t_module** out, const char* name, t_module_factory factory, bool saveable,
                             const char* arguments);
    // As AddPolyModule, with its first module made already (MakeModule with
    // the same name, factory and arguments); the graph owns it from here.
    t_module* AddMadePolyModule(t_module* first, const char* name, t_module_factory factory, bool saveable,
                                const char* arguments);
    void SetProcessable(t_module* module, bool processable);

    // ---- connections (1-based ports; -1 when refused or a name is unknown) --------------
    int32_t ConnectModules(t_module* source, int32_t output, t_module* destination, int32_t input, bool force_mono);
    int32_t Connect(const char* source, int32_t output, const char* destination, int32_t input, bool force_mono);
    int32_t ConnectToLast(const char* source, int32_t output, int32_t input);
    int32_t ConnectPolyToMonoModules(t_module* source, int32_t output, t_module* destination, int32_t first_input,
                                     int32_t step);
    int32_t ConnectPolyToMono(const char* source, int32_t output, const char* destination, int32_t first_input,
                              int32_t step);
    int32_t ConnectMonoToPolyModules(t_module* source, int32_t first_output, int32_t step, t_module* destination,
                                     int32_t input);
    int32_t ConnectMonoToPoly(const char* source, int32_t first_output, int32_t step, const char* destination,
                              int32_t input);
    bool Enslave(const char* master, const char* voice);
    bool FreeSlaves(const char* name);
    // The attach to the module (last_module when null) and to each of its voice copies.
    void AttachToVoices(t_module* module, int32_t kind, void* pointer);

    // ---- CPU time savers -------------------------------------------------------------------
    void BeginPolyTimeSaver();
    void EndPolyTimeSaver();
    void BeginTimeSaver();
    void EndTimeSaver();
    void SetPolyTimeSaverDelay(double seconds);
    void SetTimeSaverDelay(double seconds);
    void SetPolyTimeSaverThreshold(double threshold);
    void SetTimeSaverThreshold(double threshold);
    // Named module, or last_module when name is null.
    void AttachPolyTimeSaver(const char* name);
    void AttachTimeSaver(const char* name);
    void PolyTimeSaverCheck(const char* name, int32_t output);
    void AddPolyTimeSaverCheck(t_module* module, int32_t output);
    void TimeSaverCheck(const char* name, int32_t output);
    void AddTimeSaverCheck(t_module* module, int32_t output);
    void SetPolyphony(int32_t polyphony) noexcept { polyphony_ = polyphony; }
    int32_t GetPolyphony() const noexcept { return polyphony_; }
    // Remembers a sleeping module (and its voices) whose parameters change,
    // so that PreProcess resets it.
    void TouchModule(uint32_t module_id);

    // ---- lookups ------------------------------------------------------------------------------
    t_module* FindModule(const char* name) const;
    t_module* FindModuleById(uint32_t module_id) const;
    t_module* GetLastModule() const noexcept { return last_module_; }
    t_module* GetRoot() const noexcept { return root_; }
    const std::string& GetName() const noexcept { return name_; }
    time_saver_set* GetPolySavers() noexcept { return &poly_savers_; }
    time_saver_group* GetMonoSaver() noexcept { return &mono_saver_; }
    bool PolySaversUsed() const noexcept { return poly_savers_used_ != 0; }
    bool MonoSaverUsed() const noexcept { return mono_saver_used_ != 0; }
    size_t TouchedCount() const noexcept { return touched_modules_.size(); }

protected:
    struct TimeSaverCheckEntry {
        t_module* module;
        int32_t output;
    };

    t_module* NamedOrLast(const char* name) const;
    // The voice copies after an added first module (null: nothing is added).
    t_module* AddVoices(t_module* first, t_module** out, const char* name, t_module_factory factory, bool saveable,
                        const char* arguments);
    void AddAnalyzers();
    void ForgetGraph() noexcept;

    t_module* last_module_ = nullptr;
    time_saver_set poly_savers_{};
    time_saver_group mono_saver_{};
    int32_t polyphony_ = 0;
    std::map<std::string, t_module*> module_names_;
    std::map<uint32_t, t_module*> modules_by_id_;
    t_module* root_ = nullptr;
    std::string name_;
    uint32_t next_id_ = 1;
    uint8_t join_poly_savers_ = 0;
    uint8_t join_mono_saver_ = 0;
    std::vector<TimeSaverCheckEntry> poly_checks_;
    std::vector<TimeSaverCheckEntry> mono_checks_;
    uint8_t poly_savers_used_ = 0;
    uint8_t mono_saver_used_ = 0;
    std::vector<t_module*> touched_modules_;
};
