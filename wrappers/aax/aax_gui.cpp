// The AAX editor: the engine's own editor opened inside the host's native
// view. Runs on the host's main thread.
#include "platform/interface_guard.h"
#include "wrappers/aax/vst_aax_wrapper.h"

namespace qvn {

AAX_Result VSTAAXWrapperGUI::GetViewSize(AAX_Point* size) const {
    return Guarded<AAX_Result>("VSTAAXWrapperGUI::GetViewSize", AAX_ERROR_UNKNOWN_EXCEPTION, [&] {
        VSTAAXWrapper* wrapper = Wrapper();
        vst2::AEffect* engine = wrapper ? wrapper->Engine() : nullptr;
        if (!engine || !size) return AAX_ERROR_NULL_OBJECT;
        vst2::ERect* rect = nullptr;
        engine->dispatcher(engine, vst2::effEditGetRect, 0, 0, &rect, 0.0f);
        if (!rect) return AAX_ERROR_NULL_OBJECT;
        size->vert = static_cast<float>(rect->bottom - rect->top);
        size->horz = static_cast<float>(rect->right - rect->left);
        return AAX_SUCCESS;
    });
}

void VSTAAXWrapperGUI::CreateViewContainer() {
    VSTAAXWrapper* wrapper = Wrapper();
    if (!wrapper) return;
    wrapper->SetGUI(this);
    vst2::AEffect* engine = wrapper->Engine();
    const AAX_EViewContainer_Type type = GetViewContainerType();
    void* native = GetViewContainerPtr();
    // Only a native window can hold the engine's editor.
    if (engine && native && (type == AAX_eViewContainer_Type_NSView || type == AAX_eViewContainer_Type_HWND))
        engine->dispatcher(engine, vst2::effEditOpen, 0, 0, native, 0.0f);
}

void VSTAAXWrapperGUI::DeleteViewContainer() {
    VSTAAXWrapper* wrapper = Wrapper();
    if (!wrapper) return;
    if (vst2::AEffect* engine = wrapper->Engine()) engine->dispatcher(engine, vst2::effEditClose, 0, 0, nullptr, 0.0f);
    if (wrapper->GUI() == this) wrapper->SetGUI(nullptr);
}

bool VSTAAXWrapperGUI::ResizeView(float width, float height) {
    AAX_IViewContainer* container = GetViewContainer();
    if (!container) return false;
    AAX_Point size;
    size.vert = height;
    size.horz = width;
    container->SetViewSize(size);
    return true;
}

VSTAAXWrapperGUI::~VSTAAXWrapperGUI() {
    // A host that drops the editor without closing it: the engine's editor
    // must not outlive its parent, and the wrapper must forget us.
    Guarded("VSTAAXWrapperGUI::~VSTAAXWrapperGUI", [&] {
        if (GetViewContainer()) DeleteViewContainer();
    });
}

}  // namespace qvn
