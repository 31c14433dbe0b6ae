// Xlib stays in this file: its macros (KeyPress, None, Bool) collide with
// JUCE's names.
#include "gui_test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "juce_gui/gui_root.h"
#include "tests/support/xvfb.h"

namespace guitest {

namespace {

// Every editor test opens real windows: the program takes a display of its
// own before any test (and so before JUCE) starts.
class OwnDisplay : public testing::Environment {
public:
    void SetUp() override {
        if (!xj3test::EnsureDisplay()) std::fprintf(stderr, "ERROR editor tests: no X display and no Xvfb\n");
    }
};

[[maybe_unused]] testing::Environment* const kOwnDisplay = testing::AddGlobalTestEnvironment(new OwnDisplay);

}  // namespace

double DifferentShare(const juce::Image& a, const juce::Image& b, int tolerance) {
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight()) return 1.0;
    long different = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (!Near(a.getPixelAt(x, y), b.getPixelAt(x, y), tolerance)) ++different;
    return static_cast<double>(different) / (static_cast<double>(a.getWidth()) * a.getHeight());
}

std::string SavePng(const juce::Image& image, const std::string& name) {
    std::filesystem::create_directories(XJ3_TEST_OUTPUT_DIR);
    const std::string path = std::string(XJ3_TEST_OUTPUT_DIR) + "/" + name + ".png";
    juce::File file(path);
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (!out.openedOk() || !png.writeImageToStream(image, out)) ADD_FAILURE() << "could not write " << path;
    return path;
}

double ScreenVersusOwnDrawing(juce::Component& c, const std::string& name) {
    const juce::Image shot = GrabScreen(c.getScreenBounds());
    juce::Image own(juce::Image::RGB, c.getWidth(), c.getHeight(), true);
    {
        juce::Graphics g(own);
        c.paintEntireComponent(g, true);
    }
    SavePng(shot, name);
    SavePng(own, name + "_expected");
    return DifferentShare(shot, own, 6);
}

double SettledScreenVersusOwnDrawing(juce::Component& c, const std::string& name) {
    double share = 1.0;
    for (int i = 0; i < 75 && share >= 0.01; ++i) {
        Pump(20);
        share = ScreenVersusOwnDrawing(c, name);
    }
    return share;
}

void Pump(int milliseconds) {
    // The idle call does nothing unless an interface user holds JUCE: a test
    // that only starts JUCE would wait for events that never come.
    if (QvnGUISystemUser::Count() == 0) ADD_FAILURE() << "Pump: no QvnGUISystemUser holds JUCE, no event would run";
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        QvnGUIIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

namespace {

// What a host does: X errors are reported, not fatal. (Without a window
// manager, Xvfb lacks atoms such as WM_STATE that a toolkit may ask for.)
int ReportXError(Display*, XErrorEvent* e) {
    std::fprintf(stderr, "X error %d (request %d)\n", e->error_code, e->request_code);
    return 0;
}

}  // namespace

void InstallXErrorReporter() { XSetErrorHandler(ReportXError); }

struct TestWindow::Impl {
    Display* display = nullptr;
    Window window = 0;
    int width = 0, height = 0;
};

TestWindow::TestWindow(int width, int height) : impl_(std::make_unique<Impl>()) {
    XSetErrorHandler(ReportXError);
    impl_->display = XOpenDisplay(nullptr);
    if (!impl_->display) return;
    XInternAtom(impl_->display, "WM_STATE", False);
    impl_->width = width;
    impl_->height = height;
    const int screen = DefaultScreen(impl_->display);
    impl_->window = XCreateSimpleWindow(impl_->display, RootWindow(impl_->display, screen), 0, 0, width, height, 0,
                                        BlackPixel(impl_->display, screen), WhitePixel(impl_->display, screen));
    XMapWindow(impl_->display, impl_->window);
    XSync(impl_->display, False);
}

TestWindow::~TestWindow() {
    if (!impl_->display) return;
    XDestroyWindow(impl_->display, impl_->window);
    XCloseDisplay(impl_->display);
}

bool TestWindow::Valid() const { return impl_->display != nullptr; }

void* TestWindow::Handle() const { return reinterpret_cast<void*>(impl_->window); }

juce::Image TestWindow::Grab() {
    if (!impl_->display) return juce::Image(juce::Image::RGB, impl_->width, impl_->height, true);
    XSync(impl_->display, False);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(impl_->display, impl_->window, DefaultRootWindow(impl_->display), 0, 0, &x, &y, &child);
    return GrabScreen({x, y, impl_->width, impl_->height});
}

juce::Image GrabScreen(juce::Rectangle<int> area) {
    juce::Image image(juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    Display* display = XOpenDisplay(nullptr);
    if (!display) return image;
    XSync(display, False);
    // From the root window: what is on the screen, children included.
    XImage* shot = XGetImage(display, DefaultRootWindow(display), area.getX(), area.getY(),
                             static_cast<unsigned>(area.getWidth()), static_cast<unsigned>(area.getHeight()), AllPlanes,
                             ZPixmap);
    if (shot) {
        for (int j = 0; j < area.getHeight(); ++j)
            for (int i = 0; i < area.getWidth(); ++i) {
                const unsigned long p = XGetPixel(shot, i, j);
                image.setPixelAt(i, j, juce::Colour(static_cast<juce::uint8>((p >> 16) & 0xff),
                                                    static_cast<juce::uint8>((p >> 8) & 0xff),
                                                    static_cast<juce::uint8>(p & 0xff)));
            }
        XDestroyImage(shot);
    }
    XCloseDisplay(display);
    return image;
}

void TestWindow::MoveTo(int x, int y) {
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(impl_->display, impl_->window, DefaultRootWindow(impl_->display), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(impl_->display, -1, rx, ry, CurrentTime);
    XFlush(impl_->display);
}

void TestWindow::Button(int button, bool down) {
    XTestFakeButtonEvent(impl_->display, static_cast<unsigned>(button), down ? True : False, CurrentTime);
    XFlush(impl_->display);
}

void TestWindow::Wheel(bool up) {
    Button(up ? 4 : 5, true);
    Button(up ? 4 : 5, false);
}

}  // namespace guitest
