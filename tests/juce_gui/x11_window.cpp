// Xlib stays in this file: its macros (KeyPress, None, Bool) collide with
// JUCE's names.
#include "gui_test_support.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <typeinfo>

#include "juce_gui/gui_root.h"
#include "tests/support/xvfb.h"

namespace guitest {

namespace {

// Every editor test opens real windows: the program takes a display of its
// own before any test (and so before JUCE) starts.
class OwnDisplay : public testing::Environment {
public:
    // A missing display is only printed, not made a failure, so the run goes on and each helper
    // below meets it itself where XOpenDisplay returns null.
    void SetUp() override {
        if (!xj3test::EnsureDisplay()) std::fprintf(stderr, "ERROR editor tests: no X display and no Xvfb\n");
    }
};

// The pointer exists for its initialiser: registration happens during static initialisation,
// before main can start the tests. GoogleTest owns the object and deletes it, so it must not be
// deleted here.
[[maybe_unused]] testing::Environment* const kOwnDisplay = testing::AddGlobalTestEnvironment(new OwnDisplay);

}  // namespace

// Gives the share of differing pixels from 0 to 1. Pictures of unequal size count as wholly
// different, so a cut or not yet resized window can't pass as a match.
double DifferentShare(const juce::Image& a, const juce::Image& b, int tolerance) {
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight()) return 1.0;
    long different = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (!Near(a.getPixelAt(x, y), b.getPixelAt(x, y), tolerance)) ++different;
    // The width is widened before the multiplication, so the product is formed in double. 10
    // differing pixels in a 40 by 25 picture give 10 / 1000 = 0.01, which a limit of 0.01 rejects,
    // as the callers here compare with "less than". Two pictures without pixels give 0 / 0, a NaN,
    // which is below no limit.
    return static_cast<double>(different) / (static_cast<double>(a.getWidth()) * a.getHeight());
}

// Returns the path even when writing failed: the failure is recorded as a non-fatal one and the
// test goes on.
std::string SavePng(const juce::Image& image, const std::string& name) {
    std::filesystem::create_directories(XJ3_TEST_OUTPUT_DIR);
    const std::string path = std::string(XJ3_TEST_OUTPUT_DIR) + "/" + name + ".png";
    juce::File file(path);
    // JUCE's FileOutputStream appends to an existing file, so without the delete a picture of an
    // earlier run would stay in front of the new bytes.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (!out.openedOk() || !png.writeImageToStream(image, out)) ADD_FAILURE() << "could not write " << path;
    return path;
}

namespace {

// Lets the component paint itself and its children into a picture, without the screen. The picture
// starts out black, so whatever the component leaves unpainted compares as black; `true` ignores
// the component's own alpha.
juce::Image OwnDrawing(juce::Component& c) {
    juce::Image own(juce::Image::RGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g(own);
    c.paintEntireComponent(g, true);
    return own;
}

// The shared wait, with `step` run between two looks; JUCE's message loop
// when there is none.
testing::AssertionResult WaitWith(const std::string& what, const std::function<bool()>& condition,
                                  const std::function<void()>& step) {
    return step ? xj3test::WaitUntil(what, condition, step) : WaitForEvents(what, condition);
}

// Takes both pictures anew at each look and keeps the latest pair, so that the saved files and the
// failure text describe the look that decided the result.
testing::AssertionResult WaitUntilMatch(const std::string& what, const std::string& name,
                                        const std::function<juce::Image()>& grab,
                                        const std::function<juce::Image()>& expected, int tolerance, double limit,
                                        juce::Image* shot, const std::function<void()>& step = {}) {
    juce::Image last, wanted;
    double share = 1.0;
    testing::AssertionResult shown = WaitWith(
        what,
        [&] {
            last = grab();
            wanted = expected();
            share = DifferentShare(last, wanted, tolerance);
            return share < limit;
        },
        step);
    // Both pictures are written on success too, the wanted one beside the seen one under the same
    // name.
    SavePng(last, name);
    SavePng(wanted, name + "_expected");
    if (shot) *shot = last;
    // Adds to the wait's own message. A share of 0.034 against a limit of 0.01 reads "3.4 % of the
    // pixels differ, limit 1 %".
    if (!shown) shown << " (" << share * 100.0 << " % of the pixels differ, limit " << limit * 100.0 << " %)";
    return shown;
}

}  // namespace

// One look without waiting, leaving the judgement of the share to the caller. GrabScreen cuts at
// the screen's edge, so a component that lies partly outside gives pictures of unequal size and
// thus 1.0.
double ScreenVersusOwnDrawing(juce::Component& c, const std::string& name) {
    const juce::Image shot = GrabScreen(c.getScreenBounds());
    const juce::Image own = OwnDrawing(c);
    SavePng(shot, name);
    SavePng(own, name + "_expected");
    return DifferentShare(shot, own, 6);
}

// Asks the display rather than JUCE, whose visible flag tells only what was requested. The query
// uses a connection of its own and leaves the toolkit's alone.
testing::AssertionResult WaitUntilMapped(juce::Component& c) {
    return WaitForEvents("the window of " + c.getName().toStdString() + " (a " + typeid(c).name() + ") is mapped", [&] {
        juce::ComponentPeer* peer = c.getPeer();
        if (!peer || !peer->getNativeHandle()) return false;
        Display* display = XOpenDisplay(nullptr);
        if (!display) return false;
        XWindowAttributes attributes{};
        // The attributes are filled only when the call succeeds, so the state is read after that
        // check. IsViewable means the window and all its ancestors are mapped, which a mapped
        // child of a hidden parent is not.
        const bool viewable =
            XGetWindowAttributes(display, reinterpret_cast<Window>(peer->getNativeHandle()), &attributes) &&
            attributes.map_state == IsViewable;
        // Closed at each look: the wait may look many times, and a display serves a limited number
        // of clients.
        XCloseDisplay(display);
        return viewable;
    });
}

// Moves the top-level window one pixel to the right and back, each time waiting until JUCE reports
// the new place. It needs a window with a peer, and a successful call leaves the window where it
// was.
testing::AssertionResult DeliverWindowSystemEvents(juce::Component& c) {
    juce::Component& top = *c.getTopLevelComponent();
    juce::ComponentPeer* peer = top.getPeer();
    if (!peer) return testing::AssertionFailure() << "no window to deliver events to";
    Display* display = XOpenDisplay(nullptr);
    if (!display) return testing::AssertionFailure() << "no display";
    const Window window = reinterpret_cast<Window>(peer->getNativeHandle());
    XWindowAttributes attributes{};
    // XMoveWindow takes coordinates relative to the parent, while JUCE reports the place on the
    // screen. The two may differ under a window manager's frame, so each is kept apart and only
    // the shift dx is shared.
    XGetWindowAttributes(display, window, &attributes);
    const juce::Point<int> at = top.getScreenPosition();
    // The display sends a client its events in order: once the toolkit has
    // seen the window move (and move back), it has handled every event sent
    // before.
    testing::AssertionResult delivered = testing::AssertionSuccess();
    // The step to 1 comes first because the position must change for the wait to prove anything: a
    // wait for the present place would succeed at once.
    for (const int dx : {1, 0}) {
        XMoveWindow(display, window, attributes.x + dx, attributes.y);
        // Makes sure the display has carried out the move before the wait starts; otherwise the
        // request could still sit in this connection's buffer.
        XSync(display, False);
        delivered = WaitForEvents("the toolkit handles the window system's events so far",
                                  [&] { return top.getScreenPosition() == at.translated(dx, 0); });
        if (!delivered) break;
    }
    XCloseDisplay(display);
    return delivered;
}

// Works in four stages: the window is mapped, the component has JUCE's focus, the events caused by
// that are handled, and the display's input focus is on the window. The mapping comes first
// because X gives the input focus only to a viewable window.
testing::AssertionResult GiveKeyboardFocus(juce::Component& c) {
    juce::Component& top = *c.getTopLevelComponent();
    if (testing::AssertionResult mapped = WaitUntilMapped(top); !mapped) return mapped;
    const std::string what = "the keyboard focus reaches " + std::string(typeid(c).name());
    const auto take = [&] {
        return WaitForEvents(what, [&] {
            // `false` leaves children out: the component itself must hold the focus.
            if (c.hasKeyboardFocus(false)) return true;
            c.grabKeyboardFocus();  // asked again while the display has not given its focus
            return false;
        });
    };
    if (testing::AssertionResult taken = take(); !taken) return taken;
    // Taking the focus gave the window the display's input focus; the
    // display reports that as an event, on which the toolkit hands the focus
    // to the window's own component. That event is let through before the
    // test goes on, and the focus taken again where it moved.
    if (testing::AssertionResult delivered = DeliverWindowSystemEvents(top); !delivered) return delivered;
    if (testing::AssertionResult taken = take(); !taken) return taken;
    // Keys pressed as the keyboard does go where the display's input focus
    // is, which a loaded display may not yet have moved there.
    juce::ComponentPeer* peer = top.getPeer();
    // The peer is fetched after the waits, since they run the message loop, in which a window can
    // go away or be made anew.
    if (peer == nullptr) return testing::AssertionFailure() << "the window has no peer";
    const auto window = reinterpret_cast<::Window>(peer->getNativeHandle());
    // JUCE's own view of the focus isn't enough here, as simulated keys are sent to whatever
    // window the display holds as focused. While another one is, the peer asks again at each look.
    return WaitForEvents("the display's input focus reaches the window", [&] {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return false;
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        XCloseDisplay(display);
        if (focus == window) return true;
        peer->grabFocus();
        return false;
    });
}

// A single look with the tolerance and limit of WaitUntilShown, for callers that do their own
// waiting; it saves no pictures.
bool ShownOnScreen(juce::Component& c) {
    return DifferentShare(GrabScreen(c.getScreenBounds()), OwnDrawing(c), 6) < 0.01;
}

// The expected picture is fixed and only the grab is repeated. `name` serves both the message and
// the file name, so it must be usable as one.
testing::AssertionResult WaitUntilScreenMatches(const std::string& name, const std::function<juce::Image()>& grab,
                                                const juce::Image& expected, int tolerance, double limit,
                                                juce::Image* shot) {
    return WaitUntilMatch("the screen shows " + name, name, grab, [&] { return expected; }, tolerance, limit, shot);
}

// Compares with the picture stored in the source tree, or writes that picture when updating. The
// update path checks nothing but that the screen is still, so its result has to be looked at by a
// person.
testing::AssertionResult LooksLikeReference(const std::string& name, const std::function<juce::Image()>& grab,
                                            const std::function<void()>& step) {
    const std::filesystem::path path =
        std::filesystem::path(XJ3_SOURCE_DIR) / "tests" / "juce_gui" / "reference" / (name + ".png");
    // Only the presence of the variable counts: XJ3_UPDATE_REFERENCES=0 updates the references as
    // well.
    if (std::getenv("XJ3_UPDATE_REFERENCES")) {
        // Written once the screen holds still: the same picture at five
        // looks in a row, the step (repaints) run between them.
        juce::Image last = grab();
        int alike = 0;
        const testing::AssertionResult still = WaitWith(
            "the screen holds still for " + name,
            [&] {
                const juce::Image now = grab();
                // Counts equal neighbours, not pictures, and starts again at any difference. For
                // the pictures A B B B B B the count runs 0, 1, 2, 3, 4 and the wait ends: four
                // equal pairs are five equal pictures.
                alike = DifferentShare(now, last, 0) == 0.0 ? alike + 1 : 0;
                last = now;
                return alike >= 4;
            },
            step);
        if (!still) return still;
        std::filesystem::create_directories(path.parent_path());
        juce::File file(path.string());
        // Removed first because the stream would append, as in SavePng.
        file.deleteFile();
        juce::FileOutputStream out(file);
        if (!out.openedOk() || !juce::PNGImageFormat().writeImageToStream(last, out))
            return testing::AssertionFailure() << "could not write " << path;
        return testing::AssertionSuccess();
    }
    // A file that is missing or can't be decoded gives an invalid image, which fails the test
    // rather than skipping it.
    const juce::Image reference = juce::ImageFileFormat::loadFrom(juce::File(path.string()));
    if (!reference.isValid())
        return testing::AssertionFailure() << "no reference image " << path
                                           << " (run with XJ3_UPDATE_REFERENCES=1, look at it, commit it)";
    // A PNG may load with an alpha channel; the screen grabs are RGB, so the reference is brought
    // to the same form before the comparison.
    const juce::Image expected = reference.convertedToFormat(juce::Image::RGB);
    // The tolerance of 24 is wider than the 6 used against a component's own drawing. With the
    // limit of 0.01, a picture of 800 by 600 has 480000 pixels, of which fewer than 4800 may lie
    // beyond it.
    return WaitUntilMatch("the screen shows " + name + " as its reference image does", name, grab,
                          [&] { return expected; }, 24, 0.01, nullptr, step);
}

// The bounds are also read again at each look, so a window that is still being moved or resized is
// followed.
testing::AssertionResult WaitUntilShown(juce::Component& c, const std::string& name) {
    // The own drawing is taken again at every look: a repaint may be on its way.
    return WaitUntilMatch(name + " is on the screen as it draws itself", name,
                          [&] { return GrabScreen(c.getScreenBounds()); }, [&] { return OwnDrawing(c); }, 6, 0.01,
                          nullptr);
}

// Watches one pixel, supplied by the caller, until it is near the title bar's colour. `step` is
// handed on as it is: unlike in WaitWith, an empty one doesn't switch to JUCE's message loop.
testing::AssertionResult WaitUntilEditorPainted(const std::function<juce::Colour()>& titleBarPixel,
                                                const std::function<void()>& step) {
    juce::Colour seen;
    testing::AssertionResult painted = xj3test::WaitUntil(
        "the editor paints its title bar",
        [&] {
            // Kept outside the lambda so that a failure can tell which colour was there at the
            // last look.
            seen = titleBarPixel();
            return Near(seen, kEditorTitleBar, 12);
        },
        step);
    if (!painted) painted << " (the title bar shows " << Describe(seen) << ")";
    return painted;
}

// `at` counts from the window's top left corner, as Grab returns the window's picture and not the
// whole screen.
testing::AssertionResult WaitUntilEditorPainted(TestWindow& window, const std::function<void()>& step,
                                                juce::Point<int> at) {
    return WaitUntilEditorPainted([&] { return window.Grab().getPixelAt(at.x, at.y); }, step);
}

namespace {

// What a host does: X errors are reported, not fatal. (Without a window
// manager, Xvfb lacks atoms such as WM_STATE that a toolkit may ask for.)
int ReportXError(Display*, XErrorEvent* e) {
    // An X error handler must not send requests to the display, so it prints the bare numbers
    // instead of asking for their text. Xlib ignores the returned value.
    std::fprintf(stderr, "X error %d (request %d)\n", e->error_code, e->request_code);
    return 0;
}

}  // namespace

// The handler is one for the whole process and the last one set wins. A toolkit that installs its
// own later replaces this one, after which this has to be called again.
void InstallXErrorReporter() { XSetErrorHandler(ReportXError); }

// A null display marks a window that couldn't be made; the other fields then keep their zeros.
struct TestWindow::Impl {
    Display* display = nullptr;
    Window window = 0;
    int width = 0, height = 0;
};

// Doesn't fail without a display: the object is left empty, and the caller has to ask Valid()
// before using it.
TestWindow::TestWindow(int width, int height) : impl_(std::make_unique<Impl>()) {
    XSetErrorHandler(ReportXError);
    impl_->display = XOpenDisplay(nullptr);
    if (!impl_->display) return;
    // Asking with False creates the atom where it doesn't exist, so a toolkit that looks for it
    // later finds it even without a window manager.
    XInternAtom(impl_->display, "WM_STATE", False);
    impl_->width = width;
    impl_->height = height;
    const int screen = DefaultScreen(impl_->display);
    impl_->window = XCreateSimpleWindow(impl_->display, RootWindow(impl_->display, screen), 0, 0, width, height, 0,
                                        BlackPixel(impl_->display, screen), WhitePixel(impl_->display, screen));
    XMapWindow(impl_->display, impl_->window);
    // The window must exist on the display before its handle goes to code with another connection,
    // which could otherwise name a window the display doesn't know yet.
    XSync(impl_->display, False);
}

// Destroying a window destroys its subwindows too, so anything embedded in it should be closed
// first.
TestWindow::~TestWindow() {
    if (!impl_->display) return;
    XDestroyWindow(impl_->display, impl_->window);
    XCloseDisplay(impl_->display);
}

bool TestWindow::Valid() const { return impl_->display != nullptr; }

// The value is the window's X number in the form of a pointer; it must not be dereferenced.
void* TestWindow::Handle() const { return reinterpret_cast<void*>(impl_->window); }

// Reads the window's area from the screen, so a window lying over it shows in the picture.
juce::Image TestWindow::Grab() {
    if (!impl_->display) return juce::Image(juce::Image::RGB, impl_->width, impl_->height, true);
    XSync(impl_->display, False);
    int x = 0, y = 0;
    Window child = 0;
    // Turns the window's own corner into screen coordinates: the window was created at 0, 0, but a
    // window manager may have put it elsewhere.
    XTranslateCoordinates(impl_->display, impl_->window, DefaultRootWindow(impl_->display), 0, 0, &x, &y, &child);
    return GrabScreen({x, y, impl_->width, impl_->height});
}

// The picture can be smaller than the area asked for, and it starts at the visible part. An area
// from x = -10 with width 100 gives 90 columns, the first of them being screen column 0. Without a
// display the picture is black and has the full size.
juce::Image GrabScreen(juce::Rectangle<int> area) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return juce::Image(juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    // What lies on the screen: a window larger than the screen is cut.
    const int screen = DefaultScreen(display);
    // XGetImage refuses an area that reaches beyond the root window, so the cut is needed and not
    // just tidy.
    area = area.getIntersection({0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)});
    juce::Image image(juce::Image::RGB, std::max(1, area.getWidth()), std::max(1, area.getHeight()), true);
    // Nothing visible gives a black picture of one pixel, since the sizes above are raised to at
    // least 1.
    if (area.isEmpty()) {
        XCloseDisplay(display);
        return image;
    }
    XSync(display, False);
    // From the root window: what is on the screen, children included.
    XImage* shot = XGetImage(display, DefaultRootWindow(display), area.getX(), area.getY(),
                             static_cast<unsigned>(area.getWidth()), static_cast<unsigned>(area.getHeight()), AllPlanes,
                             ZPixmap);
    // A failed grab leaves the picture black.
    if (shot) {
        for (int j = 0; j < area.getHeight(); ++j)
            for (int i = 0; i < area.getWidth(); ++i) {
                // The shifts fit a display with 8 bits per colour and red on top: 0x336699 gives
                // red 0x33, green 0x66 and blue 0x99.
                const unsigned long p = XGetPixel(shot, i, j);
                image.setPixelAt(i, j, juce::Colour(static_cast<juce::uint8>((p >> 16) & 0xff),
                                                    static_cast<juce::uint8>((p >> 8) & 0xff),
                                                    static_cast<juce::uint8>(p & 0xff)));
            }
        // Frees the pixel data together with the structure.
        XDestroyImage(shot);
    }
    XCloseDisplay(display);
    return image;
}

namespace {

// Runs `use` on a connection of its own to the display, synced before it closes.
template <typename Use>
void OnDisplay(Use&& use) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    // A `return` inside `use` leaves only the lambda, so the connection is still synced and
    // closed. Without a display `use` doesn't run, and callers keep the values they started with.
    use(display);
    XSync(display, False);
    XCloseDisplay(display);
}

}  // namespace

// Gives (-1, -1) when there is no display.
juce::Point<int> PointerOnScreen() {
    juce::Point<int> at(-1, -1);
    OnDisplay([&](Display* display) {
        Window root = 0, child = 0;
        int wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &at.x, &at.y, &wx, &wy, &mask);
    });
    return at;
}

// The event is made by the display itself and reaches programs as a real mouse's would. -1 means
// the screen the pointer is on. The call doesn't wait for the receiver; PointAt does.
void MovePointer(juce::Point<int> screen) {
    OnDisplay([&](Display* display) { XTestFakeMotionEvent(display, -1, screen.x, screen.y, CurrentTime); });
}

// Succeeds when JUCE itself finds the target, or a child of it, under the mouse. A window lying
// over it keeps the condition false until the wait gives up.
testing::AssertionResult PointAt(juce::Component& target) {
    int wiggle = 0;
    return WaitForEvents("the pointer reaches " + std::string(typeid(target).name()) + " (nothing covers it)", [&] {
        juce::Component* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
        if (under == &target || target.isParentOf(under)) return true;
        // The offset alternates 0, 1, 0, 1: moving the pointer to where it already is would cause
        // no new event, and JUCE would have nothing to react to.
        MovePointer(target.getScreenBounds().getCentre() + juce::Point<int>(wiggle++ % 2, 0));
        return false;
    });
}

// Presses or releases the left button wherever the pointer is. The state belongs to the display,
// so the button stays down after this connection closes, until a matching release.
void PressPointer(bool down) {
    OnDisplay([&](Display* display) { XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime); });
}

void PressEscape() {
    OnDisplay([](Display* display) {
        // XTest takes key codes, which depend on the keyboard layout in use, so the key is looked
        // up each time.
        const KeyCode key = XKeysymToKeycode(display, XK_Escape);
        XTestFakeKeyEvent(display, key, True, CurrentTime);
        XTestFakeKeyEvent(display, key, False, CurrentTime);
    });
}

// `keysym` names the key without Shift. Shift goes down before the key and up after it, so that
// both the press and the release of the key happen under it.
void PressKey(unsigned long keysym, bool shift) {
    OnDisplay([&](Display* display) {
        const KeyCode shiftKey = XKeysymToKeycode(display, XK_Shift_L);
        const KeyCode key = XKeysymToKeycode(display, static_cast<KeySym>(keysym));
        if (shift) XTestFakeKeyEvent(display, shiftKey, True, CurrentTime);
        XTestFakeKeyEvent(display, key, True, CurrentTime);
        XTestFakeKeyEvent(display, key, False, CurrentTime);
        if (shift) XTestFakeKeyEvent(display, shiftKey, False, CurrentTime);
    });
}

// Meant for letters, digits and the signs listed below. "Ab" becomes Shift with the a key, then
// the b key alone.
void TypeText(const std::string& text) {
    for (const char c : text) {
        const bool upper = c >= 'A' && c <= 'Z';
        // Keysyms of Latin-1 characters equal their codes, so digits and small letters need no
        // table. The cast keeps a char above 127 from becoming a huge number through its sign.
        unsigned long keysym = static_cast<unsigned char>(c);
        if (c == ' ') keysym = XK_space;
        else if (c == '-') keysym = XK_minus;
        else if (c == '.') keysym = XK_period;
        else if (c == '/') keysym = XK_slash;
        else if (c == '\n') keysym = XK_Return;
        else if (upper) keysym = static_cast<unsigned long>(c - 'A' + 'a');
        PressKey(keysym, upper);
    }
}

// Lists the root window's children from the bottom of the stack to the top. Under a window manager
// that frames windows these are the frames, with the frames' sizes.
std::vector<juce::Rectangle<int>> MappedTopLevelWindows() {
    std::vector<juce::Rectangle<int>> found;
    OnDisplay([&](Display* display) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes a{};
            // A window may vanish between the list and this query; the call then fails and the
            // window is left out.
            if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable)
                found.push_back({a.x, a.y, a.width, a.height});
        }
        if (children) XFree(children);
    });
    return found;
}

// Looks only at the top left corner of the focused window, which may be a child deep inside
// another program's window.
bool InputFocusWithin(juce::Rectangle<int> area) {
    bool inside = false;
    OnDisplay([&](Display* display) {
        ::Window focus = 0, child = 0;
        int revert = 0, x = 0, y = 0;
        XGetInputFocus(display, &focus, &revert);
        // These two values mean "no window" and "the window under the pointer"; neither can be
        // translated to a place.
        if (focus == None || focus == PointerRoot) return;
        if (!XTranslateCoordinates(display, focus, DefaultRootWindow(display), 0, 0, &x, &y, &child)) return;
        inside = area.contains(x, y);
    });
    return inside;
}

// The size must fit exactly. Of several equal windows the lowest in the stack is returned, and an
// empty rectangle means none was found.
juce::Rectangle<int> TopLevelWindowSized(int width, int height) {
    for (const auto& w : MappedTopLevelWindows())
        if (w.getWidth() == width && w.getHeight() == height) return w;
    return {};
}

void DragPointer(juce::Point<int> from, juce::Point<int> to) {
    MovePointer(from);
    PressPointer(true);
    // The way is covered in five moves because a drag is recognised by motion while the button is
    // down. Multiplying before dividing makes the last move land exactly on `to`: a distance of 7
    // gives 1, 2, 4, 5, 7.
    for (int step = 1; step <= 5; ++step) MovePointer(from + (to - from) * step / 5);
    PressPointer(false);
}

// ---- a window of another program that takes dropped files ----------------

struct DropTarget::Impl {
    Display* display = nullptr;
    Window window = 0;
    Atom aware, enter, position, status, drop, finished, selection, copy, uriList, property;
    // The window that drags, learned from its messages; the replies go there.
    Window source = 0;
};

// Puts up a plain window that announces itself as a drop target of the Xdnd protocol. What arrives
// is handled only when Serve is called.
DropTarget::DropTarget(juce::Rectangle<int> area) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.display = XOpenDisplay(nullptr);
    if (!d.display) return;
    auto atom = [&](const char* name) { return XInternAtom(d.display, name, False); };
    d.aware = atom("XdndAware");
    d.enter = atom("XdndEnter");
    d.position = atom("XdndPosition");
    d.status = atom("XdndStatus");
    d.drop = atom("XdndDrop");
    d.finished = atom("XdndFinished");
    d.selection = atom("XdndSelection");
    d.copy = atom("XdndActionCopy");
    d.uriList = atom("text/uri-list");
    d.property = atom("XJ3_TEST_DROP");
    const int screen = DefaultScreen(d.display);
    d.window = XCreateSimpleWindow(d.display, RootWindow(d.display, screen), area.getX(), area.getY(),
                                   static_cast<unsigned>(area.getWidth()), static_cast<unsigned>(area.getHeight()), 0,
                                   BlackPixel(d.display, screen), WhitePixel(d.display, screen));
    // The property's value is the protocol version spoken. Xlib reads format 32 data as an array
    // of long, and an Atom has that width; a 32-bit int would be read wrongly on a 64-bit system.
    const Atom version = 5;
    XChangeProperty(d.display, d.window, d.aware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    // The client messages and the selection's answer reach the window's creator without being
    // selected for.
    XSelectInput(d.display, d.window, PropertyChangeMask);
    XMapWindow(d.display, d.window);
    XSync(d.display, False);
}

DropTarget::~DropTarget() {
    if (!impl_->display) return;
    XDestroyWindow(impl_->display, impl_->window);
    XCloseDisplay(impl_->display);
}

// Handles what has arrived so far and returns, so it has to be called again while the source runs.
// A drop takes several rounds: enter, position, drop, then the request for the data and the
// source's answer to it. True means data has arrived.
bool DropTarget::Serve() {
    Impl& d = *impl_;
    if (!d.display) return false;
    // Atom 0 is no atom and asking for its name would raise an X error, so it gives an empty text.
    auto name = [&](Atom a) {
        char* text = a ? XGetAtomName(d.display, a) : nullptr;
        const std::string result = text ? text : "";
        if (text) XFree(text);
        return result;
    };
    auto reply = [&](Atom type, long l1, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = d.source;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(d.window);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[4] = l4;
        // The status message carries the action in slot 4, the finished message in slot 2.
        if (type == d.finished) e.xclient.data.l[2] = l4;
        XSendEvent(d.display, d.source, False, NoEventMask, &e);
    };
    // XNextEvent would block on an empty queue, so it is called only while something is waiting.
    while (XPending(d.display)) {
        XEvent e;
        XNextEvent(d.display, &e);
        // A source that refuses to convert the data answers with no property; such an event falls
        // through and is skipped below.
        if (e.type == SelectionNotify && e.xselection.property == d.property) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, left = 0;
            unsigned char* bytes = nullptr;
            XGetWindowProperty(d.display, d.window, d.property, 0, 65536, True, AnyPropertyType, &type, &format,
                               &count, &left, &bytes);
            if (bytes) {
                // The length is given because the data needn't end at the first zero byte. For
                // data in 8-bit units the item count is the byte count.
                dropped = std::string(reinterpret_cast<const char*>(bytes), count);
                XFree(bytes);
            }
            // Sent after the data has been read, since the source may give the data up once it
            // hears this.
            reply(d.finished, 1, static_cast<long>(d.copy));
            continue;
        }
        if (e.type != ClientMessage) continue;
        const long* l = e.xclient.data.l;
        if (e.xclient.message_type == d.enter) {
            d.source = static_cast<Window>(l[0]);
            // A new drag starts a new list. The message itself has room for three types, with
            // empty slots set to 0.
            types.clear();
            for (int i = 2; i < 5; ++i)
                if (l[i]) types.push_back(name(static_cast<Atom>(l[i])));
        } else if (e.xclient.message_type == d.position) {
            d.source = static_cast<Window>(l[0]);
            action = name(static_cast<Atom>(l[4]));
            ++positions;
            reply(d.status, 1 | 2, static_cast<long>(d.copy));  // accepted; more positions wanted
        } else if (e.xclient.message_type == d.drop) {
            // Only asks for the data; it comes as a SelectionNotify, often in a later call. The
            // time is the one the drop message carries, which lets the source tell which drag is
            // meant.
            XConvertSelection(d.display, d.selection, d.uriList, d.property, d.window, static_cast<Time>(l[2]));
        }
    }
    XSync(d.display, False);
    return !dropped.empty();
}

// Takes coordinates within the window, while XTest wants those of the screen. Like the other input
// methods it needs a valid window, as the display isn't checked.
void TestWindow::MoveTo(int x, int y) {
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(impl_->display, impl_->window, DefaultRootWindow(impl_->display), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(impl_->display, -1, rx, ry, CurrentTime);
    // Sends the event off without waiting for it to be handled.
    XFlush(impl_->display);
}

void TestWindow::Button(int button, bool down) {
    XTestFakeButtonEvent(impl_->display, static_cast<unsigned>(button), down ? True : False, CurrentTime);
    XFlush(impl_->display);
}

// Hiding this window also takes embedded windows off the screen, though they stay mapped
// themselves.
void TestWindow::SetShown(bool shown) {
    if (shown) XMapWindow(impl_->display, impl_->window);
    else XUnmapWindow(impl_->display, impl_->window);
    XSync(impl_->display, False);
}

// X reports the wheel as buttons, 4 for up and 5 for down; a press and a release make one notch.
void TestWindow::Wheel(bool up) {
    Button(up ? 4 : 5, true);
    Button(up ? 4 : 5, false);
}

}  // namespace guitest
