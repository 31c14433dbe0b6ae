// The drawing-operation list, drawn by a real Lua component onto an image:
// shapes, gradients, dashed lines, images, text and clipping, and what a bad
// list does (a message, never a crash).
#include "gui_test_support.h"

using namespace guitest;

namespace {

// kBlack doubles as the expected colour of every sampled pixel that a list should leave unpainted.
const juce::Colour kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kWhite(255, 255, 255),
    kBlack(0, 0, 0);

struct Sample {
    int x, y;
    juce::Colour colour;
};

// Each test gets a fresh Lua state and component. A list becomes the body of callbacks.onPaint,
// Snapshot paints the component, and the picture is compared with a few chosen pixels.
class GcOperations : public testing::Test {
protected:
    void SetUp() override {
        // The component works on the fixture's Lua state and shares its lock, so it must not
        // outlive lua. Samples use the same coordinates as the lists, with no scaling in between.
        component = std::make_unique<qvn::LuaComponent>(nullptr, nullptr, nullptr, 100, 100, 1.0f, lua.L, false,
                                                        lua.lock);
    }
    void TearDown() override { component.reset(); }

    // Paints the list (a Lua table constructor) and answers the picture.
    juce::Image Draw(const std::string& list) {
        // The list is spliced in as source text and evaluated during painting, so globals it
        // names, such as img or f, must be set before Draw is called. EXPECT is used because
        // ASSERT needs a function returning void.
        EXPECT_EQ(lua.Run("callbacks = callbacks or {} callbacks.onPaint = function() return " + list + " end"), "");
        return Snapshot(*component);
    }
    void Expect(const juce::Image& image, const std::vector<Sample>& samples, const std::string& what) {
        for (const Sample& s : samples)
            EXPECT_TRUE(Near(image.getPixelAt(s.x, s.y), s.colour))
                << what << " at " << s.x << "," << s.y << ": " << Describe(image.getPixelAt(s.x, s.y)) << " instead of "
                << Describe(s.colour);
    }
    // Rows of the image holding pixels brighter than the background.
    static juce::Rectangle<int> Ink(const juce::Image& image) {
        // The box starts inside out. A right edge still at -1 after the scan means no pixel passed
        // the threshold, and the result is an empty rectangle.
        int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt(x, y).getBrightness() > 0.3f) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        // Both edges are inclusive, hence the + 1: ink in columns 3 to 7 is 5 wide.
        return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>(left, top, right - left + 1, bottom - top + 1);
    }
    void PushBitmapGlobal(const char* name, const juce::Image& image) {
        // The lock is held across both calls, because the bitmap sits on the shared Lua stack
        // until lua_setglobal pops it into the global.
        ScopedMutexLock hold(lua.lock);
        qvn::PushBitmap(lua.L, image);
        lua_setglobal(lua.L, name);
    }

    // Members are destroyed in reverse order, so JUCE is set up first and outlives the Lua state
    // and the component.
    juce::ScopedJuceInitialiser_GUI juce_;
    ScriptState lua;
    std::unique_ptr<qvn::LuaComponent> component;
};

}  // namespace

TEST_F(GcOperations, ShapesAndGradientsLandOnTheirPixels) {
    struct Case {
        // Each operation is its code followed by its arguments, and n counts the code too: 250
        // with a box and four colour parts is 9. Where n exceeds the values given, the rest read
        // as nil.
        const char* list;
        // Samples sit on both sides of an edge. A box at 10 with size 20 covers 10 to 29, so 15 is
        // painted and 30 is not. With a corner size of 8 the pixel at 10,10 stays black, while
        // with 0 it is filled.
        std::vector<Sample> samples;
    } cases[] = {
        {"{n=9, 250, 10,10,20,20, 255,0,0,255}", {{15, 15, kRed}, {5, 5, kBlack}, {30, 30, kBlack}}},
        // The interpreter reads an operation's arguments past n.
        {"{n=5, 250, 10,10,20,20, 255,0,0,255}", {{15, 15, kRed}}},
        {"{n=17, 251, 0,0,40,40, 255,0,0,255, 0,0,255,255}", {{20, 0, kRed}, {20, 39, kBlue}, {50, 20, kBlack}}},
        {"{n=21, 251, 0,0,40,40, 255,0,0,255, 0,0,255,255, 0,0, 40,0}", {{0, 20, kRed}, {39, 20, kBlue}}},
        {"{n=10, 260, 10,10,20,20, 0,255,0,255, 0}", {{10, 10, kGreen}}},
        {"{n=10, 260, 10,10,20,20, 0,255,0,255, 8}", {{10, 10, kBlack}, {20, 20, kGreen}}},
        {"{n=11, 210, 10,10,20,20, 0,0,255,255, 2, -1}", {{10, 10, kBlue}, {11, 20, kBlue}, {20, 20, kBlack}}},
        {"{n=11, 210, 10,10,40,40, 0,0,255,255, 2, 10}", {{10, 10, kBlack}, {10, 30, kBlue}, {30, 30, kBlack}}},
        {"{n=7, 150, 42,43, 255,255,255,255}", {{42, 43, kWhite}, {43, 43, kBlack}}},
        {"{n=10, 100, 10,50, 90,50, 0,255,0,255, 2}", {{50, 50, kGreen}, {50, 55, kBlack}}},
        {"{n=11, 270, 20,20,60,60, 255,0,0,255, 0, 1.5708}", {{60, 40, kRed}, {40, 60, kBlack}}},
        {"{n=12, 220, 20,20,60,60, 0,0,255,255, -3.1416, 3.1416, 4}", {{50, 22, kBlue}, {50, 50, kBlack}}},
        // A round dot where both ends of a rounded line meet.
        {"{n=8, 1100, 30,30, 30,30, 0xFF0000FF, 10, true}", {{30, 30, kRed}, {33, 30, kRed}, {37, 30, kBlack}}},
        {"{n=6, 1250, 0,0,10,10, 0x00FF00FF}", {{5, 5, kGreen}, {12, 5, kBlack}}},
        {"{n=16, 263, 0,0,40,40, 255,0,0,255, 0,0,255,255, 10,10, 0}",
         {{5, 5, kRed}, {15, 5, kBlue}, {15, 15, kRed}}},
    };
    for (const Case& c : cases) Expect(Draw(c.list), c.samples, c.list);
}

TEST_F(GcOperations, DashedLinesFollowTheirPatternAndAlwaysEnd) {
    struct Case {
        // Code 110 runs to the right from 10,10 and 120 runs down. Dash 3 and gap 2 repeat every 5
        // pixels, so length 11 lights 0-2, 5-7 and a last dash cut to pixel 10. With dash and gap
        // both 0 the pattern makes no progress, so returning at all is part of the test.
        int code, dash, gap, length;
        // Every pattern has 15 characters, more than the longest line of 11, so the dots at the
        // end also catch drawing beyond the line.
        std::string on;  // pixel i of the line: '#' on, '.' off
    } cases[] = {
        {110, 3, 2, 11, "###..###..#...."},
        {110, 4, 0, 10, "##########....."},
        {120, 3, 2, 11, "###..###..#...."},
        {110, 0, 0, 10, "..............."},
        {110, -2, 3, 10, "..............."},
        {110, 3, -2, 8, "########......."},
        {110, 2, 2, 0, "..............."},
    };
    for (const Case& c : cases) {
        const std::string list = "{n=10, " + std::to_string(c.code) + ", 10,10," + std::to_string(c.length) +
                                 ", 255,255,255,255, " + std::to_string(c.dash) + "," + std::to_string(c.gap) + "}";
        const juce::Image image = Draw(list);
        for (int i = 0; i < static_cast<int>(c.on.size()); ++i) {
            // The other coordinate stays at 10, the row or column on which the line starts.
            const juce::Colour seen = c.code == 110 ? image.getPixelAt(10 + i, 10) : image.getPixelAt(10, 10 + i);
            EXPECT_TRUE(Near(seen, c.on[i] == '#' ? kWhite : kBlack)) << list << " pixel " << i;
        }
    }
}

TEST_F(GcOperations, ClipStackOriginAndExclusion) {
    struct Case {
        // In the origin case, 10,10 plus a clip of 0,0,5,5 leaves pixels 10 to 14. The fill is far
        // larger than the image, so the clip alone decides what shows.
        const char* list;
        std::vector<Sample> samples;
    } cases[] = {
        // A saved rectangle comes back with each 2001.
        {"{n=31, 2000, 2010, 0,0,50,50, 250, 0,0,100,100, 255,0,0,255, 2001, 250, 60,60,10,10, 0,255,0,255, 2001,"
         " 250, 80,0,10,10, 0,0,255,255}",
         {{25, 25, kRed}, {75, 25, kBlack}, {65, 65, kGreen}, {85, 5, kBlue}}},
        // A clip entirely outside leaves nothing visible until operation 0.
        {"{n=29, 2010, 200,200,10,10, 250, 0,0,100,100, 255,0,0,255, 0, 0,0,100,100, 250, 0,0,10,10, 0,255,0,255}",
         {{50, 50, kBlack}, {5, 5, kGreen}}},
        // The origin moves the next clip rectangle with it.
        {"{n=17, 2020, 10,10, 2010, 0,0,5,5, 250, -50,-50,200,200, 255,0,0,255}",
         {{12, 12, kRed}, {9, 9, kBlack}, {15, 15, kBlack}}},
        {"{n=15, 30, 10,10,20,20, 0, 250, 0,0,100,100, 0,255,0,255}", {{15, 15, kBlack}, {5, 5, kGreen}}},
        {"{n=10, 0, 0,0,20,20, 250, 0,0,100,100, 255,255,255,255}", {{10, 10, kWhite}, {30, 30, kBlack}}},
    };
    for (const Case& c : cases) Expect(Draw(c.list), c.samples, c.list);
}

TEST_F(GcOperations, ImagesAreDrawnScaledAndBadSizesAreSkipped) {
    juce::Image red(juce::Image::ARGB, 4, 4, true);
    red.clear(red.getBounds(), kRed);
    PushBitmapGlobal("img", red);
    // A juce::Image shares its pixel data and properties when copied by value. createCopy makes
    // separate data, so the scaling set next does not reach img.
    juce::Image scaled = red.createCopy();
    scaled.getProperties()->set("scaling", 2.0f);
    PushBitmapGlobal("big", scaled);

    // The 4 by 4 source is stretched over 8 by 8, so it covers 10 to 17 and leaves 19 black.
    Expect(Draw("{n=11, 300, img, 10,10,8,8, 0,0,4,4, 255}"), {{12, 12, kRed}, {17, 17, kRed}, {19, 19, kBlack}},
           "300");
    // A scaling property of 2 with a factor of 1 turns 4 pixels into 8, covering 30 to 37.
    Expect(Draw("{n=5, 1300, 30,30, big, 1}"), {{31, 31, kRed}, {37, 37, kRed}, {39, 39, kBlack}}, "1300");
    // The square image keeps its proportions in the 20 by 10 box: it becomes 10 by 10, centred
    // over columns 55 to 64, with both sides left black.
    Expect(Draw("{n=7, 1305, 50,0,20,10, img, 1}"), {{60, 5, kRed}, {52, 5, kBlack}, {68, 5, kBlack}}, "1305");
    // The red image comes out blue: its shape is filled with the colour given in the list.
    Expect(Draw("{n=14, 310, img, 10,10,8,8, 0,0,4,4, 0,0,255,255}"), {{12, 12, kBlue}}, "310");
    // Zero and huge sizes draw nothing; the list goes on.
    testing::internal::CaptureStderr();
    // The green rectangle comes last, so finding it proves that the operations before it were
    // passed over without ending the list.
    const juce::Image skipped = Draw(
        "{n=60, 300, img, 10,10,8,8, 0,0,0,4, 255, 301, img, 10,10,8,8, 0,0, 0,0, 255, 0,0,1, 262, 0,0,0,0, 255,0,0,255,"
        " 262, 0,0,100000,100000, 255,0,0,255, 250, 90,90,5,5, 0,255,0,255}");
    const std::string errors = testing::internal::GetCapturedStderr();
    Expect(skipped, {{12, 12, kBlack}, {92, 92, kGreen}}, "zero sizes");
    EXPECT_NE(errors.find("refused"), std::string::npos) << errors;
    // The colour field: full brightness at the top left, black at the bottom.
    Expect(Draw("{n=9, 262, 0,0,50,50, 255,0,0,255}"), {{0, 0, kWhite}, {49, 0, kRed}, {25, 49, kBlack}}, "262");
}

TEST_F(GcOperations, TextIsPlacedInItsBoxAndShrinksToFit) {
    // The font is kept in the global f because later lists refer to it by name when they are
    // painted.
    ASSERT_EQ(lua.Run("f = platformGUI.createFont(1, 1, 24)"), "");
    const juce::Image boxed = Draw("{n=9, 1405, 10,20,80,40, 'Hello', 0xFFFFFFFF, f, 'center'}");
    const juce::Rectangle<int> ink = Ink(boxed);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_TRUE(juce::Rectangle<int>(10, 20, 80, 40).contains(ink)) << ink.toString();
    // The box centre is 10 + 80 / 2 = 50 across and 20 + 40 / 2 = 40 down. The vertical tolerance
    // is wider because the ink of a word is not centred in its line height.
    EXPECT_NEAR(ink.getCentreX(), 50, 4) << ink.toString();
    EXPECT_NEAR(ink.getCentreY(), 40, 6) << ink.toString();

    // Twice as wide as its box: drawn at half the height.
    ASSERT_EQ(lua.Run("w = platformGUI.getTextWidth{text = 'WIDE TEXT', font = f}"), "");
    // Eval answers text, so the measured width is parsed before it is halved for the box.
    const double width = std::stod(lua.Eval("w"));
    const juce::Image natural = Draw("{n=9, 1405, 0,20,100,40, 'WIDE TEXT', 0xFFFFFFFF, f, 'left'}");
    const juce::Image fitted =
        Draw("{n=9, 1410, 0,20," + std::to_string(width / 2) + ",40, 'WIDE TEXT', 0xFFFFFFFF, f, 'left'}");
    // The cast prevents integer division, which would turn 9 / 18 into 0. Ink heights are whole
    // pixels, so the tolerance is generous.
    const double ratio = static_cast<double>(Ink(fitted).getHeight()) / Ink(natural).getHeight();
    EXPECT_NEAR(ratio, 0.5, 0.15) << Ink(fitted).toString() << " " << Ink(natural).toString();

    // Wrapped text takes several lines; a single line takes one.
    const juce::Image wrapped = Draw("{n=10, 1415, 0,0,60,100, 'one two three four', 0xFFFFFFFF, f, 'left', 2}");
    EXPECT_GT(Ink(wrapped).getHeight(), 60) << Ink(wrapped).toString();
    const juce::Image line = Draw("{n=7, 1400, 5,30, 'Line', 0xFFFFFFFF, f, 'left'}");
    // For 1400 the y value acts as the baseline: 'Line' has no descenders, so its ink ends near
    // 30, with two rows of slack.
    EXPECT_LE(Ink(line).getBottom(), 32);
    EXPECT_GT(Ink(line).getHeight(), 10);
    const juce::Image block =
        Draw("{n=18, 410, 5,5,90, 255,255,255,255, 'Block of text', 1, f, 0, 0, 1, '', false, false, 1}");
    EXPECT_FALSE(Ink(block).isEmpty());
}

TEST_F(GcOperations, BadListsPrintTheirErrorAndNeverAbort) {
    struct Case {
        // This is the whole body of onPaint rather than a list, so a case can also raise an error
        // or return nil.
        const char* paint;
        const char* message;
        // Operations are drawn as they are reached, so a valid rectangle ahead of the bad
        // operation stays visible. It fills the first nine slots, which is why the bitmap message
        // names operation 10.
        bool drawsFirstRectangle;
    } cases[] = {
        {"return {n=19, 250, 0,0,10,10, 0,255,0,255, 1401, 250, 50,50,10,10, 255,0,0,255}",
         "UNKNOWN GC OPERATION: 1401", true},
        {"return {n=16, 250, 0,0,10,10, 0,255,0,255, 1400, 5,30, 'x', 0xFFFFFFFF, 42, 'left'}", "LuaComponent.font",
         true},
        {"return {n=16, 250, 0,0,10,10, 0,255,0,255, 1400, 5,30, 'x', 0xFFFFFFFF, f, 'middle'}", "invalid option",
         true},
        {"return {n=19, 250, 0,0,10,10, 0,255,0,255, 300, nobitmap, 0,0,4,4, 0,0,4,4, 255}",
         "DrawImage: invalid image provided at operation 10.", true},
        {"error('paint broke')", "paint broke", false},
        {"return nil", "drawing-operation list", false},
        {"return {n=18, 410, 5,5,90, 255,255,255,255, 'x', 7, f}", "expected justification integer 1, 2 or 3", false},
    };
    ASSERT_EQ(lua.Run("f = platformGUI.createFont(1, 0, 12)"), "");
    {
        ScopedMutexLock hold(lua.lock);
        // A default-constructed juce::Image is invalid, so Lua holds a bitmap value with no
        // picture behind it.
        qvn::PushBitmap(lua.L, juce::Image());
        lua_setglobal(lua.L, "nobitmap");
    }
    for (const Case& c : cases) {
        // This merely defines the callback. Even the body that calls error() loads cleanly here
        // and fails later, when Snapshot paints.
        ASSERT_EQ(lua.Run(std::string("callbacks = callbacks or {} callbacks.onPaint = function() ") + c.paint + " end"),
                  "");
        // The capture surrounds the painting alone, so the message found must come from that
        // paint.
        testing::internal::CaptureStderr();
        const juce::Image image = Snapshot(*component);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find(c.message), std::string::npos) << c.paint << "\n" << errors;
        EXPECT_TRUE(Near(image.getPixelAt(5, 5), c.drawsFirstRectangle ? kGreen : kBlack)) << c.paint;
        // The red rectangle that follows the unknown operation would cover this pixel, so black
        // shows that the list stopped there.
        EXPECT_TRUE(Near(image.getPixelAt(55, 55), kBlack)) << c.paint;
        // The state is still usable.
        EXPECT_EQ(lua.Eval("1 + 1"), "2");
    }
}
