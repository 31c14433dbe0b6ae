// The module's entry points: the plug-in factory with its one class, and the
// module initialisation count Linux hosts call around it (ModuleEntry and
// ModuleExit; InitDll and ExitDll are the same count under the names other
// hosts look for).
#include <pluginterfaces/base/ipluginbase.h>

#include <atomic>
#include <cstring>

#include "platform/interface_guard.h"
#include "wrappers/vst3/generic_vst3_processor.h"
#include "wrappers/vst3/vst3_strings.h"

using namespace Steinberg;

namespace qvn {

namespace {

constexpr const char* kFactoryUrl = "https://www.quorvane.com";
constexpr const char* kFactoryEmail = "support@quorvane.com";
constexpr const char* kClassCategory = "Audio Module Class";
constexpr const char* kClassSubCategories = "Instrument";
constexpr const char* kClassVersion = "5";
constexpr const char* kClassSdkVersion = "VST 3.7.8";

std::atomic<int> gModuleInitCount{0};

void CopyText(char8* field, size_t capacity, const char* text) {
    std::memset(field, 0, capacity);
    std::strncpy(field, text, capacity - 1);
}

class PluginFactory final : public IPluginFactory3 {
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        QUERY_INTERFACE(iid, obj, FUnknown::iid, IPluginFactory)
        QUERY_INTERFACE(iid, obj, IPluginFactory::iid, IPluginFactory)
        QUERY_INTERFACE(iid, obj, IPluginFactory2::iid, IPluginFactory2)
        QUERY_INTERFACE(iid, obj, IPluginFactory3::iid, IPluginFactory3)
        *obj = nullptr;
        return kNoInterface;
    }
    // Lives as long as the module: the count only guards against misuse.
    uint32 PLUGIN_API addRef() override { return ++refs_; }
    uint32 PLUGIN_API release() override { return refs_ > 1 ? --refs_ : 1; }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override {
        if (!info) return kInvalidArgument;
        CopyText(info->vendor, PFactoryInfo::kNameSize, kVst3Vendor);
        CopyText(info->url, PFactoryInfo::kURLSize, kFactoryUrl);
        CopyText(info->email, PFactoryInfo::kEmailSize, kFactoryEmail);
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }
    int32 PLUGIN_API countClasses() override { return 1; }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
        return FillClassInfo(index, info) ? kResultOk : kInvalidArgument;
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override {
        if (!FillClassInfo(index, info)) return kInvalidArgument;
        info->classFlags = 0;
        CopyText(info->subCategories, PClassInfo2::kSubCategoriesSize, kClassSubCategories);
        std::memset(info->vendor, 0, PClassInfo2::kVendorSize);
        CopyText(info->version, PClassInfo2::kVersionSize, kClassVersion);
        CopyText(info->sdkVersion, PClassInfo2::kVersionSize, kClassSdkVersion);
        return kResultOk;
    }
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override {
        if (!info || index != 0) return kInvalidArgument;
        PClassInfo2 narrow{};
        if (getClassInfo2(index, &narrow) != kResultOk) return kInvalidArgument;
        *info = PClassInfoW{};
        std::memcpy(info->cid, narrow.cid, sizeof info->cid);
        info->cardinality = narrow.cardinality;
        std::memcpy(info->category, narrow.category, sizeof info->category);
        Utf8ToUtf16(narrow.name, info->name, PClassInfo::kNameSize);
        info->classFlags = narrow.classFlags;
        std::memcpy(info->subCategories, narrow.subCategories, sizeof info->subCategories);
        Utf8ToUtf16(narrow.vendor, info->vendor, PClassInfo2::kVendorSize);
        Utf8ToUtf16(narrow.version, info->version, PClassInfo2::kVersionSize);
        Utf8ToUtf16(narrow.sdkVersion, info->sdkVersion, PClassInfo2::kVersionSize);
        return kResultOk;
    }
    // The host's context: its run loop is where an instance's timer ticks
    // when neither the instance's own context nor its handler offers one.
    tresult PLUGIN_API setHostContext(FUnknown* context) override {
        return Guarded<tresult>("PluginFactory::setHostContext", kInternalError, [&] {
            if (FUnknown* old = ExchangeFactoryHostContext(context)) old->release();
            return kResultOk;
        });
    }
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override {
        return Guarded<tresult>("PluginFactory::createInstance", kInternalError, [&] {
            if (!obj) return kInvalidArgument;
            *obj = nullptr;
            if (!cid || !iid || !FUnknownPrivate::iidEqual(cid, ClassId().toTUID())) return kNoInterface;
            auto* processor = new GenericVst3Processor();  // reference count 1
            const tresult result = processor->queryInterface(iid, obj);
            processor->release();  // the interface asked for keeps it, or it goes
            return result == kResultOk ? kResultOk : kNoInterface;
        });
    }

private:
    // The fields both forms of the class description share.
    template <class Info>
    static bool FillClassInfo(int32 index, Info* info) {
        if (!info || index != 0) return false;
        ClassId().toTUID(info->cid);
        info->cardinality = PClassInfo::kManyInstances;
        CopyText(info->category, PClassInfo::kCategorySize, kClassCategory);
        CopyText(info->name, PClassInfo::kNameSize, kVst3ProductName);
        return true;
    }
    static const FUID& ClassId() {
        static const FUID id = [] {
            FUID f;
            f.fromString(kVst3ClassIdString);
            return f;
        }();
        return id;
    }
    std::atomic<uint32> refs_{1};
};

}  // namespace

}  // namespace qvn

extern "C" {

__attribute__((visibility("default"))) IPluginFactory* PLUGIN_API GetPluginFactory() {
    // Made on the first call and kept for the life of the library.
    static qvn::PluginFactory factory;
    factory.addRef();
    return &factory;
}

__attribute__((visibility("default"))) bool ModuleEntry(void*) {
    ++qvn::gModuleInitCount;
    return true;
}

__attribute__((visibility("default"))) bool ModuleExit() {
    if (qvn::gModuleInitCount.load() <= 0) return false;
    // The host's context goes back to it with the module's last exit, while
    // the host still holds it; the threads this load knew as audio threads
    // are known no more.
    if (--qvn::gModuleInitCount == 0) {
        if (Steinberg::FUnknown* context = qvn::ExchangeFactoryHostContext(nullptr)) context->release();
        qvn::EndModuleLoad();
    }
    return true;
}

__attribute__((visibility("default"))) bool InitDll() { return ModuleEntry(nullptr); }

__attribute__((visibility("default"))) bool ExitDll() { return ModuleExit(); }

}  // extern "C"
