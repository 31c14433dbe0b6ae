#pragma once
// qvn::GenericVst3View: the VST 3 editor view. It parents the engine's own
// editor (effEditOpen with the host's X11 window) into the host's window,
// sizes itself from the engine's rectangle (effEditGetRect) and passes the
// engine's resize requests to the host's frame. While attached it ticks the
// engine's editor (effEditIdle) from the host's run loop, the only loop a
// Linux VST 3 host guarantees on its interface thread. The tick and the
// view's calls that reach the engine are turns of the host's
// (GenericVst3Processor::HostTurn): the editor's edits go to the host from
// inside them, and what waits for the host goes out.
#include <base/source/fobject.h>
#include <pluginterfaces/gui/iplugview.h>

#include "platform/vst2/aeffect.h"
#include "wrappers/vst3/vst3_fobject.h"

namespace qvn {

class GenericVst3Processor;

class GenericVst3View : public Steinberg::FObject,
                        public Steinberg::IPlugView,
                        public Steinberg::Linux::ITimerHandler {
public:
    static constexpr Steinberg::Linux::TimerInterval kIdleIntervalMs = 20;

    explicit GenericVst3View(GenericVst3Processor* processor);
    ~GenericVst3View() override;

    QVN_FOBJECT_METHODS("QVNGenericVst3View")
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;

    // ---- IPlugView -------------------------------------------------------------------
    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed() override;
    Steinberg::tresult PLUGIN_API onWheel(float) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode,
                                            Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16, Steinberg::int16, Steinberg::int16) override {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect* size) override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
    Steinberg::tresult PLUGIN_API canResize() override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect*) override { return Steinberg::kResultFalse; }

    // ---- Linux::ITimerHandler --------------------------------------------------------
    void PLUGIN_API onTimer() override;

    // The engine asks for a new size: true when the host's frame took it.
    bool ResizeView(int width, int height);

private:
    vst2::AEffect* Engine() const;
    void StartIdleTimer();
    void StopIdleTimer();

    // A reference is held: a view the host keeps after releasing the plug-in
    // must not reach a freed processor; after terminate it finds no engine.
    GenericVst3Processor* processor_;
    Steinberg::IPlugFrame* frame_ = nullptr;
    Steinberg::Linux::IRunLoop* runLoop_ = nullptr;
    bool resizing_ = false;
    bool resizeAccepted_ = false;
    bool editorOpen_ = false;
};

}  // namespace qvn
