#pragma once
// What both strummer modules share around the stroke engine: the parameters
// they both register (stroke speed, velocity influence on the speed, stroke
// type, the Gaussian profile of the Natural stroke and the two modulation
// controllers; each module registers them in its own order around its own
// and copies their values into the engine), the reaction to their changes,
// and the partner detector that attach kind 17 hands them.
#include <array>

#include "modules/chords/dsp/stroke_engine.h"
#include "parameters/direct_parameter.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"

class StandardModule;
struct t_module;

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

// What a strummer does on a change of one of these parameters (both modules
// alike): the stroke step follows strum_speed, and a new modulation type
// drops the old source's value (telling the output unless just registered).
void StrokeParameterChanged(StrokeEngine& engine, int param_id, int cause);

class Plektor2ChordDetectorModule;

// True when the record's type key begins with `prefix`.
bool IsModuleOfKind(const t_module* record, const char* prefix);
// The second-generation detector hosted by a record of that kind, or null.
Plektor2ChordDetectorModule* AsSecondDetector(t_module* record);
// The attached detector's playing mode for the engine (kNoDetector without one).
int DetectorMode(const Plektor2ChordDetectorModule* detector);

}  // namespace qvn::chords
