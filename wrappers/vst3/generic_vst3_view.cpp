/*
 * Forwards the host's calls on the plug-in window to the engine's VST 2.4 editor opcodes: open,
 * close, idle, key, rectangle. The editor opens in attached and closes in removed, or in the
 * destructor if removed never came. Between the two, a timer on the frame's run loop drives the
 * editor's idle; it needs both a frame and an open editor, so attached and setFrame each try to
 * start it. Resizing runs the other way: ResizeView asks the frame, and onSize, called back during
 * that request, records the answer.
 */
#include "wrappers/vst3/generic_vst3_view.h"

#include <cstdio>
#include <cstring>

#include "platform/interface_guard.h"
#include "wrappers/vst3/generic_vst3_processor.h"

using namespace Steinberg;

namespace Steinberg {
// Interface identifiers the SDK's compiled sources leave to their users.
DEF_CLASS_IID(IPlugView)
DEF_CLASS_IID(IPlugFrame)
namespace Linux {
DEF_CLASS_IID(IRunLoop)
DEF_CLASS_IID(ITimerHandler)
DEF_CLASS_IID(IEventHandler)
}  // namespace Linux
}  // namespace Steinberg

namespace qvn {

GenericVst3View::GenericVst3View(GenericVst3Processor* processor) : processor_(processor) {
    // Held until the destructor, so the processor outlives the view even if the host lets go of it
    // first.
    if (processor_) processor_->addRef();
}

GenericVst3View::~GenericVst3View() {
    Guarded("GenericVst3View::~GenericVst3View", [&] {
        // Must precede the release below, because stopping the timer also reports to the
        // processor's conversation.
        StopIdleTimer();
        if (editorOpen_ && Engine()) Engine()->dispatcher(Engine(), vst2::effEditClose, 0, 0, nullptr, 0.0f);
    });
    if (processor_) {
        // Done before the release, which may destroy the processor.
        processor_->ForgetView(this);
        processor_->release();
    }
}

vst2::AEffect* GenericVst3View::Engine() const { return processor_ ? processor_->Engine() : nullptr; }

tresult PLUGIN_API GenericVst3View::queryInterface(const TUID iid, void** obj) {
    QUERY_INTERFACE(iid, obj, IPlugView::iid, IPlugView)
    QUERY_INTERFACE(iid, obj, Linux::ITimerHandler::iid, Linux::ITimerHandler)
    return FObject::queryInterface(iid, obj);
}

tresult PLUGIN_API GenericVst3View::isPlatformTypeSupported(FIDString type) {
    if (!type) return kInvalidArgument;
    // On Linux the host's window is an X11 window id.
    if (std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0) return kResultTrue;
    std::fprintf(stderr, "QVN VST3 ERROR: Unsupported platform type %s\n", type);
    return kResultFalse;
}

tresult PLUGIN_API GenericVst3View::attached(void* parent, FIDString) {
    return Guarded<tresult>("GenericVst3View::attached", kInternalError, [&] {
        const GenericVst3Processor::HostTurn turn(processor_);
        if (!parent) return kInvalidArgument;
        vst2::AEffect* engine = Engine();
        if (!engine) return kResultFalse;
        engine->dispatcher(engine, vst2::effEditOpen, 0, 0, parent, 0.0f);
        // Set before StartIdleTimer, which does nothing while the editor is closed.
        editorOpen_ = true;
        if (processor_) processor_->LookForRunLoop();
        StartIdleTimer();
        return kResultOk;
    });
}

void GenericVst3View::StartIdleTimer() {
    // Whichever of attached and setFrame comes second gets past this test; a timer already running
    // is left alone.
    if (!frame_ || runLoop_ || !editorOpen_) return;
    Linux::IRunLoop* loop = nullptr;
    if (frame_->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&loop)) != kResultOk || !loop) return;
    if (loop->registerTimer(this, kIdleIntervalMs) != kResultOk) {
        loop->release();
        return;
    }
    // The reference queryInterface gave is kept here and released by StopIdleTimer; a loop that
    // refuses the timer is released at once.
    runLoop_ = loop;
    if (processor_) processor_->Conversation().ViewTicks(true);
}

void GenericVst3View::StopIdleTimer() {
    // Makes a repeated call harmless, as when the destructor follows removed.
    if (!runLoop_) return;
    runLoop_->unregisterTimer(this);
    runLoop_->release();
    runLoop_ = nullptr;
    if (processor_) processor_->Conversation().ViewTicks(false);
}

tresult PLUGIN_API GenericVst3View::removed() {
    return Guarded<tresult>("GenericVst3View::removed", kInternalError, [&] {
        const GenericVst3Processor::HostTurn turn(processor_);
        // The timer goes first, so no tick is due on an editor being closed.
        StopIdleTimer();
        if (vst2::AEffect* engine = Engine(); engine && editorOpen_)
            engine->dispatcher(engine, vst2::effEditClose, 0, 0, nullptr, 0.0f);
        editorOpen_ = false;
        return kResultOk;
    });
}

void PLUGIN_API GenericVst3View::onTimer() {
    Guarded("GenericVst3View::onTimer", [&] {
        // Comes before the turn because ticks name the thread on which turns count; the other way
        // round, the first tick would not have named it yet.
        if (processor_) processor_->Conversation().Ticked();
        const GenericVst3Processor::HostTurn turn(processor_);
        if (vst2::AEffect* engine = Engine(); engine && editorOpen_)
            engine->dispatcher(engine, vst2::effEditIdle, 0, 0, nullptr, 0.0f);
    });
}

tresult PLUGIN_API GenericVst3View::onKeyDown(char16 key, int16 keyCode, int16 modifiers) {
    return Guarded<tresult>("GenericVst3View::onKeyDown", kInternalError, [&] {
        const GenericVst3Processor::HostTurn turn(processor_);
        vst2::AEffect* engine = Engine();
        if (!engine) return kResultFalse;
        // Going through uint16 keeps high code units positive whatever the signedness of char16:
        // 0xF700 arrives as 63232, not -2304.
        const auto character = static_cast<vst2::VstInt32>(static_cast<uint16>(key));
        return engine->dispatcher(engine, vst2::effEditKeyDown, character, static_cast<vst2::VstIntPtr>(keyCode),
                                  nullptr, static_cast<float>(modifiers)) != 0
                   ? kResultTrue
                   : kResultFalse;
    });
}

tresult PLUGIN_API GenericVst3View::getSize(ViewRect* size) {
    return Guarded<tresult>("GenericVst3View::getSize", kInternalError, [&] {
        const GenericVst3Processor::HostTurn turn(processor_);
        if (!size) return kInvalidArgument;
        vst2::AEffect* engine = Engine();
        vst2::ERect* rect = nullptr;
        // The engine points rect at its own rectangle, which is copied and not freed here; if rect
        // stays null, no size is reported.
        if (engine) engine->dispatcher(engine, vst2::effEditGetRect, 0, 0, &rect, 0.0f);
        if (!rect) return kResultFalse;
        *size = ViewRect(rect->left, rect->top, rect->right, rect->bottom);
        return kResultOk;
    });
}

tresult PLUGIN_API GenericVst3View::onSize(ViewRect* newSize) {
    if (!newSize) return kInvalidArgument;
    // A size is accepted only while ResizeView is waiting in resizeView; one the host proposes by
    // itself is refused.
    if (!resizing_) return kResultFalse;
    resizeAccepted_ = true;
    return kResultOk;
}

tresult PLUGIN_API GenericVst3View::setFrame(IPlugFrame* frame) {
    return Guarded<tresult>("GenericVst3View::setFrame", kInternalError, [&] {
        const GenericVst3Processor::HostTurn turn(processor_);
        // The frame's run loop is used only while that frame is set.
        if (frame != frame_) StopIdleTimer();
        // No reference is taken on the frame. With null, the old timer is already stopped and
        // StartIdleTimer returns at once.
        frame_ = frame;
        if (processor_) processor_->LookForRunLoop();
        StartIdleTimer();
        return kResultOk;
    });
}

bool GenericVst3View::ResizeView(int width, int height) {
    if (!frame_) return false;
    resizing_ = true;
    ViewRect rect(0, 0, width, height);
    frame_->resizeView(this, &rect);
    // Success means that the host called onSize before resizeView returned; the result of
    // resizeView itself is not consulted. Both flags are then cleared, so one acceptance cannot
    // count for the next request.
    const bool accepted = resizeAccepted_;
    resizeAccepted_ = false;
    resizing_ = false;
    return accepted;
}

}  // namespace qvn
