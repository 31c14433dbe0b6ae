#pragma once
// Our own description of the NKS extension for VST 3: the plug-in side
// (INKS1Plugin, through which an NKS host reaches the plug-in's vendor-specific
// answers) and the host side (the callback the plug-in forwards its NKS
// requests to). Both carry one operation after the three FUnknown operations,
// shaped like a VST 2.4 vendor-specific call. Needs the VST 3 SDK's headers.
#include <cstdint>

#include <pluginterfaces/base/funknown.h>

namespace nks {

class INKS1Plugin : public Steinberg::FUnknown {
public:
    virtual intptr_t PLUGIN_API vendorSpecific(Steinberg::int32 index, intptr_t value, void* ptr,
                                                         float opt) = 0;
    inline static const Steinberg::FUID iid{0x4E93AF45, 0xA4904C68, 0xBF41B535, 0x443028AE};
};

class INKS1HostCallback : public Steinberg::FUnknown {
public:
    virtual intptr_t PLUGIN_API vendorSpecific(Steinberg::int32 opcode, intptr_t index, void* ptr,
                                                         float opt) = 0;
    inline static const Steinberg::FUID iid{0x66CE0222, 0xEF124867, 0xA29B88E1, 0xF6565E61};
};

}  // namespace nks

