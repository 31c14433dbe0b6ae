/*
 * Connects a C-style AEffect, the struct a VST 2.4 host holds, to a C++ object. The host calls
 * function pointers in the struct; each lands in a free function that recovers the object from the
 * struct's object field and makes a virtual call. Opcodes go to AudioEffectX::dispatcher first,
 * and those it does not handle go on to AudioEffect::dispatcher. Calls the other way go through
 * CallHost, which yields 0 when there is no host callback. The object lives until the host sends
 * effClose, which deletes it, so nothing may use the struct afterwards.
 */
#include "platform/vst2/audio_effect.h"

#include <cstring>

namespace vst2 {

void CopyBounded(char* dst, const char* src, size_t max) {
    // A null src still yields a valid empty string, so a caller can read dst without checking its
    // source.
    if (!dst) return;
    if (!src) { dst[0] = 0; return; }
    size_t n = 0;
    // The bound is tested before src[n] is read, so src needs no terminator within its first max
    // characters. With max 4, "Reverb" stops at n = 4, giving "Reve" and the terminator in dst[4],
    // the fifth byte.
    while (n < max && src[n]) { dst[n] = src[n]; ++n; }
    dst[n] = 0;
}

// Yields null for a null struct as well as for a null object field, so the callers below need only
// one test before their virtual call.
static AudioEffect* EffectOf(AEffect* e) { return e ? static_cast<AudioEffect*>(e->object) : nullptr; }

VstIntPtr DispatchEffect(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    AudioEffect* effect = EffectOf(e);
    if (!effect) return 0;
    // Closing runs the dispatcher first, so that the virtual close() still sees the whole derived
    // object, and deletes afterwards. The AEffect is a member of the deleted object, so e dangles
    // from here on. The host gets 1 whatever the dispatcher returned.
    if (opcode == effClose) {
        effect->dispatcher(opcode, index, value, ptr, opt);
        delete effect;
        return 1;
    }
    return effect->dispatcher(opcode, index, value, ptr, opt);
}

static void ProcessReplacingThunk(AEffect* e, float** in, float** out, VstInt32 frames) {
    if (AudioEffect* effect = EffectOf(e)) effect->processReplacing(in, out, frames);
}
static void ProcessDoubleThunk(AEffect* e, double** in, double** out, VstInt32 frames) {
    if (AudioEffect* effect = EffectOf(e)) effect->processDoubleReplacing(in, out, frames);
}
static void SetParameterThunk(AEffect* e, VstInt32 index, float value) {
    if (AudioEffect* effect = EffectOf(e)) effect->setParameter(index, value);
}
static float GetParameterThunk(AEffect* e, VstInt32 index) {
    AudioEffect* effect = EffectOf(e);
    return effect ? effect->getParameter(index) : 0.0f;
}
// The accumulating call of old hosts: render into the outputs as replacing does.
static void ProcessThunk(AEffect* e, float** in, float** out, VstInt32 frames) { ProcessReplacingThunk(e, in, out, frames); }

// Fills the struct the host will read. The counts given here are stored twice, in the struct for
// the host and in the members for the dispatcher's own checks. One input and two outputs are
// defaults that hold until setNumInputs and setNumOutputs change them.
AudioEffect::AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : audioMaster_(audioMaster), numPrograms_(numPrograms), numParams_(numParams) {
    cEffect_.magic = kEffectMagic;
    cEffect_.dispatcher = &DispatchEffect;
    cEffect_.process = &ProcessThunk;
    cEffect_.setParameter = &SetParameterThunk;
    cEffect_.getParameter = &GetParameterThunk;
    cEffect_.numPrograms = numPrograms;
    cEffect_.numParams = numParams;
    cEffect_.numInputs = 1;
    cEffect_.numOutputs = 2;
    cEffect_.ioRatio = 1.0f;
    // Stored as an AudioEffect pointer, the exact type EffectOf casts back to from void*. Storing
    // a derived pointer instead could give a wrong address if the plug-in class has several bases.
    cEffect_.object = this;
    cEffect_.uniqueID = FourCharCode('N', 'o', 'E', 'f');
    cEffect_.version = 1;
    // Both rendering pointers are set whether or not the matching flags are; canProcessReplacing
    // and canDoubleReplacing only change what the struct announces.
    cEffect_.processReplacing = &ProcessReplacingThunk;
    cEffect_.processDoubleReplacing = &ProcessDoubleThunk;
}

// By now the derived plug-in's members are already destroyed, so an editor's destructor must not
// reach into them through its effect pointer.
AudioEffect::~AudioEffect() { delete editor_; }

void AudioEffect::setEditor(AEffEditor* editor) {
    // Passing the current editor again must not delete it, or editor_ would be left pointing at
    // freed memory. Passing null deletes the old editor and clears the flag.
    if (editor_ != editor) delete editor_;
    editor_ = editor;
    SetFlag(effFlagsHasEditor, editor != nullptr);
}

// Hands the host this object's own struct so that it can tell which plug-in is calling. Without a
// callback the result is 0, which the bool helpers below report as false.
VstIntPtr AudioEffect::CallHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    return audioMaster_ ? audioMaster_(&cEffect_, opcode, index, value, ptr, opt) : 0;
}

void AudioEffect::setParameterAutomated(VstInt32 index, float value) {
    // The new value is stored before the host is told, so a host that reads the parameter back
    // during the call gets the new value.
    setParameter(index, value);
    CallHost(audioMasterAutomate, index, 0, nullptr, value);
}

VstInt32 AudioEffect::getMasterVersion() {
    VstInt32 v = static_cast<VstInt32>(CallHost(audioMasterVersion));
    // An answer of 0, which is also what a missing callback gives, is reported as version 1, so
    // callers never see 0.
    return v ? v : 1;
}

void AudioEffect::masterIdle() { CallHost(audioMasterIdle); }

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    switch (opcode) {
        case effOpen: open(); return 0;
        case effClose: close(); return 0;
        case effSetProgram:
            // Programs count from 0: with numPrograms_ 8, values 0 to 7 pass and 8 is ignored. The
            // check uses the full-width value, before the narrowing cast could turn a large number
            // into a valid one.
            if (value >= 0 && value < numPrograms_) setProgram(static_cast<VstInt32>(value));
            return 0;
        case effGetProgram: return getProgram();
        case effSetProgramName: setProgramName(static_cast<char*>(ptr)); return 0;
        case effGetProgramName: getProgramName(static_cast<char*>(ptr)); return 0;
        case effGetParamLabel: getParameterLabel(index, static_cast<char*>(ptr)); return 0;
        case effGetParamDisplay: getParameterDisplay(index, static_cast<char*>(ptr)); return 0;
        case effGetParamName: getParameterName(index, static_cast<char*>(ptr)); return 0;
        case effSetSampleRate: setSampleRate(opt); return 0;
        case effSetBlockSize: setBlockSize(static_cast<VstInt32>(value)); return 0;
        case effMainsChanged:
            // One opcode carries both transitions: nonzero switches processing on, zero switches
            // it off.
            if (value) resume(); else suspend();
            return 0;
        case effEditGetRect:
            // ptr is tested here because the default getRect writes through it unconditionally.
            if (editor_ && ptr) return editor_->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
            return 0;
        case effEditOpen: return editor_ ? (editor_->open(ptr) ? 1 : 0) : 0;
        case effEditClose:
            if (editor_) editor_->close();
            return 0;
        case effEditIdle:
            if (editor_) editor_->idle();
            return 0;
        // For both chunk opcodes a nonzero index selects a single preset instead of the whole
        // bank. When reading, ptr receives the data's address and the return value is its size;
        // when writing, value carries the size.
        case effGetChunk: return getChunk(static_cast<void**>(ptr), index != 0);
        case effSetChunk: return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
        default: return 0;
    }
}

AudioEffectX::AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : AudioEffect(audioMaster, numPrograms, numParams) {}

VstTimeInfo* AudioEffectX::getTimeInfo(VstInt32 filter) {
    // The host returns the address as an integer, so 0 turns into a null pointer, which callers
    // must check for.
    return reinterpret_cast<VstTimeInfo*>(CallHost(audioMasterGetTime, 0, filter));
}

VstInt32 AudioEffectX::getCurrentProcessLevel() {
    return static_cast<VstInt32>(CallHost(audioMasterGetCurrentProcessLevel));
}

bool AudioEffectX::getHostVendorString(char* text) {
    if (!text) return false;
    // Emptied before the call, so the buffer holds a terminated string even if the host writes
    // nothing.
    text[0] = 0;
    return CallHost(audioMasterGetVendorString, 0, 0, text) != 0;
}

bool AudioEffectX::getHostProductString(char* text) {
    if (!text) return false;
    text[0] = 0;
    return CallHost(audioMasterGetProductString, 0, 0, text) != 0;
}

VstInt32 AudioEffectX::getHostVendorVersion() { return static_cast<VstInt32>(CallHost(audioMasterGetVendorVersion)); }

VstIntPtr AudioEffectX::hostVendorSpecific(VstInt32 lArg1, VstIntPtr lArg2, void* ptrArg, float floatArg) {
    return CallHost(audioMasterVendorSpecific, lArg1, lArg2, ptrArg, floatArg);
}

VstInt32 AudioEffectX::canHostDo(char* text) { return CallHost(audioMasterCanDo, 0, 0, text) != 0 ? 1 : 0; }

bool AudioEffectX::wantEvents(VstInt32 filter) { return CallHost(audioMasterWantMidi, 0, filter) != 0; }

bool AudioEffectX::sizeWindow(VstInt32 width, VstInt32 height) {
    return CallHost(audioMasterSizeWindow, width, height) != 0;
}

bool AudioEffectX::updateDisplay() { return CallHost(audioMasterUpdateDisplay) != 0; }
bool AudioEffectX::beginEdit(VstInt32 index) { return CallHost(audioMasterBeginEdit, index) != 0; }
bool AudioEffectX::endEdit(VstInt32 index) { return CallHost(audioMasterEndEdit, index) != 0; }
bool AudioEffectX::ioChanged() { return CallHost(audioMasterIOChanged) != 0; }

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    switch (opcode) {
        case effProcessEvents: return processEvents(static_cast<VstEvents*>(ptr));
        case effCanBeAutomated: return canParameterBeAutomated(index) ? 1 : 0;
        case effString2Parameter: return string2parameter(index, static_cast<char*>(ptr)) ? 1 : 0;
        case effGetProgramNameIndexed:
            // The arguments change places: value becomes the first parameter of the virtual call
            // and index the second.
            return getProgramNameIndexed(static_cast<VstInt32>(value), index, static_cast<char*>(ptr)) ? 1 : 0;
        case effGetInputProperties: return getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
        case effGetOutputProperties: return getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
        case effGetPlugCategory: return getPlugCategory();
        case effSetBypass: return setBypass(value != 0) ? 1 : 0;
        case effGetEffectName: return getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
        case effGetVendorString: return getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
        case effGetProductString: return getProductString(static_cast<char*>(ptr)) ? 1 : 0;
        case effGetVendorVersion: return getVendorVersion();
        case effVendorSpecific: return vendorSpecific(index, value, ptr, opt);
        // A null question is answered with 0 here, so overrides of canDo can read the text without
        // a check of their own.
        case effCanDo: return ptr ? canDo(static_cast<char*>(ptr)) : 0;
        case effGetTailSize: return getTailSize();
        case effGetParameterProperties:
            return getParameterProperties(index, static_cast<VstParameterProperties*>(ptr)) ? 1 : 0;
        case effGetVstVersion: return getVstVersion();
        case effEditKeyDown:
            if (editor_) {
                // The key is spread over three arguments, the last one as a float: an opt of 2.0
                // arrives as 2. The struct is a local copy, so changes the editor makes to it do
                // not reach the host.
                VstKeyCode key{index, static_cast<unsigned char>(value), static_cast<unsigned char>(opt)};
                return editor_->onKeyDown(key) ? 1 : 0;
            }
            return 0;
        case effEditKeyUp:
            if (editor_) {
                VstKeyCode key{index, static_cast<unsigned char>(value), static_cast<unsigned char>(opt)};
                return editor_->onKeyUp(key) ? 1 : 0;
            }
            return 0;
        case effSetEditKnobMode: return editor_ ? (editor_->setKnobMode(static_cast<VstInt32>(value)) ? 1 : 0) : 0;
        case effGetNumMidiInputChannels: return getNumMidiInputChannels();
        case effGetNumMidiOutputChannels: return getNumMidiOutputChannels();
        case effStartProcess: return startProcess();
        case effStopProcess: return stopProcess();
        case effSetProcessPrecision: return setProcessPrecision(static_cast<VstInt32>(value)) ? 1 : 0;
        case effBeginSetProgram: return beginSetProgram() ? 1 : 0;
        case effEndSetProgram: return endSetProgram() ? 1 : 0;
        case effBeginLoadBank: return beginLoadBank(ptr);
        case effBeginLoadProgram: return beginLoadProgram(ptr);
        // Naming the base class makes this a direct call; an unqualified one would be virtual and
        // enter this method again without end.
        default: return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

}  // namespace vst2
