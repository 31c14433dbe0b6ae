#pragma once
// What an attach callback receives besides plain pointers and integers: the
// records the graph library's setCapability builds from a script's tables,
// and numbers passed in a pointer-sized value. Plain records with no Lua in
// them, so that the module families receiving them read them here.
//
// Every further attach argument is one pointer-sized value: a number travels
// as the bit pattern of a double in an intptr_t (AttachNumber /
// AttachNumberValue). Records of kinds 21 to 24 (ATTACH_POLY_MODULATOR ..
// ATTACH_MULTI_POINTER in modular/module.h) pass to the module that accepts
// them, which deletes them; a refused one stays with the caller. The generic
// data of kind 26 (ATTACH_PATH_DATA) stays with the caller, which destroys it
// once the attach returns.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

struct t_module;

inline intptr_t AttachNumber(double value) noexcept {
    static_assert(sizeof(double) == sizeof(intptr_t), "numbers travel in one pointer-sized value");
    intptr_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
inline double AttachNumberValue(intptr_t bits) noexcept {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Kind 21: one parameter on every voice of a polyphonic target (voice 1 first);
// the attach's next argument is the range.
struct PolyModulatorInfo {
    std::vector<t_module*> voices;
    int32_t param_id = 0;
};

// Kind 22: one entry per module info, in parallel arrays.
struct MultiModulatorInfo {
    std::vector<t_module*> modules;
    std::vector<int32_t> param_ids;
    std::vector<float> ranges;
};

// Kind 23: one entry per module info.
struct MixedModulatorInfo {
    std::vector<t_module*> voices;
    int32_t param_id = 0;
    float range = 0.0f;
};
using MixedModulatorList = std::vector<MixedModulatorInfo>;

// Kind 24.
using ModuleList = std::vector<t_module*>;

// Kind 26: data handed to one module; the module may fill errorMessage.
class GenericData {
public:
    virtual ~GenericData() = default;
    virtual std::string GetType() const = 0;

    std::string errorMessage;
};

class GenericPathData final : public GenericData {
public:
    explicit GenericPathData(std::string p) : path(std::move(p)) {}
    std::string GetType() const override { return "path"; }

    std::string path;
};
