// The standalone program: a JUCE application with one window whose content
// hosts the instrument (MainContentComponent).
#include <csignal>

#include <atomic>
#include <memory>

#include "standalone/main_content_component.h"

namespace {

// SIGINT and SIGTERM end the program as the close button does, so that the
// settings are written and the devices closed in order.
std::atomic<bool> g_quitRequested{false};
extern "C" void RequestQuit(int) { g_quitRequested = true; }

class AudioAppExampleApplication : public juce::JUCEApplication {
public:
    const juce::String getApplicationName() override {
        return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFileNameWithoutExtension();
    }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override {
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
            content_ = std::make_unique<MainContentComponent>();
            setContentNonOwned(content_.get(), true);
            content_->initialisePlugin();
            centreWithSize(getWidth(), getHeight());
            setVisible(true);
            content_->repaint();
        }
        ~MainWindow() override {
            clearContentComponent();
            content_ = nullptr;
        }
        void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }

    private:
        std::unique_ptr<MainContentComponent> content_;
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
    std::signal(SIGINT, RequestQuit);
    std::signal(SIGTERM, RequestQuit);
    juce::JUCEApplicationBase::createInstance = &CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
