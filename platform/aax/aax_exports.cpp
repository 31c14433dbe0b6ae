// The component-framework entry points of a library built on our AAX layer.
// Registration runs the plug-in's GetEffectDescriptions and hands the host
// the collection it filled; instances are made through the description's
// creator procedures, so there is no class factory.
#include <atomic>
#include <memory>

#include "platform/aax/aax_plugin.h"
#include "platform/interface_guard.h"

namespace {
std::atomic<int> gLiveObjects{0};
}  // namespace

void AAX_CountObject(int delta) { gLiveObjects += delta; }

extern "C" {

__attribute__((visibility("default"))) acfResult ACFRegisterPlugin(IACFUnknown*, IACFPluginDefinition** definition) {
    return qvn::Guarded<acfResult>("ACFRegisterPlugin", ACF_E_UNEXPECTED, [&]() -> acfResult {
        if (!definition) return ACF_E_POINTER;
        *definition = nullptr;
        // Released unless handed to the host, also when the description throws.
        std::unique_ptr<AAX_CCollection, void (*)(AAX_CCollection*)> collection(
            new AAX_CCollection(), [](AAX_CCollection* c) { c->Release(); });
        if (GetEffectDescriptions(collection.get()) != AAX_SUCCESS) return ACF_E_UNEXPECTED;
        *definition = collection.release();
        return ACF_OK;
    });
}

__attribute__((visibility("default"))) acfResult ACFRegisterComponent(IACFUnknown*, acfUInt32,
                                                                      IACFComponentDefinition** definition) {
    // Every component is part of the plug-in's definition.
    if (definition) *definition = nullptr;
    return ACF_OK;
}

__attribute__((visibility("default"))) acfResult ACFGetClassFactory(IACFUnknown*, const acfCLSID*, const acfIID*,
                                                                    void** factory) {
    if (factory) *factory = nullptr;
    return ACF_E_NOTIMPL;
}

__attribute__((visibility("default"))) acfResult ACFCanUnloadNow(IACFUnknown*) {
    return gLiveObjects.load() == 0 ? ACF_OK : ACF_FALSE;
}

__attribute__((visibility("default"))) acfResult ACFStartup(IACFUnknown*) { return ACF_OK; }

__attribute__((visibility("default"))) acfResult ACFShutdown(IACFUnknown*) { return ACF_OK; }

__attribute__((visibility("default"))) acfResult ACFGetSDKVersion(acfUInt64* version) {
    if (!version) return ACF_E_POINTER;
    *version = AAX_kLayerVersion;
    return ACF_OK;
}

}  // extern "C"
