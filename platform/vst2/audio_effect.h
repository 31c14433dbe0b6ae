/*
 * Each object carries its AEffect as a member, so the two share one lifetime and the struct can
 * point back at its owner. A plug-in's constructor sets counts and flags through the setters,
 * which write straight into that struct. After that the host drives the object through the virtual
 * methods, whose defaults mostly do nothing or answer 0, false or empty text. The editor is owned
 * by the effect and keeps a plain pointer back to it.
 */
#pragma once
// The plug-in side base behaviour of VST 2.4: one object per AEffect, the
// dispatcher that turns host opcodes into virtual calls, and helpers that call
// the host back through audioMaster. Plug-ins derive from AudioEffectX and
// override what they answer; everything else keeps the defaults here.
#include <cstdint>

#include "platform/vst2/aeffect.h"

namespace vst2 {

class AudioEffect;

// Editor base: the plug-in hands one to AudioEffect::setEditor and owns it.
class AEffEditor {
public:
    explicit AEffEditor(AudioEffect* effect) : effect_(effect) {}
    virtual ~AEffEditor() = default;

    // Writes through rect without a check, so callers must pass a valid pointer, as the dispatcher
    // does.
    virtual bool getRect(ERect** rect) { *rect = nullptr; return false; }
    // The default remembers the parent window but still reports failure. An override must return
    // true for the host to see success, and must call this version or set systemWindow_ itself if
    // isOpen is to work.
    virtual bool open(void* parent) { systemWindow_ = parent; return false; }
    virtual void close() { systemWindow_ = nullptr; }
    virtual bool isOpen() const { return systemWindow_ != nullptr; }
    virtual void idle() {}
    virtual bool onKeyDown(VstKeyCode&) { return false; }
    virtual bool onKeyUp(VstKeyCode&) { return false; }
    virtual bool setKnobMode(VstInt32) { return false; }

    AudioEffect* getEffect() const { return effect_; }

protected:
    // Not owned: the effect deletes the editor, so deleting it from here would destroy both twice.
    AudioEffect* effect_;
    void* systemWindow_ = nullptr;
};

class AudioEffect {
public:
    AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    virtual ~AudioEffect();
    // A copy would carry a struct whose object field still points at the original, and both would
    // delete the same editor.
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // The pointer leads into this object and becomes invalid when the object is deleted, which
    // effClose does.
    AEffect* getAeffect() { return &cEffect_; }
    audioMasterCallback getAudioMaster() const { return audioMaster_; }

    // ---- what the plug-in sets up -------------------------------------------
    void setUniqueID(VstInt32 id) { cEffect_.uniqueID = id; }
    void setNumInputs(VstInt32 n) { cEffect_.numInputs = n; }
    void setNumOutputs(VstInt32 n) { cEffect_.numOutputs = n; }
    // Updates the plug-in's own count and the one the host reads together; writing only one would
    // let them disagree.
    void setNumParams(VstInt32 n) { numParams_ = n; cEffect_.numParams = n; }
    void setInitialDelay(VstInt32 d) { cEffect_.initialDelay = d; }
    void canProcessReplacing(bool state = true) { SetFlag(effFlagsCanReplacing, state); }
    // Only announces the ability. The default processDoubleReplacing leaves the outputs untouched,
    // so set this together with an override that fills them.
    void canDoubleReplacing(bool state = true) { SetFlag(effFlagsCanDoubleReplacing, state); }
    // Needs overrides of getChunk and setChunk to be of use, since the defaults hold no data and
    // return 0.
    void programsAreChunks(bool state = true) { SetFlag(effFlagsProgramChunks, state); }
    // getPlugCategory reads this flag back, so setting it also changes the category AudioEffectX
    // reports by default.
    void isSynth(bool state = true) { SetFlag(effFlagsIsSynth, state); }
    void noTail(bool state = true) { SetFlag(effFlagsNoSoundInStop, state); }
    // Takes ownership of the editor; sets or clears the editor flag.
    void setEditor(AEffEditor* editor);
    AEffEditor* getEditor() const { return editor_; }

    float getSampleRate() const { return sampleRate_; }
    VstInt32 getBlockSize() const { return blockSize_; }
    VstInt32 getNumParams() const { return numParams_; }

    // ---- host calls --------------------------------------------------------------
    VstIntPtr CallHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f);
    virtual void setParameterAutomated(VstInt32 index, float value);
    VstInt32 getMasterVersion();
    void masterIdle();

    // ---- overridable operations ---------------------------------------------------
    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}
    // getSampleRate returns what is stored here, so an override should call this version or the
    // getter keeps its old value. The same goes for setBlockSize and getBlockSize.
    virtual void setSampleRate(float sampleRate) { sampleRate_ = sampleRate; }
    virtual void setBlockSize(VstInt32 blockSize) { blockSize_ = blockSize; }
    // The one operation without a default: a plug-in class that does not implement it cannot be
    // instantiated.
    virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) = 0;
    virtual void processDoubleReplacing(double**, double**, VstInt32) {}
    virtual void setParameter(VstInt32, float) {}
    virtual float getParameter(VstInt32) { return 0.0f; }
    // The range check sits in the dispatcher, not here, so code that calls this directly must pass
    // a valid program itself.
    virtual void setProgram(VstInt32 program) { curProgram_ = program; }
    virtual VstInt32 getProgram() { return curProgram_; }
    virtual void setProgramName(char*) {}
    // This and the text getters below write an empty string, so that the host does not read an
    // uninitialised buffer when a plug-in overrides nothing.
    virtual void getProgramName(char* name) { if (name) *name = 0; }
    virtual void getParameterLabel(VstInt32, char* label) { if (label) *label = 0; }
    virtual void getParameterDisplay(VstInt32, char* text) { if (text) *text = 0; }
    virtual void getParameterName(VstInt32, char* text) { if (text) *text = 0; }
    // Clears the caller's pointer as well as returning 0, so no stale address is left beside an
    // empty size.
    virtual VstInt32 getChunk(void** data, bool isPreset = false) { (void)isPreset; if (data) *data = nullptr; return 0; }
    virtual VstInt32 setChunk(void*, VstInt32, bool isPreset = false) { (void)isPreset; return 0; }

protected:
    // The free function needs access to the protected dispatcher. The other entry points call
    // public methods and need no friendship.
    friend VstIntPtr DispatchEffect(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float);
    // An override should pass opcodes it does not handle to its base class; otherwise opening,
    // closing and the rest of the defaults stop working.
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    void SetFlag(VstInt32 flag, bool state) {
        // Changes only the bits in flag and leaves the others as they were, so the flag setters
        // can be called in any order.
        if (state) cEffect_.flags |= flag; else cEffect_.flags &= ~flag;
    }

    // The braces initialise the fields the constructor does not assign, such as flags and
    // initialDelay, so SetFlag starts from a defined value.
    AEffect cEffect_{};
    audioMasterCallback audioMaster_ = nullptr;
    AEffEditor* editor_ = nullptr;
    // The rate and block size hold these values until the host sends its own, so buffers sized
    // from them earlier must be resized when the setters run.
    float sampleRate_ = 44100.0f;
    VstInt32 blockSize_ = 1024;
    VstInt32 numPrograms_ = 0;
    VstInt32 numParams_ = 0;
    VstInt32 curProgram_ = 0;
};

class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);

    // ---- host calls --------------------------------------------------------------
    // Asks the host for the block's time information; null when it has none.
    VstTimeInfo* getTimeInfo(VstInt32 filter);
    VstInt32 getCurrentProcessLevel();
    bool getHostVendorString(char* text);   // text: at least kVstMaxVendorStrLen + 1 bytes
    bool getHostProductString(char* text);  // text: at least kVstMaxProductStrLen + 1 bytes
    VstInt32 getHostVendorVersion();
    VstIntPtr hostVendorSpecific(VstInt32 lArg1, VstIntPtr lArg2, void* ptrArg, float floatArg);
    VstInt32 canHostDo(char* text);
    // The default resume calls this each time processing is switched on. A plug-in that overrides
    // resume without calling the base version no longer makes the request.
    bool wantEvents(VstInt32 filter = 1);
    bool sizeWindow(VstInt32 width, VstInt32 height);
    bool updateDisplay();
    bool beginEdit(VstInt32 index);
    bool endEdit(VstInt32 index);
    bool ioChanged();

    // ---- overridable operations ---------------------------------------------------
    void resume() override { wantEvents(); }
    // Receives the host's pointer as it came, without a null check in the dispatcher.
    virtual VstInt32 processEvents(VstEvents*) { return 0; }
    virtual bool canParameterBeAutomated(VstInt32) { return true; }
    virtual bool string2parameter(VstInt32, char*) { return false; }
    virtual bool getProgramNameIndexed(VstInt32, VstInt32, char*) { return false; }
    virtual bool getInputProperties(VstInt32, VstPinProperties*) { return false; }
    virtual bool getOutputProperties(VstInt32, VstPinProperties*) { return false; }
    // Knows only two answers, synth or unknown; an effect that wants a more specific category must
    // override it.
    virtual VstInt32 getPlugCategory() {
        return (cEffect_.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
    }
    virtual bool setBypass(bool) { return false; }
    virtual bool getEffectName(char*) { return false; }
    virtual bool getVendorString(char*) { return false; }
    virtual bool getProductString(char*) { return false; }
    virtual VstInt32 getVendorVersion() { return 0; }
    virtual VstIntPtr vendorSpecific(VstInt32, VstIntPtr, void*, float) { return 0; }
    virtual VstInt32 canDo(char*) { return 0; }
    virtual VstInt32 getTailSize() { return 0; }
    virtual bool getParameterProperties(VstInt32, VstParameterProperties*) { return false; }
    virtual VstInt32 getVstVersion() { return kVstVersion; }
    virtual VstInt32 getNumMidiInputChannels() { return 0; }
    virtual VstInt32 getNumMidiOutputChannels() { return 0; }
    virtual VstInt32 startProcess() { return 0; }
    virtual VstInt32 stopProcess() { return 0; }
    // Accepts only 0, which VST 2.4 uses for 32-bit samples. A plug-in that also renders doubles
    // must override this to accept the other precision.
    virtual bool setProcessPrecision(VstInt32 precision) { return precision == 0; }
    virtual bool beginSetProgram() { return false; }
    virtual bool endSetProgram() { return false; }
    virtual VstInt32 beginLoadBank(void*) { return 0; }
    virtual VstInt32 beginLoadProgram(void*) { return 0; }

protected:
    // Handles the opcodes added by this class and leaves the others to AudioEffect's version.
    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
};

// Copies at most max characters of src into dst and terminates it at max or
// earlier; dst must hold max + 1 bytes. A null dst is ignored.
void CopyBounded(char* dst, const char* src, size_t max);

}  // namespace vst2
