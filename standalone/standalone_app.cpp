// The standalone program: a JUCE application with one window whose content
// hosts the instrument (MainContentComponent).
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "juce_gui/gui_root.h"
#include "standalone/main_content_component.h"
#include "standalone/window_event_pump.h"

namespace {

// SIGINT and SIGTERM end the program as the close button does, so that the
// settings are written and the devices closed in order. The window's message
// loop does that; should it not get to it (busy in a script that will not
// end, a device that does not answer), the program ends anyway a few seconds
// later, and at once on a second signal: it ends on request in every state,
// also while it is still starting.
std::atomic<bool> g_quitRequested{false};
std::atomic<int> g_signals{0};
std::atomic<int> g_lastSignal{0};
sem_t g_signalArrived;
constexpr int kOrderlyQuitSeconds = 5;

extern "C" void RequestQuit(int signal) {
    g_lastSignal = signal;
    if (g_signals.fetch_add(1) > 0) ::_exit(128 + signal);
    g_quitRequested = true;
    ::sem_post(&g_signalArrived);
}

void Say(const char* text) {
    const ssize_t written = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)written;
}

// Waits for the first signal, then gives the orderly quit its time.
void WatchQuit() {
    while (::sem_wait(&g_signalArrived) != 0) {
    }
    for (int tenth = 0; tenth < kOrderlyQuitSeconds * 10; ++tenth) ::usleep(100000);
    Say("velmora_xj3_standalone: the program did not end in order within 5 s of the request; it ends now\n");
    ::_exit(128 + g_lastSignal.load());
}

class AudioAppExampleApplication : public juce::JUCEApplication {
public:
    const juce::String getApplicationName() override {
        return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFileNameWithoutExtension();
    }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override {
        // The window is placed on a display: without one (no DISPLAY, as
        // over SSH, or one that cannot be reached) there is nothing to
        // open it on. (The toolkit would try ":0" for an unset DISPLAY.)
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr) {
            Say("velmora_xj3_standalone: no display to open its window on (DISPLAY is unset or cannot be "
                "reached); run it in a desktop session\n");
            setApplicationReturnValue(1);
            quit();
            return;
        }
        mainWindow_ = std::make_unique<MainWindow>(getApplicationName());
        signalWatch_ = std::make_unique<SignalWatch>();
    }

    void shutdown() override {
        signalWatch_ = nullptr;
        if (mainWindow_) mainWindow_->removeFromDesktop();
        mainWindow_ = nullptr;
    }

    void systemRequestedQuit() override {
        if (juce::MessageManager::getInstanceWithoutCreating()) {
            // An open setup panel runs modally: it closes first.
            juce::MessageManager::callAsync([] {
                if (auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating())
                    modal->cancelAllModalComponents();
            });
            juce::MessageManager::callAsync([] { juce::JUCEApplicationBase::quit(); });
        } else {
            quit();
        }
    }

    class MainWindow : public juce::DocumentWindow {
    public:
        explicit MainWindow(const juce::String& name)
            : DocumentWindow(name, juce::Colours::black,
                             juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true) {
            setUsingNativeTitleBar(true);
            // Destroyed by another client, the window ends the program as
            // its close button does: the sound and the settings are kept.
            // Watched from the start, before anyone can see it.
            gone_ = std::make_unique<qvn::WindowGoneWatch>(*this, [this] { closeButtonPressed(); });
            content_ = std::make_unique<MainContentComponent>();
            setContentNonOwned(content_.get(), true);
            content_->initialisePlugin();
            centreWithSize(getWidth(), getHeight());
            setVisible(true);
            content_->repaint();
        }
        ~MainWindow() override {
            gone_ = nullptr;
            clearContentComponent();
            content_ = nullptr;
        }
        void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }

    private:
        std::unique_ptr<MainContentComponent> content_;
        std::unique_ptr<qvn::WindowGoneWatch> gone_;
    };

private:
    class SignalWatch : public juce::Timer {
    public:
        SignalWatch() { startTimer(100); }
        void timerCallback() override {
            if (!g_quitRequested.exchange(false)) return;
            juce::JUCEApplication::getInstance()->systemRequestedQuit();
        }
    };

    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<SignalWatch> signalWatch_;
};

juce::JUCEApplicationBase* CreateApplication() { return new AudioAppExampleApplication(); }

}  // namespace

int main(int argc, char* argv[]) {
    ::sem_init(&g_signalArrived, 0, 0);
    std::thread(WatchQuit).detach();
    std::signal(SIGINT, RequestQuit);
    std::signal(SIGTERM, RequestQuit);
    // Before JUCE opens the display: on a display without a window manager
    // its window would otherwise declare no close protocol, and a close
    // request would go unheard.
    QvnGUISystemUser::MakeWindowManagerAtoms();
    juce::JUCEApplicationBase::createInstance = &CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
