#pragma once
// Our own small AAX layer: the types, codes and records an AAX plug-in and
// its host exchange, written for this project from what the AAX wrapper
// uses. It is not the maker's SDK and not binary compatible with it: a host
// built on the SDK cannot load a library built on this layer. It lets the
// wrapper be built and driven by a test host on any platform.
//
// Four-character codes are packed first character in the most significant
// byte. Numbers in records are in the machine's byte order.
#include <cstddef>
#include <cstdint>

using AAX_Result = int32_t;
using AAX_CTypeID = uint32_t;
using AAX_CParamID = const char*;
using AAX_CSampleRate = float;
using AAX_CBoolean = uint8_t;
using AAX_CTimestamp = int64_t;
using AAX_CPropertyValue = int64_t;

constexpr AAX_CTypeID AAX_FourCharCode(char a, char b, char c, char d) {
    return (static_cast<AAX_CTypeID>(static_cast<unsigned char>(a)) << 24) |
           (static_cast<AAX_CTypeID>(static_cast<unsigned char>(b)) << 16) |
           (static_cast<AAX_CTypeID>(static_cast<unsigned char>(c)) << 8) |
           static_cast<AAX_CTypeID>(static_cast<unsigned char>(d));
}

// ---- result codes ------------------------------------------------------------------------
enum : AAX_Result {
    AAX_SUCCESS = 0,
    AAX_ERROR_INVALID_PARAMETER_ID = -20001,
    AAX_ERROR_NULL_OBJECT = -20004,
    AAX_ERROR_INVALID_CHUNK_INDEX = -20006,
    AAX_ERROR_INVALID_CHUNK_ID = -20007,
    AAX_ERROR_INCORRECT_CHUNK_SIZE = -20008,
    AAX_ERROR_INVALID_ARGUMENT = -20011,
    AAX_ERROR_UNKNOWN_EXCEPTION = -20012,  // an exception ended at the interface
};

// ---- stem formats: (index << 16) | channel count --------------------------------------------
using AAX_EStemFormat = int32_t;
enum : AAX_EStemFormat {
    AAX_eStemFormat_None = 0,
    AAX_eStemFormat_Mono = (0 << 16) | 1,
    AAX_eStemFormat_Stereo = (1 << 16) | 2,
};
constexpr int32_t AAX_STEM_FORMAT_CHANNEL_COUNT(AAX_EStemFormat format) { return format & 0xFFF; }

// ---- plug-in categories ------------------------------------------------------------------
enum : uint32_t {
    AAX_ePlugInCategory_SWGenerators = 0x800,
    AAX_ePlugInCategory_Effect = 0x2000,
};

// ---- what a description registers ---------------------------------------------------------
using AAX_CProcPtrID = int32_t;
enum : AAX_CProcPtrID {
    AAX_eProcPtrID_Create_EffectParameters = 0,
    AAX_eProcPtrID_Create_EffectGUI = 1,
};

using AAX_EProperty = int32_t;
enum : AAX_EProperty {
    AAX_eProperty_ManufacturerID = 1,
    AAX_eProperty_ProductID = 2,
    AAX_eProperty_PlugInID_Native = 3,
    AAX_eProperty_InputStemFormat = 4,
    AAX_eProperty_OutputStemFormat = 5,
    AAX_eProperty_UsesClientGUI = 6,  // 1: the host draws a generic editor
    AAX_eProperty_CanBypass = 7,
};

using AAX_EMIDINodeType = int32_t;
enum : AAX_EMIDINodeType {
    AAX_eMIDINodeType_LocalInput = 0,
    AAX_eMIDINodeType_Global = 1,
    AAX_eMIDINodeType_Transport = 2,
};

// ---- editor view containers ----------------------------------------------------------------
using AAX_EViewContainer_Type = int32_t;
enum : AAX_EViewContainer_Type {
    AAX_eViewContainer_Type_NULL = 0,
    AAX_eViewContainer_Type_NSView = 1,
    AAX_eViewContainer_Type_UIView = 2,
    AAX_eViewContainer_Type_HWND = 3,  // on Linux: an X11 window id
};

struct AAX_Point {
    float vert = 0.0f;
    float horz = 0.0f;
};

// ---- MIDI ------------------------------------------------------------------------------------
// One MIDI message of a block: 16 bytes.
struct AAX_CMidiPacket {
    uint32_t mTimestamp;  // sample offset in the block
    uint32_t mLength;
    unsigned char mData[4];
    AAX_CBoolean mIsImmediate;
};
static_assert(sizeof(AAX_CMidiPacket) == 16 && offsetof(AAX_CMidiPacket, mData) == 8 &&
              offsetof(AAX_CMidiPacket, mIsImmediate) == 12);

struct AAX_CMidiStream {
    uint32_t mBufferSize;  // number of packets
    AAX_CMidiPacket* mBuffer;
};

// ---- state chunks ------------------------------------------------------------------------------
// A plug-in chunk record: a 56-byte header, then fSize bytes of data.
struct AAX_SPlugInChunk {
    int32_t fSize;
    int32_t fVersion;
    AAX_CTypeID fManufacturerID;
    AAX_CTypeID fProductID;
    AAX_CTypeID fPlugInID;
    AAX_CTypeID fChunkID;
    unsigned char fName[32];
    char fData[1];
};
constexpr size_t AAX_kChunkHeaderBytes = offsetof(AAX_SPlugInChunk, fData);
static_assert(AAX_kChunkHeaderBytes == 56);

// ---- component framework -------------------------------------------------------------------------
using acfResult = int32_t;
using acfUInt32 = uint32_t;
using acfUInt64 = uint64_t;
struct acfUUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    unsigned char data4[8];
};
using acfCLSID = acfUUID;
using acfIID = acfUUID;

enum : acfResult {
    ACF_OK = 0,
    ACF_FALSE = 1,
    ACF_E_NOTIMPL = static_cast<acfResult>(0x80004001u),
    ACF_E_POINTER = static_cast<acfResult>(0x80004003u),
    ACF_E_UNEXPECTED = static_cast<acfResult>(0x8000FFFFu),
    ACF_E_CLASSNOTREG = static_cast<acfResult>(0x80040154u),
};

// The revision of this layer that ACFGetSDKVersion reports.
constexpr acfUInt64 AAX_kLayerVersion = 0x0002000100000000ull;
