// platformGUI's bitmaps as scripts use them: bitmaps from pixel data, crops,
// PNG files and strings, the process-wide image cache, and drawing-operation
// lists rendered onto bitmaps directly, supersampled and blurred.
#include "gui_test_support.h"

using namespace guitest;

namespace {

class Bitmaps : public testing::Test {
protected:
    void SetUp() override {
        component = std::make_unique<qvn::LuaComponent>(nullptr, nullptr, nullptr, 100, 100, 1.0f, lua.L, false,
                                                        lua.lock);
        ASSERT_EQ(lua.Run("G = platformGUI"), "");
    }
    void TearDown() override {
        lua.Run("collectgarbage()");
        component.reset();
    }
    // The image of a global bitmap object.
    juce::Image Global(const char* name) {
        ScopedMutexLock hold(lua.lock);
        lua_getglobal(lua.L, name);
        juce::Image* image = qvn::ToBitmap(lua.L, -1);
        lua_pop(lua.L, 1);
        return image ? *image : juce::Image();
    }
    std::string Error(const std::string& code) { return lua.Run(code); }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    juce::ScopedJuceInitialiser_GUI juce_;
    ScriptState lua;
    std::unique_ptr<qvn::LuaComponent> component;
};

}  // namespace

TEST_F(Bitmaps, CreateBitmapChecksItsDataAndStoresRgbaUnpremultiplied) {
    EXPECT_TRUE(Has(Error("G.createBitmap(2, 2, 'rgba', string.rep('x', 15))"),
                    "Data size is 15, expected 16 (width * height * 4 byte per pixel)"));
    ASSERT_EQ(lua.Run("b = G.createBitmap(2, 2, 'rgba', '\\1\\2\\3\\4\\5\\6\\7\\8\\9\\10\\11\\12\\13\\14\\15\\200')"), "");
    const juce::Image b = Global("b");
    ASSERT_EQ(b.getFormat(), juce::Image::ARGB);
    const juce::Image::BitmapData pixels(b, juce::Image::BitmapData::readOnly);
    const auto* last = reinterpret_cast<const juce::PixelARGB*>(pixels.getPixelPointer(1, 1));
    EXPECT_EQ(last->getNativeARGB(), 0xC80D0E0Fu);  // alpha 200, colours as given
    ASSERT_EQ(lua.Run("r = G.createBitmap(2, 1, 'rgb', '\\1\\2\\3\\4\\5\\6') s = G.createBitmap(3, 1, 'single')"), "");
    EXPECT_EQ(Global("r").getPixelAt(1, 0), juce::Colour(6, 5, 4));  // bytes in the image's order: blue, green, red
    EXPECT_EQ(Global("s").getFormat(), juce::Image::SingleChannel);

    // Sizes that are no bitmap, or whose byte count overflows, are refused.
    for (const char* call : {"G.createBitmap(65536, 65536, 'rgba')", "G.createBitmap(0, 5, 'rgb')",
                             "G.createBitmap(-2, -2, 'single')", "G.createBitmap(3000000000, 1, 'single')"})
        EXPECT_TRUE(Has(Error(call), "cannot be made")) << call;
    EXPECT_TRUE(Has(Error("G.createBitmap(2, 2, 'rgbx')"), "invalid option 'rgbx'"));
    EXPECT_TRUE(Has(Error("G.createBitmap(2, 2)"), "bad argument #3"));
}

TEST_F(Bitmaps, CropFindsTheOpaqueBoxOnAGrid) {
    ASSERT_EQ(lua.Run("clear = G.createBitmap(10, 10, 'rgba')"), "");
    EXPECT_EQ(lua.Eval("select('#', G.cropBitmap(clear))"), "0");
    // Opaque pixels touching all four edges: the same object back.
    ASSERT_EQ(lua.Run("edges = G.createBitmap(3, 2, 'rgba', '\\0\\0\\0\\255' .. string.rep('\\0', 16) .. '\\9\\9\\9\\255')"),
              "");
    EXPECT_EQ(lua.Eval("(function() local o, x, y, w, h = G.cropBitmap(edges) "
                       "return tostring(o == edges) .. ' ' .. x .. y .. w .. h end)()"),
              "true 0032");
    // One opaque pixel at (9, 9), grid 8: an 8 x 8 box at (8, 8) reaching past the edges.
    ASSERT_EQ(lua.Run("local d = {} for i = 1, 100 do d[i] = i == 100 and '\\1\\2\\3\\255' or '\\0\\0\\0\\0' end "
                      "corner = G.createBitmap(10, 10, 'rgba', table.concat(d)) "
                      "cropped, cx, cy, cw, ch = G.cropBitmap(corner, 8)"),
              "");
    EXPECT_EQ(lua.Eval("cx .. ',' .. cy .. ',' .. cw .. ',' .. ch"), "8,8,8,8");
    const juce::Image cropped = Global("cropped");
    ASSERT_EQ(cropped.getWidth(), 8);
    EXPECT_EQ(cropped.getPixelAt(1, 1).getAlpha(), 255);
    EXPECT_EQ(cropped.getPixelAt(2, 2).getAlpha(), 0);
    EXPECT_EQ(cropped.getPixelAt(0, 0).getAlpha(), 0);
    // The new bitmap may be drawn into.
    EXPECT_EQ(Error("G.renderGCOnBitmap({n = 0}, cropped)"), "");

    // A grid below 1 and a grid whose box overflows are refused; so is a bitmap that is not RGBA.
    EXPECT_TRUE(Has(Error("G.cropBitmap(corner, 0)"), "grid must be 1 or more"));
    EXPECT_TRUE(Has(Error("G.cropBitmap(corner, -8)"), "grid must be 1 or more"));
    EXPECT_TRUE(Has(Error("G.cropBitmap(corner, 2147483647)"), "too large"));
    EXPECT_TRUE(Has(Error("G.cropBitmap(G.createBitmap(2, 2, 'rgb'))"), "cropBitmap: bitmap must be in RGBA format."));
}

TEST_F(Bitmaps, PngFilesAndStringsRoundTripAndSavingReplacesAFile) {
    juce::TemporaryFile png(".png");
    const std::string path = png.getFile().getFullPathName().toStdString();
    ASSERT_EQ(lua.Run("path = [[" + path + "]]"), "");
    // A large picture first, then a small one over it: the file holds the small one.
    ASSERT_EQ(lua.Run("local d = {} for i = 1, 64 * 64 do d[i] = string.char(i % 256, 7, 99, 255) end "
                      "big = G.createBitmap(64, 64, 'rgba', table.concat(d)) "
                      "small = G.createBitmap(2, 1, 'rgba', '\\255\\0\\0\\255\\0\\0\\255\\128') "
                      "ok1 = G.savePNGFile(big, path) ok2 = G.savePNGFile(small, path)"),
              "");
    EXPECT_EQ(lua.Eval("ok1 and ok2"), "true");
    ASSERT_EQ(lua.Run("loaded = G.loadPNGFile(path)"), "");
    const juce::Image loaded = Global("loaded");
    ASSERT_EQ(loaded.getWidth(), 2);
    EXPECT_EQ(loaded.getPixelAt(0, 0), juce::Colour(255, 0, 0));
    EXPECT_EQ(loaded.getPixelAt(1, 0).getAlpha(), 128);
    // The same bytes from a string (embedded zero bytes included).
    ASSERT_EQ(lua.Run("local f = io.open(path, 'rb') bytes = f:read('*a') f:close() "
                      "again = G.loadPNGString(bytes)"),
              "");
    EXPECT_EQ(Global("again").getPixelAt(0, 0), juce::Colour(255, 0, 0));
    // Loaded bitmaps are not editable.
    EXPECT_TRUE(Has(Error("G.renderGCOnBitmap({n = 0}, loaded)"),
                    "Expected editable bitmap object created with createBitmap."));

    EXPECT_TRUE(Has(Error("G.loadPNGFile('/nonexistent/x.png')"), "Could not open PNG file: /nonexistent/x.png"));
    EXPECT_TRUE(Has(Error("G.loadPNGFile([[" + path + "]] .. '') G.loadPNGString('not a png')"),
                    "Provided PNG data is not valid."));
    // Damaged data (a cut-off file) is refused, never decoded half-way.
    EXPECT_TRUE(Has(Error("G.loadPNGString(bytes:sub(1, 60))"), "Provided PNG data is not valid."));
    juce::TemporaryFile text(".png");
    ASSERT_TRUE(text.getFile().replaceWithText("hello"));
    EXPECT_TRUE(Has(Error("G.loadPNGFile([[" + text.getFile().getFullPathName().toStdString() + "]])"), "is not valid."));
    EXPECT_EQ(lua.Eval("G.savePNGFile(small, '/nonexistent/folder/x.png')"), "false");
}

TEST_F(Bitmaps, CacheKeepsImagesAndTheirEditableFlagAcrossEditors) {
    EXPECT_EQ(lua.Eval("select('#', G.getCachedBitmap('never stored'))"), "0");
    // The editable bitmap object is collected; the cached image stays.
    ASSERT_EQ(lua.Run("local e = G.createBitmap(4, 4, 'rgba') G.renderGCOnBitmap({250, 0,0,4,4, 0,255,0,255, n = 6}, e) "
                      "G.addCachedBitmap('bitmaps.editable', e, 'green') "
                      "G.addCachedBitmap('bitmaps.none', nil, 'just text')"),
              "");
    ASSERT_EQ(lua.Run("collectgarbage() collectgarbage()"), "");

    // Another editor of the process, on another state.
    ScriptState other;
    qvn::LuaComponent second(nullptr, nullptr, nullptr, 50, 50, 1.0f, other.L, false, other.lock);
    ASSERT_EQ(other.Run("b, t, found = platformGUI.getCachedBitmap('bitmaps.editable')"), "");
    EXPECT_EQ(other.Eval("t .. ' ' .. tostring(found) .. ' ' .. b:Width()"), "green true 4");
    EXPECT_EQ(other.Run("platformGUI.renderGCOnBitmap({n = 0}, b)"), "");
    ASSERT_EQ(other.Run("n, t2, found2 = platformGUI.getCachedBitmap('bitmaps.none')"), "");
    EXPECT_EQ(other.Eval("tostring(n) .. ' ' .. t2 .. ' ' .. tostring(found2)"), "nil just text true");
    {
        ScopedMutexLock hold(other.lock);
        lua_getglobal(other.L, "b");
        const juce::Image* image = qvn::ToBitmap(other.L, -1);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->getPixelAt(2, 2), juce::Colour(0, 255, 0));
        lua_pop(other.L, 1);
    }

    // A bitmap that is not editable comes back not editable.
    juce::MemoryOutputStream png;
    juce::Image red(juce::Image::ARGB, 3, 3, true);
    red.clear(red.getBounds(), juce::Colours::red);
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(red, png));
    {
        ScopedMutexLock hold(lua.lock);
        lua_pushlstring(lua.L, static_cast<const char*>(png.getData()), png.getDataSize());
        lua_setglobal(lua.L, "pngBytes");
    }
    ASSERT_EQ(lua.Run("G.addCachedBitmap('bitmaps.loaded', G.loadPNGString(pngBytes)) collectgarbage()"), "");
    ASSERT_EQ(other.Run("l = platformGUI.getCachedBitmap('bitmaps.loaded')"), "");
    EXPECT_TRUE(Has(other.Run("platformGUI.renderGCOnBitmap({n = 0}, l)"), "Expected editable bitmap object"));

    // The first repeat of a key leaves the entry alone, with a message.
    testing::internal::CaptureStderr();
    ASSERT_EQ(lua.Run("G.addCachedBitmap('bitmaps.none', nil, 'other text')"), "");
    EXPECT_TRUE(Has(testing::internal::GetCapturedStderr(),
                    "QVNImageCache::CacheImage called twice with the same key: bitmaps.none"));
    EXPECT_EQ(lua.Eval("select(2, G.getCachedBitmap('bitmaps.none'))"), "just text");
    EXPECT_TRUE(Has(Error("G.addCachedBitmap('k')"), "bad argument #2"));
    other.Run("b, l = nil collectgarbage()");
}

TEST_F(Bitmaps, RenderingDirectlySupersampledAndBlurred) {
    // Scale 1: drawn over the bitmap's content.
    ASSERT_EQ(lua.Run("b = G.createBitmap(20, 10, 'rgba') "
                      "G.renderGCOnBitmap({250, 0,0,20,10, 0,0,255,255, n = 6}, b) "
                      "G.renderGCOnBitmap({250, 0,0,10,10, 255,0,0,255, n = 6}, b)"),
                  "");
    EXPECT_EQ(Global("b").getPixelAt(5, 5), juce::Colour(255, 0, 0));
    EXPECT_EQ(Global("b").getPixelAt(15, 5), juce::Colour(0, 0, 255));
    // Scale 0.5: the list draws in coordinates twice the bitmap's size.
    ASSERT_EQ(lua.Run("h = G.createBitmap(20, 10, 'rgba') G.renderGCOnBitmap({250, 20,0,20,20, 0,255,0,255, n = 6}, h, 0.5)"),
              "");
    EXPECT_EQ(Global("h").getPixelAt(15, 5).getGreen(), 255);
    EXPECT_EQ(Global("h").getPixelAt(5, 5).getAlpha(), 0);
    // Scale 0.2 through the resampler (box): a band 52 of 100 units wide
    // covers 10 pixels and 40 % of the eleventh.
    ASSERT_EQ(lua.Run("s = G.createBitmap(20, 4, 'rgba') G.renderGCOnBitmap({250, 0,0,52,20, 255,255,255,255, n = 6}, s, 0.2, 'box')"),
              "");
    const juce::Image s = Global("s");
    EXPECT_EQ(s.getPixelAt(9, 2).getAlpha(), 255);
    EXPECT_NEAR(s.getPixelAt(10, 2).getAlpha(), 102, 1);
    EXPECT_EQ(s.getPixelAt(11, 2).getAlpha(), 0);
    // Blurred: the bitmap's content is replaced by the blurred drawing.
    ASSERT_EQ(lua.Run("blur = G.createBitmap(30, 30, 'rgba') G.renderGCOnBitmap({250, 0,0,30,30, 255,0,0,255, n = 6}, blur) "
                      "G.renderGCOnBluredBitmap({250, 10,10,10,10, 255,255,255,255, n = 6}, blur, 'ignored')"),
              "");
    const juce::Image blur = Global("blur");
    EXPECT_EQ(blur.getPixelAt(1, 1).getAlpha(), 0);
    EXPECT_GT(blur.getPixelAt(15, 15).getAlpha(), 200);
    EXPECT_GT(blur.getPixelAt(9, 15).getAlpha(), 20);
    EXPECT_LT(blur.getPixelAt(9, 15).getAlpha(), 200);

    // Errors: a bad list raises in the script, the bitmap is left usable; a
    // scale that needs an impossible image is refused.
    EXPECT_TRUE(Has(Error("G.renderGCOnBitmap({300, 'no image', n = 2}, b)"), "LuaComponent.bitmap"));
    EXPECT_TRUE(Has(Error("G.renderGCOnBluredBitmap({300, 'no image', n = 2}, b)"), "LuaComponent.bitmap"));
    for (const char* scale : {"0", "-1", "0.00001", "0/0"})
        EXPECT_TRUE(Has(Error(std::string("G.renderGCOnBitmap({n = 0}, b, ") + scale + ")"), "too large")) << scale;
    EXPECT_TRUE(Has(Error("G.renderGCOnBitmap({n = 0}, io.stdout)"), "LuaComponent.bitmap"));
    EXPECT_EQ(Global("b").getPixelAt(5, 5), juce::Colour(255, 0, 0));
}

TEST_F(Bitmaps, EveryFunctionButSavingNeedsAMainComponent) {
    component.reset();
    for (const char* call : {"G.createBitmap(1, 1, 'rgba')", "G.loadPNGString('x')", "G.getCachedBitmap('x')",
                             "G.renderGCOnBitmap({n = 0}, nil)"})
        EXPECT_TRUE(Has(Error(call), "No main component is associated to this Lua state.")) << call;
    EXPECT_TRUE(Has(Error("G.savePNGFile(nil, 'x')"), "LuaComponent.bitmap"));
}
