/*
 * Runs the block loop and the command dispatch that the strummer types build on. Process copies
 * the parameter values into the engine, then reads the block's events: commands go through Command
 * to the virtual stroke and pick methods, and the other events go to the engine's string tracking.
 * Time advances after the events, and EndBlock closes the block. The parameter setup and the
 * lookup of a partner detector by type key are here too.
 */
#include "modules/chords/strummer_common.h"

#include <cstring>

#include "modular/standard_module.h"
#include "modules/chords/plektor_2_chord_detector.h"

namespace qvn::chords {

namespace {

constexpr int kPercent = 2;
constexpr int kPlain = 1;
constexpr float kWidthFloor = 0.0001f;

struct ShapeRow {
    int id;
    const char* name;
    float min;
    float start;
};

// The row order is fixed by Read, which takes the values by position: 0 to 5 are the profiles, 6
// and 8 the modulation types, 7 and 9 their targets. Moving a row means changing Read as well.
constexpr ShapeRow kShapeRows[10] = {
    {kGaussianCenterDown, "gaussian_center_down", -kUnboundedParameter, 4.0f},
    {kGaussianWidthDown, "gaussian_standard_deviation_down", kWidthFloor, 1.0f},
    {kGaussianWidthDownMod, "gaussian_standard_deviation_down_mod", 0.0f, 2.0f},
    {kGaussianCenterUp, "gaussian_center_up", -kUnboundedParameter, 4.0f},
    {kGaussianWidthUp, "gaussian_standard_deviation_up", kWidthFloor, 1.0f},
    {kGaussianWidthUpMod, "gaussian_standard_deviation_up_mod", 0.0f, 2.0f},
    {kModCtrl1Type, "mod_ctrl_1_type", -kUnboundedParameter, 0.0f},
    {kModCtrl1Target, "mod_ctrl_1_target", -kUnboundedParameter, 0.0f},
    {kModCtrl2Type, "mod_ctrl_2_type", -kUnboundedParameter, 0.0f},
    {kModCtrl2Target, "mod_ctrl_2_target", -kUnboundedParameter, 0.0f},
};

}  // namespace

void StrokeParameters::Init() {
    strumSpeed.Init(kStrumSpeed, 0.0f, 1.0f, 0.5f, "strum_speed", kPercent);
    strumVeloMod.Init(kStrumVeloMod, -3.0f, 3.0f, 0.0f, "strum_velo_mod", kPlain);
    strumType.Init(kStrumType, 0, "strum_type", "Mechanical", "Natural", nullptr);
    for (size_t k = 0; k < shape.size(); ++k) {
        const ShapeRow& row = kShapeRows[k];
        shape[k].Init(row.id, row.min, kUnboundedParameter, row.start, row.name);
    }
}

void StrokeParameters::RegisterSpeed(StandardModule& module) {
    module.RegisterParameter(&strumSpeed, 0);
    module.RegisterParameter(&strumVeloMod, 0);
}

void StrokeParameters::RegisterShape(StandardModule& module) {
    module.RegisterParameter(&strumType, 0);
    for (DirectParameter& p : shape) module.RegisterParameter(&p, 0);
}

void StrokeParameters::Read(StrokeSettings& s) const {
    s.strumSpeed = strumSpeed.GetInternalValue();
    s.strumVeloMod = strumVeloMod.GetInternalValue();
    s.natural = strumType.GetOldSchoolIntValue() == 1;
    s.centerDown = shape[0].value;
    s.widthDown = shape[1].value;
    s.widthDownMod = shape[2].value;
    s.centerUp = shape[3].value;
    s.widthUp = shape[4].value;
    s.widthUpMod = shape[5].value;
    s.modType = {shape[6].value, shape[8].value};
    s.modTarget = {shape[7].value, shape[9].value};
}

// Compares just the length of the prefix, so longer keys match too: "plektor_strummer" would also
// accept "plektor_strummer_mx2". A null record or key gives false.
bool IsModuleOfKind(const t_module* record, const char* prefix) {
    return record != nullptr && record->type_key != nullptr &&
           std::strncmp(record->type_key, prefix, std::strlen(prefix)) == 0;
}

Plektor2ChordDetectorModule* AsSecondDetector(t_module* record) {
    if (!IsModuleOfKind(record, Plektor2ChordDetectorModule::kTypeKey)) return nullptr;
    // A matching key prefix does not settle the class, so the cast can still give null.
    return dynamic_cast<Plektor2ChordDetectorModule*>(standard_module_of(record));
}

void StrummerModuleBase::ParameterChanged(int param_id, int cause) {
    // The settings and the output have to be current before the calls below, which work on the
    // engine. The whole set is copied whichever parameter moved.
    params_.Read(engine_.settings);
    engine_.SetOutput(GetOutputEvents(1));
    if (param_id == kStrumSpeed) engine_.UpdateStrokeStep();
    if (param_id == kModCtrl1Type || param_id == kModCtrl2Type) engine_.ResetModulation(cause != 0);
}

void StrummerModuleBase::Process(uint32_t frames) {
    params_.Read(engine_.settings);
    engine_.SetOutput(GetOutputEvents(1));
    engine_.detectorMode = detector2_ ? detector2_->GetPlayingMode() : StrokeEngine::kNoDetector;
    // Asked once, after detectorMode is set, so the picks of a block share one voicing.
    const bool keyboard = engine_.KeyboardVoicing();
    engine_.ReadInput(
        GetInputEvents(1), frames, [&](const MidiEvent& e) { Command(e, keyboard); },
        [&](const MidiEvent& e) {
            // A negative result means there is no release for the type to judge.
            const int i = engine_.TrackString(e);
            if (i >= 0) StringReleased(e, i);
        });
    engine_.AdvanceTime(frames);
    EndBlock();
}

void StrummerModuleBase::Command(const MidiEvent& e, bool keyboard) {
    const int c = e.data1;
    const int v = e.data2;
    const uint32_t t = e.frame_offset;
    if (c >= 16 && c <= 21) {
        // The flags come first because altStroke is read just below. Even commands are down
        // strokes and odd ones up strokes: 18 goes down, 19 up.
        engine_.StrokeCommandFlags(c, t);
        const float step = engine_.ModulatedStep();
        const int alternate = engine_.altStroke ? 1 : 0;
        if (c % 2 == 0) {
            DownStroke(t, step, v, alternate, c);
        } else {
            UpStroke(t, step, v, alternate, c);
        }
    } else if (c >= 22 && c <= 28) {
        PickCommand(t, c, v, keyboard);
    } else if (!OwnCommand(e)) {
        engine_.CommonCommand(e);
    }
}

}  // namespace qvn::chords
