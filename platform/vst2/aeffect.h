/*
 * Fixes the memory layout and numbers through which a VST 2.4 host and a plug-in talk. The host
 * calls the function pointers in AEffect; most requests pass through its dispatcher, where the
 * opcode decides what index, value, ptr and opt mean. The plug-in calls back through an
 * audioMasterCallback with opcodes of its own. Events arrive as a VstEvents list whose entries are
 * read according to their type, and time as a VstTimeInfo whose flags say which fields count. The
 * checks at the end stop the build when a checked offset or size moves.
 */
#pragma once
// Our own description of the VST 2.4 binary interface: the plug-in structure
// AEffect, the audioMaster callback, events, time information, pin and
// parameter properties and the opcode numbers. Hosts rely on exactly this
// layout and numbering, so every struct carries layout checks below.
#include <cstddef>
#include <cstdint>

namespace vst2 {

using VstInt32 = int32_t;
using VstIntPtr = intptr_t;

// Declared ahead because the function types below take an AEffect* and AEffect itself holds
// pointers of those types.
struct AEffect;

using audioMasterCallback = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                          void* ptr, float opt);
using AEffectDispatcherProc = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                            void* ptr, float opt);
using AEffectProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames);
using AEffectProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs, VstInt32 sampleFrames);
using AEffectSetParameterProc = void (*)(AEffect* effect, VstInt32 index, float parameter);
using AEffectGetParameterProc = float (*)(AEffect* effect, VstInt32 index);

// The first character lands in the highest byte: 'V','s','t','P' gives 0x56737450. The casts
// through unsigned char keep a character above 0x7F from spreading its sign over the other bytes.
constexpr VstInt32 FourCharCode(char a, char b, char c, char d) {
    return (static_cast<VstInt32>(static_cast<unsigned char>(a)) << 24) |
           (static_cast<VstInt32>(static_cast<unsigned char>(b)) << 16) |
           (static_cast<VstInt32>(static_cast<unsigned char>(c)) << 8) | static_cast<VstInt32>(static_cast<unsigned char>(d));
}

constexpr VstInt32 kEffectMagic = FourCharCode('V', 's', 't', 'P');
// Version 2.4 as a decimal number, the form in which effGetVstVersion is answered.
constexpr VstInt32 kVstVersion = 2400;

// Fields may not be reordered, resized or inserted. The compiler's padding is part of the layout:
// magic takes 4 bytes and 4 unused ones follow, so that dispatcher starts at 8.
struct AEffect {
    VstInt32 magic;                      // kEffectMagic
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process;          // accumulating process, unused since 2.4
    // Values passed here and returned by getParameter are normalised to 0..1.
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;
    VstIntPtr resvd1;                    // host-owned
    VstIntPtr resvd2;                    // host-owned
    // Latency in samples, which the host compensates for; a change is announced with
    // audioMasterIOChanged.
    VstInt32 initialDelay;
    VstInt32 realQualities;              // unused
    VstInt32 offQualities;               // unused
    float ioRatio;                       // unused
    // The callbacks are plain functions that receive only the AEffect, so this is their way back
    // to the instance.
    void* object;                        // the plug-in's C++ object
    void* user;                          // free for the host
    // Hosts store this number in projects to find the plug-in again, so it must not change between
    // releases.
    VstInt32 uniqueID;
    VstInt32 version;
    // Overwrites the outputs, where process adds to them. sampleFrames may be smaller than the
    // announced block size.
    AEffectProcessProc processReplacing;
    // Called only when flags has effFlagsCanDoubleReplacing.
    AEffectProcessDoubleProc processDoubleReplacing;
    // Starts at 136 and fills the structure up to 192 bytes.
    char future[56];
};

// AEffect::flags
enum : VstInt32 {
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    // State is then saved and restored through effGetChunk and effSetChunk instead of parameter by
    // parameter.
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Host -> plug-in dispatcher opcodes.
enum : VstInt32 {
    // Every opcode has its number written out because the sequence has gaps, such as 8 to 10;
    // without them a removed line would renumber those after it.
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    // value is 1 to switch processing on and 0 to switch it off.
    effMainsChanged = 12,
    // ptr is an ERect**: the plug-in stores the address of its own rectangle there, which must
    // stay valid after the call.
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effIdentify = 22,
    // ptr is a void** that receives the address of the plug-in's data, and the answer is its size
    // in bytes. The plug-in keeps ownership, so the data must outlive the call. index is 0 for the
    // bank and 1 for one program.
    effGetChunk = 23,
    effSetChunk = 24,
    // ptr is a VstEvents for the block processed next; deltaFrames counts from that block's start.
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetProgramNameIndexed = 29,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effSetSpeakerArrangement = 42,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    // ptr is the name of an ability; 1 means yes, -1 no and 0 not known.
    effCanDo = 51,
    effGetTailSize = 52,
    // Left out of VST 2.4 (a plug-in asked for it with audioMasterNeedIdle);
    // hosts still call it, from their interface thread.
    effIdle = 53,
    effGetParameterProperties = 56,
    effGetVstVersion = 58,
    effEditKeyDown = 59,
    effEditKeyUp = 60,
    effSetEditKnobMode = 61,
    effGetMidiProgramName = 62,
    effGetCurrentMidiProgram = 63,
    effGetMidiProgramCategory = 64,
    effHasMidiProgramsChanged = 65,
    effGetMidiKeyName = 66,
    effBeginSetProgram = 67,
    effEndSetProgram = 68,
    effGetSpeakerArrangement = 69,
    effShellGetNextPlugin = 70,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetTotalSampleToProcess = 73,
    effSetPanLaw = 74,
    effBeginLoadBank = 75,
    effBeginLoadProgram = 76,
    effSetProcessPrecision = 77,
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
};

// Plug-in -> host audioMaster opcodes.
enum : VstInt32 {
    // index is the parameter and opt its new value. A gesture by the user is enclosed in
    // audioMasterBeginEdit and audioMasterEndEdit.
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterWantMidi = 6,
    // value is a mask of the kVst...Valid bits wanted. The answer is the address of a VstTimeInfo,
    // or 0 when the host has none.
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterIOChanged = 13,
    // index is the new width and value the new height.
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetInputLatency = 18,
    audioMasterGetOutputLatency = 19,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetAutomationState = 24,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterVendorSpecific = 35,
    audioMasterCanDo = 37,
    audioMasterGetLanguage = 38,
    audioMasterGetDirectory = 41,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
};

// Answers to audioMasterGetCurrentProcessLevel.
enum : VstInt32 {
    // Also what a host that ignores the opcode answers, as unhandled calls return 0.
    kVstProcessLevelUnknown = 0,
    kVstProcessLevelUser = 1,
    kVstProcessLevelRealtime = 2,
    kVstProcessLevelPrefetch = 3,
    kVstProcessLevelOffline = 4,
};

// String sizes (without terminator) hosts expect.
enum : VstInt32 {
    kVstMaxProgNameLen = 24,
    kVstMaxParamStrLen = 8,
    kVstMaxVendorStrLen = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxEffectNameLen = 32,
    kVstMaxLabelLen = 64,
    kVstMaxShortLabelLen = 8,
    kVstMaxCategLabelLen = 24,
};

enum : VstInt32 {
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
};

// ---- events -----------------------------------------------------------------
enum : VstInt32 { kVstMidiType = 1, kVstSysExType = 6 };

// The common head of all events: look at type first, then cast to VstMidiEvent or
// VstMidiSysexEvent.
struct VstEvent {
    VstInt32 type;
    // 24 for a VstMidiEvent: 32 bytes less the two 4-byte fields.
    VstInt32 byteSize;     // size of the event without type and byteSize
    VstInt32 deltaFrames;  // frame offset inside the block
    VstInt32 flags;
    char data[16];
};

struct VstMidiEvent {
    VstInt32 type;  // kVstMidiType
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 noteLength;
    VstInt32 noteOffset;
    // A short MIDI message, status byte first. char may be signed, so convert to unsigned char
    // before comparing with values such as 0x90.
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

// At 48 bytes this is larger than a VstEvent, and sysexDump lies at offset 32, just past a
// VstEvent's end. Copying an event as a plain VstEvent therefore loses the pointer.
struct VstMidiSysexEvent {
    VstInt32 type;  // kVstSysExType
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 dumpBytes;
    VstIntPtr resvd1;
    // Points to dumpBytes bytes outside the event, so keeping the message means copying them as
    // well.
    char* sysexDump;
    VstIntPtr resvd2;
};

struct VstEvents {
    VstInt32 numEvents;
    VstIntPtr reserved;
    // The array runs on past its declared size, so sizeof does not give the size of a list: 10
    // events need 16 + 10 * 8 = 96 bytes.
    VstEvent* events[2];  // numEvents entries in practice
};

// ---- time information ---------------------------------------------------------
enum : VstInt32 {
    kVstTransportChanged = 1,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstAutomationWriting = 1 << 6,
    kVstAutomationReading = 1 << 7,
    // The Valid bits tell which VstTimeInfo fields the host filled in; a field whose bit is clear
    // must not be used. samplePos and sampleRate have no bit and always count.
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    // Musical positions count quarter notes: in 4/4, ppqPos 9.5 with barStartPos 8 is 1.5 quarters
    // into the bar.
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;
    VstInt32 samplesToNextClock;
    VstInt32 flags;
};

// ---- pins, parameters, editor -------------------------------------------------
enum : VstInt32 { kVstPinIsActive = 1, kVstPinIsStereo = 1 << 1, kVstPinUseSpeaker = 1 << 2 };

struct VstPinProperties {
    // The terminator has to fit inside the array, which leaves 63 characters of text.
    char label[kVstMaxLabelLen];
    VstInt32 flags;
    VstInt32 arrangementType;
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};

struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[kVstMaxLabelLen];
    VstInt32 flags;
    VstInt32 minInteger;
    VstInt32 maxInteger;
    VstInt32 stepInteger;
    VstInt32 largeStepInteger;
    char shortLabel[kVstMaxShortLabelLen];
    int16_t displayIndex;
    int16_t category;
    int16_t numParametersInCategory;
    int16_t reserved;
    char categoryLabel[kVstMaxCategLabelLen];
    char future[16];
};

// The order is top, left, bottom, right, not x, y, width, height: 0, 0, 480, 640 is an editor 640
// wide and 480 high.
struct ERect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

// Printable keys come in character, the others as a VKEY_ number in virt.
struct VstKeyCode {
    VstInt32 character;
    unsigned char virt;
    unsigned char modifier;
};

// Virtual key codes (VstKeyCode::virt).
enum : unsigned char {
    // Numbered by position from 1, so an entry inserted or removed shifts all that follow.
    // VKEY_NUMPAD0 is 24, and a keypad digit is virt - 24.
    VKEY_BACK = 1, VKEY_TAB, VKEY_CLEAR, VKEY_RETURN, VKEY_PAUSE, VKEY_ESCAPE, VKEY_SPACE, VKEY_NEXT, VKEY_END,
    VKEY_HOME, VKEY_LEFT, VKEY_UP, VKEY_RIGHT, VKEY_DOWN, VKEY_PAGEUP, VKEY_PAGEDOWN, VKEY_SELECT, VKEY_PRINT,
    VKEY_ENTER, VKEY_SNAPSHOT, VKEY_INSERT, VKEY_DELETE, VKEY_HELP, VKEY_NUMPAD0, VKEY_NUMPAD1, VKEY_NUMPAD2,
    VKEY_NUMPAD3, VKEY_NUMPAD4, VKEY_NUMPAD5, VKEY_NUMPAD6, VKEY_NUMPAD7, VKEY_NUMPAD8, VKEY_NUMPAD9,
    VKEY_MULTIPLY, VKEY_ADD, VKEY_SEPARATOR, VKEY_SUBTRACT, VKEY_DECIMAL, VKEY_DIVIDE, VKEY_F1, VKEY_F2, VKEY_F3,
    VKEY_F4, VKEY_F5, VKEY_F6, VKEY_F7, VKEY_F8, VKEY_F9, VKEY_F10, VKEY_F11, VKEY_F12, VKEY_NUMLOCK, VKEY_SCROLL,
    VKEY_SHIFT, VKEY_CONTROL, VKEY_ALT, VKEY_EQUALS
};

// Bits that combine: shift with control is 9.
enum : unsigned char { MODIFIER_SHIFT = 1, MODIFIER_ALTERNATE = 2, MODIFIER_COMMAND = 4, MODIFIER_CONTROL = 8 };

// Layout checks for x86_64: hosts read these structures by offset.
static_assert(sizeof(void*) == 8, "the VST 2.4 layout here is the 64-bit one");
// Checks the 4 bytes of padding after magic; the later offsets likewise catch a field added or
// resized ahead of them.
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, resvd1) == 64);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(sizeof(AEffect) == 192);
static_assert(sizeof(VstEvent) == 32);
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstEvents, events) == 16);
static_assert(sizeof(VstTimeInfo) == 88);
static_assert(sizeof(VstPinProperties) == 128);
static_assert(sizeof(VstParameterProperties) == 152);
static_assert(sizeof(ERect) == 8);

}  // namespace vst2
