#pragma once
// What both strummer modules share around the stroke engine: the parameters
// they both register (stroke speed, velocity influence on the speed, stroke
// type, the Gaussian profile of the Natural stroke and the two modulation
// controllers; each module registers them in its own order around its own
// and copies their values into the engine), the reaction to their changes,
// the partner detector that attach kind 17 hands them, and the block loop
// with the command dispatch both run.
#include <array>
#include <cstdint>

#include "modular/standard_module.h"
#include "modules/chords/dsp/stroke_engine.h"
#include "parameters/direct_parameter.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::chords {

enum StrokeParamId {
    kStrumSpeed = 1,
    kStrumVeloMod = 3,
    kStrumType = 11,
    kGaussianCenterDown = 14,
    kGaussianWidthDown = 15,
    kGaussianWidthDownMod = 16,
    kGaussianCenterUp = 17,
    kGaussianWidthUp = 18,
    kGaussianWidthUpMod = 19,
    kModCtrl1Type = 20,
    kModCtrl1Target = 21,
    kModCtrl2Type = 22,
    kModCtrl2Target = 23,
};

struct StrokeParameters {
    // Sets every parameter up (nothing registered yet).
    void Init();
    // 1 and 3.
    void RegisterSpeed(StandardModule& module);
    // 11, then 14 to 23.
    void RegisterShape(StandardModule& module);
    void Read(StrokeSettings& s) const;

    Parameter_T<LinearDriver, ParameterFloatValue> strumSpeed;
    Parameter_T<LinearDriver, ParameterFloatValue> strumVeloMod;
    EnumParameter strumType;
    std::array<DirectParameter, 10> shape;  // ids 14 to 23
};

class Plektor2ChordDetectorModule;

// True when the record's type key begins with `prefix`.
bool IsModuleOfKind(const t_module* record, const char* prefix);
// The second-generation detector hosted by a record of that kind, or null.
Plektor2ChordDetectorModule* AsSecondDetector(t_module* record);

// The part of a strummer module both types share: one event input, one
// event output, the stroke engine and its parameters.
class StrummerModuleBase : public StandardModule {
public:
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;

    // One block: the input events up to the block's end, the running time,
    // then EndBlock.
    void Process(uint32_t frames) override;
    // The stroke step follows strum_speed, and a new modulation type drops
    // the old source's value (telling the output unless just registered).
    void ParameterChanged(int param_id, int cause) override;

    const StrokeEngine& Engine() const { return engine_; }
    const Plektor2ChordDetectorModule* AttachedDetector2() const { return detector2_; }

protected:
    // Commands 16 to 21 (step in seconds, alternate 0 or 1).
    virtual void DownStroke(uint32_t t, float step, int v, int alternate, int command) = 0;
    virtual void UpStroke(uint32_t t, float step, int v, int alternate, int command) = 0;
    virtual void PickCommand(uint32_t t, int c, int v, bool keyboard) = 0;
    // Commands 50 and above that the type treats its own way; false leaves
    // the command to the engine's common handling.
    virtual bool OwnCommand(const MidiEvent& e) = 0;
    // A note-off on string i that the type's string tracking has to judge.
    virtual void StringReleased(const MidiEvent& e, int i) = 0;
    virtual void EndBlock() {}

    StrokeEngine engine_;
    StrokeParameters params_;
    Plektor2ChordDetectorModule* detector2_ = nullptr;

private:
    void Command(const MidiEvent& e, bool keyboard);
};

}  // namespace qvn::chords
