// The drawing-operation list: a flat Lua array of operation codes, each
// followed by its arguments, that scripts hand back from their paint callback
// (and render onto bitmaps). The interpreter reads it by index, never copies
// it, and turns each operation into JUCE graphics calls.
//
// Errors in a list become Lua errors, but only after the interpreter has put
// the graphics context back and let go of every C++ value: a Lua error
// unwinds with longjmp, which runs no destructors.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "juce_gui/font_bitmap_objects.h"
#include "juce_gui/lua_component.h"
#include "juce_gui/widgets/waveform_display.h"

namespace qvn {

namespace {

// Larger images than this are refused rather than allocated (a colour field
// the size of a screen is about 2 million pixels).
constexpr int64_t kMaxImagePixels = 16 * 1024 * 1024;

// Thrown while a list is read and caught in Interpreter::run, so it never crosses Lua code. It
// holds the finished message.
struct ListError {
    std::string message;
};

// The clip kept by operations 2000 to 2020. The rectangle is in the coordinates the context had
// when the list began, and the origin is the sum of the moves made since, so applyClip can rebuild
// both after a reset.
struct ClipRecord {
    int originX = 0, originY = 0;
    juce::Rectangle<int> clip{0, 0, 20000, 20000};
    std::vector<juce::Rectangle<int>> stack;
};

// Reads the arguments of the operation whose code is at element `at`.
class Args {
public:
    // list must be an absolute stack index, because each read pushes a value and a relative index
    // would then point elsewhere.
    Args(lua_State* L, int list, int at) : L_(L), list_(list), at_(at) {}

    // Pushes argument k (1-based) and leaves it for the caller to pop.
    void push(int k) const { lua_rawgeti(L_, list_, at_ + k); }
    int index(int k) const { return at_ + k; }

    // Missing or non-numeric arguments read as 0 rather than raising an error. The value is popped
    // again, so reads leave the stack as it was.
    lua_Integer integer(int k) const {
        push(k);
        const lua_Integer v = lua_tointeger(L_, -1);
        lua_pop(L_, 1);
        return v;
    }
    int i(int k) const { return static_cast<int>(integer(k)); }
    float num(int k) const {
        push(k);
        const float v = static_cast<float>(lua_tonumber(L_, -1));
        lua_pop(L_, 1);
        return v;
    }
    // The fallback serves nil and anything else Lua cannot read as a number; a numeric string
    // still counts as a number.
    float numOr(int k, float fallback) const {
        push(k);
        const float v = lua_isnumber(L_, -1) ? static_cast<float>(lua_tonumber(L_, -1)) : fallback;
        lua_pop(L_, 1);
        return v;
    }
    bool isNil(int k) const {
        push(k);
        const bool nil = lua_isnil(L_, -1);
        lua_pop(L_, 1);
        return nil;
    }
    bool boolean(int k) const {
        push(k);
        const bool v = lua_toboolean(L_, -1) != 0;
        lua_pop(L_, 1);
        return v;
    }
    // Goes through float and cuts toward zero: 2.7 gives 2 and -2.7 gives -2.
    int numToInt(int k) const { return static_cast<int>(num(k)); }
    juce::String text(int k) const {
        push(k);
        size_t length = 0;
        // Other types give an empty string. Converting a number changes only the copy on the
        // stack, not the list, and the characters are copied into t before the pop lets go of
        // them.
        const char* s = (lua_type(L_, -1) == LUA_TSTRING || lua_type(L_, -1) == LUA_TNUMBER)
                            ? lua_tolstring(L_, -1, &length)
                            : nullptr;
        juce::String t = s ? juce::String::fromUTF8(s, static_cast<int>(length)) : juce::String();
        lua_pop(L_, 1);
        return t;
    }
    // Four elements in the order red, green, blue, alpha. Each is cut to 8 bits, so 256 wraps to
    // 0.
    juce::Colour colour4(int k) const {
        return juce::Colour(static_cast<juce::uint8>(i(k)), static_cast<juce::uint8>(i(k + 1)),
                            static_cast<juce::uint8>(i(k + 2)), static_cast<juce::uint8>(i(k + 3)));
    }
    // 0xRRGGBBAA in one number.
    juce::Colour packed(int k) const {
        push(k);
        const double n = lua_tonumber(L_, -1);
        lua_pop(L_, 1);
        // Converting a double that does not fit the integer type is undefined in C++, so
        // infinities, NaN and huge values become 0, which is transparent black. 64 bits are needed
        // because a colour can exceed a signed 32-bit number: 4286578943 is 0xFF8000FF, that is
        // red 255, green 128, blue 0, alpha 255.
        const int64_t wide = std::isfinite(n) && std::fabs(n) < 9.2e18 ? static_cast<int64_t>(n) : 0;
        const auto v = static_cast<uint32_t>(wide);
        return juce::Colour(static_cast<juce::uint8>(v >> 24), static_cast<juce::uint8>(v >> 16),
                            static_cast<juce::uint8>(v >> 8), static_cast<juce::uint8>(v));
    }
    // The reference outlives the pop because the list still holds the userdata. A font userdata
    // with an empty slot is refused like a value of another type.
    FontRecord& font(int k) const {
        push(k);
        FontRecord* r = ToFont(L_, -1);
        const char* type = luaL_typename(L_, -1);
        lua_pop(L_, 1);
        if (!r) throw argumentError(k, std::string(kFontMetatable) + " expected, got " + type);
        return *r;
    }
    juce::Justification justify(int k) const {
        push(k);
        const int type = lua_type(L_, -1);
        // Copied into a std::string before the pop. A value that is neither nil nor a string
        // leaves the option empty and ends in the error below.
        const std::string option = type == LUA_TSTRING ? lua_tostring(L_, -1) : "";
        lua_pop(L_, 1);
        if (type == LUA_TNIL || type == LUA_TNONE || option == "left") return juce::Justification::left;
        if (option == "right") return juce::Justification::right;
        if (option == "center") return juce::Justification::horizontallyCentred;
        throw argumentError(k, "invalid option '" + option + "'");
    }
    // The bitmap of argument k; its image must exist.
    juce::Image& bitmap(int k, const char* what, int codeIndex) const {
        // Two different errors can follow: a value that is no bitmap is reported with its type,
        // while a bitmap without an image is reported with the operation's name and position.
        push(k);
        juce::Image* image = ToBitmap(L_, -1);
        const char* type = luaL_typename(L_, -1);
        bool isBitmap = false;
        ToBitmap(L_, -1, &isBitmap);
        lua_pop(L_, 1);
        if (!isBitmap) throw argumentError(k, std::string(kBitmapMetatable) + " expected, got " + type);
        if (!image || image->isNull())
            throw ListError{std::string(what) + ": invalid image provided at operation " + std::to_string(codeIndex) + "."};
        return *image;
    }
    // A bitmap or a PlatformImage.
    juce::Image& image(int k) const {
        push(k);
        juce::Image* image = ToBitmap(L_, -1);
        // Tries the second type only when the first gave no image, so an empty bitmap ends in the
        // error below too.
        if (!image) image = ToPlatformImage(L_, -1);
        const char* type = luaL_typename(L_, -1);
        lua_pop(L_, 1);
        if (!image || image->isNull())
            throw argumentError(k, std::string("LuaComponent.bitmap or juce::image expected, got ") + type);
        return *image;
    }

    // Names the element by its place in the whole list: argument 5 of an operation whose code is
    // element 11 is reported as element #16.
    ListError argumentError(int k, const std::string& what) const {
        return ListError{"bad element #" + std::to_string(at_ + k) + " in drawing-operation list (" + what + ")"};
    }

private:
    lua_State* L_;
    int list_;
    int at_;
};

// Number of arguments of each operation; -1 for codes outside the table.
int ArgumentCount(lua_Integer code) {
    // The code itself is not counted. The interpreter steps over 1 + count elements, so a count
    // that differs from what the script wrote would make it read arguments as codes from there on.
    // A new operation needs an entry here as well as a case in perform.
    switch (code) {
        case 0: return 4;
        case 10: return 0;
        case 20: return 3;
        case 30: return 5;
        case 100: return 9;
        case 110: case 120: return 9;
        case 150: return 6;
        case 200: return 9;
        case 210: return 10;
        case 220: return 11;
        case 250: return 8;
        case 251: return 16;
        case 260: return 9;
        case 261: return 17;
        case 262: return 8;
        case 263: return 15;
        case 270: return 10;
        case 300: return 10;
        case 301: return 13;
        case 310: return 13;
        case 410: return 17;
        case 500: return 3;
        case 1100: return 7;
        case 1250: return 5;
        case 1260: return 6;
        case 1300: return 4;
        case 1305: return 6;
        case 1400: return 6;
        case 1405: case 1410: return 8;
        case 1415: return 9;
        case 2000: case 2001: return 0;
        case 2010: return 4;
        case 2020: return 2;
        default: return -1;
    }
}

// Dashed line along one axis: dash pixels on, gap pixels off, over length
// pixels. A dash of 0 or below draws nothing and a negative gap counts as 0,
// so that every line ends.
void DashedLine(juce::Graphics& g, int x, int y, int length, int dash, int gap, bool vertical) {
    // Paints one-pixel squares, starting with a dash. With length 10, dash 3 and gap 2 it fills
    // pixels 0 to 2 and 5 to 7, and the last gap ends exactly at 10.
    if (length <= 0 || dash <= 0) return;
    if (gap < 0) gap = 0;
    int position = vertical ? y : x;
    int remaining = length;
    for (;;) {
        // The last dash is cut at the end of the line. As dash is at least 1, every round shortens
        // what remains.
        const int run = std::min(dash, remaining);
        for (int p = 0; p < run; ++p) {
            if (vertical) g.fillRect(x, position + p, 1, 1);
            else g.fillRect(position + p, y, 1, 1);
        }
        position += run;
        remaining -= run;
        const int before = remaining;
        position += gap;
        remaining -= gap;
        // Stops when the line is used up exactly or when the gap runs past its end.
        if (remaining == 0 || gap > before || remaining < 0) break;
    }
}

// A picker area for the colour's hue: saturation grows from left to right and brightness falls
// from top to bottom. In a field 100 wide and 50 high, column 50 has saturation 0.5 and row 10
// brightness 0.8.
void ColourField(juce::Graphics& g, float x, float y, float w, float h, juce::Colour colour) {
    const int iw = static_cast<int>(w);
    const int ih = static_cast<int>(h);
    if (iw <= 0 || ih <= 0) return;
    // Multiplied in 64 bits, since the product of two ints could overflow. A field of 4096 x 4096
    // is exactly the limit and still drawn.
    if (static_cast<int64_t>(iw) * ih > kMaxImagePixels) {
        std::fprintf(stderr, "LuaComponent::renderGCOperations: colour field of %d x %d pixels refused\n", iw, ih);
        return;
    }
    // The image is not cleared on creation because the loops set every pixel.
    juce::Image field(juce::Image::ARGB, iw, ih, false);
    const float hue = colour.getHue();
    for (int j = 0; j < ih; ++j)
        for (int i = 0; i < iw; ++i)
            field.setPixelAt(i, j, juce::Colour::fromHSV(hue, static_cast<float>(i) / w, 1.0f - static_cast<float>(j) / h, 1.0f));
    g.drawImageAt(field, static_cast<int>(x), static_cast<int>(y));
}

void Checkerboard(juce::Graphics& g, float x, float y, float w, float h, juce::Colour c1, juce::Colour c2, float checkW,
                  float checkH, float corner) {
    // Square corners use whole pixels: position, size and checks are all cut to integers. Rounded
    // corners take the path below, which keeps the fractions.
    if (corner == 0) {
        const int cw = static_cast<int>(checkW);
        const int ch = static_cast<int>(checkH);
        if (cw <= 0 || ch <= 0) return;
        g.fillCheckerBoard(juce::Rectangle<int>(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                                                static_cast<int>(h)).toFloat(),
                           static_cast<float>(cw), static_cast<float>(ch), c1, c2);
        return;
    }
    // Written as a negated comparison so that NaN is refused along with 0 and negative sizes; the
    // divisions and loops below depend on positive steps.
    if (!(checkW > 0) || !(checkH > 0)) return;
    juce::Graphics::ScopedSaveState keep(g);
    juce::Path rounded;
    rounded.addRoundedRectangle(x, y, w, h, corner);
    g.reduceClipRegion(rounded);
    // With equal colours a single fill gives the same picture without the loops.
    if (c1 == c2) {
        g.setColour(c1);
        g.fillPath(rounded);
        return;
    }
    // Only checks that touch the visible part are drawn, which bounds the loops for a large area.
    const juce::Rectangle<float> limit = g.getClipBounds().toFloat().getIntersection({x, y, w, h});
    if (limit.isEmpty()) return;
    // Rounds down to the check that contains the left edge. With x 10, checks 8 wide and a visible
    // edge at 30 this is column 2, which starts at 26. Columns are counted from x, not from the
    // visible edge, so the pattern keeps its colours when the clip changes.
    const int firstColumn = static_cast<int>(std::floor((limit.getX() - x) / checkW));
    const int firstRow = static_cast<int>(std::floor((limit.getY() - y) / checkH));
    for (int row = firstRow; y + row * checkH < limit.getBottom(); ++row)
        for (int column = firstColumn; x + column * checkW < limit.getRight(); ++column) {
            g.setColour(((row + column) & 1) == 0 ? c1 : c2);
            g.fillRect(juce::Rectangle<float>(x + column * checkW, y + row * checkH, checkW, checkH));
        }
}

// Reads four elements for the rectangle and four for each colour, then the corner if rounded, then
// two gradient points. With first = 1 the points are arguments 13 to 16, or 14 to 17 after a
// corner, matching the counts of 251 and 261. Absent points give a gradient from top to bottom.
void GradientRectangle(juce::Graphics& g, const Args& a, int first, bool rounded) {
    const float x = a.num(first), y = a.num(first + 1), w = a.num(first + 2), h = a.num(first + 3);
    const juce::Colour c1 = a.colour4(first + 4);
    const juce::Colour c2 = a.colour4(first + 8);
    int k = first + 12;
    float corner = 0;
    if (rounded) corner = a.num(k++);
    const float gx1 = a.numOr(k, x), gy1 = a.numOr(k + 1, y), gx2 = a.numOr(k + 2, x), gy2 = a.numOr(k + 3, y + h);
    g.setGradientFill(juce::ColourGradient(c1, gx1, gy1, c2, gx2, gy2, false));
    if (rounded && corner > 0) g.fillRoundedRectangle(x, y, w, h, corner);
    else g.fillRect(juce::Rectangle<float>(x, y, w, h));
}

// 1405 / 1410: one line inside a box, vertically centred on its baseline.
void BoxedLine(juce::Graphics& g, const Args& a, bool shrinkToFit) {
    // All arguments are read before the context is touched, so a bad font or justification throws
    // with nothing drawn.
    const float x = a.num(1), y = a.num(2), w = a.num(3), h = a.num(4);
    const juce::String text = a.text(5);
    const juce::Colour colour = a.packed(6);
    const FontRecord& record = a.font(7);
    const juce::Justification justify = a.justify(8);
    // A copy, so that shrinking it leaves the script's font as it is.
    juce::Font font = record.font;
    float offset = record.baselineOffset;
    if (shrinkToFit) {
        juce::GlyphArrangement glyphs;
        // Laid out in a very wide line to learn the natural width of the text.
        glyphs.addJustifiedText(font, text, 0, 0, 1000000.0f, juce::Justification::left);
        const float width = glyphs.getBoundingBox(0, -1, false).getWidth();
        if (width > w && width > 0) {
            // Scales the height by the missing width: a text 200 wide in a box of 150 takes a font
            // of 20 down to 15. The baseline offset depends on the height, so it is worked out
            // again.
            font = font.withHeight(font.getHeight() * w / width);
            offset = BaselineOffset(font);
        }
    }
    g.setColour(colour);
    g.setFont(font);
    juce::Graphics::ScopedSaveState keep(g);
    g.reduceClipRegion(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
    int startX;
    // drawSingleLineText takes the x of the text's centre, right end or left end according to the
    // justification, so the anchor is chosen to match.
    if (justify.testFlags(juce::Justification::horizontallyCentred)) startX = static_cast<int>(std::floor(x + 0.5f + w / 2));
    else if (justify.testFlags(juce::Justification::right)) startX = static_cast<int>(std::floor(x + w));
    else startX = static_cast<int>(std::ceil(x));
    // Starts from the middle of the box and goes down by the offset. With y 10, h 20 and offset 4
    // this is 23.5, rounded up to 24.
    const int baseline = static_cast<int>(std::ceil(y - 0.5f + h / 2 + offset));
    g.drawSingleLineText(text, startX, baseline, justify);
}

bool IsBreak(juce::juce_wchar c) { return c == '\r' || c == '\n'; }

// 1415: wrapped lines, each placed by the justification.
void WrappedText(juce::Graphics& g, const Args& a) {
    // Lays out the whole text as one long line, then cuts it into lines and moves each run of
    // glyphs into place. Positions of glyphs not yet moved are still those of the long line, so
    // widths are measured from the left edge of a line's first glyph.
    const float x = a.num(1), y = a.num(2), w = a.num(3), h = a.num(4);
    const juce::String text = a.text(5);
    const juce::Colour colour = a.packed(6);
    const FontRecord& record = a.font(7);
    const juce::Justification justify = a.justify(8);
    // Checked by hand because num would read nil as a spacing of 0.
    if (a.isNil(9)) throw a.argumentError(9, "lineSpacing expected");
    const float lineSpacing = a.num(9);
    const juce::Font& font = record.font;
    g.setColour(colour);
    g.setFont(font);
    juce::Graphics::ScopedSaveState keep(g);
    g.reduceClipRegion(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
    const float firstBaseline = std::ceil(y - 0.5f + font.getAscent());
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, x, firstBaseline);
    const int count = glyphs.getNumGlyphs();
    float baseline = firstBaseline;
    int i = 0;
    while (i < count) {
        const int start = i;
        const float lineStartX = glyphs.getGlyph(start).getLeft();
        int end = count;  // one past the line's last glyph
        // Index just after the last blank seen in this line, or -1 while there is none.
        int lastSpaceEnd = -1;
        int k = start;
        while (k < count) {
            const juce::PositionedGlyph& glyph = glyphs.getGlyph(k);
            const juce::juce_wchar c = glyph.getCharacter();
            if (IsBreak(c)) {
                end = k + 1;
                // CR followed by LF is one break, so it does not give an empty line in between.
                if (c == '\r' && k + 1 < count && glyphs.getGlyph(k + 1).getCharacter() == '\n') end = k + 2;
                break;
            }
            if (glyph.isWhitespace()) {
                lastSpaceEnd = k + 1;
            } else if (k > start && glyph.getRight() >= lineStartX + w + 0.0001f) {
                // Breaks after the last blank, or inside the word when the line has none. In "ab
                // cd" with d too wide, the blank is glyph 2, so end is 3 and the next line starts
                // at c. The test k > start above keeps at least one glyph on each line, without
                // which the outer loop would not advance.
                end = lastSpaceEnd > start ? lastSpaceEnd : k;
                break;
            }
            ++k;
        }
        // The right edge of the last visible glyph; blanks and breaks at the end of a line do not
        // count when it is aligned.
        float rightEdge = lineStartX;
        for (int m = start; m < end; ++m) {
            const juce::PositionedGlyph& glyph = glyphs.getGlyph(m);
            if (!glyph.isWhitespace() && !IsBreak(glyph.getCharacter())) rightEdge = glyph.getRight();
        }
        float offset = 0;
        if (justify.testFlags(juce::Justification::right)) offset = lineStartX + w - rightEdge;
        else if (justify.testFlags(juce::Justification::horizontallyCentred)) offset = (lineStartX + w - rightEdge) / 2;
        // Moves the run back to x, adds the alignment and drops it to its own baseline. With x 10,
        // w 50, a line start of 70 and a right edge of 100, right alignment has offset 20 and the
        // shift is -40, which puts the edge at 60, the box's right side.
        glyphs.moveRangeOfGlyphs(start, end - start, x - lineStartX + offset, baseline - firstBaseline);
        baseline += lineSpacing + font.getHeight();
        i = end;
    }
    glyphs.draw(g);
}

// 410: a text block laid out by JUCE.
void TextBlock(juce::Graphics& g, const Args& a) {
    const int x = a.i(1);
    const float y = a.num(2), width = a.num(3);
    const juce::Colour colour = a.colour4(4);
    const juce::String text = a.text(8);
    const int justification = a.i(9);
    const FontRecord& record = a.font(10);
    const float height = a.numOr(11, 0);
    const bool fitted = a.boolean(16);
    const float horizontalScale = a.numOr(17, 1);
    // Tested before the empty-text return, so a wrong justification is reported even when there is
    // nothing to draw.
    if (justification < 1 || justification > 3) throw a.argumentError(9, "expected justification integer 1, 2 or 3");
    if (text.isEmpty()) return;
    g.setColour(colour);
    const juce::Justification layout = justification == 1   ? juce::Justification::topLeft
                                       : justification == 2 ? juce::Justification::centredTop
                                                            : juce::Justification::topRight;
    juce::GlyphArrangement glyphs;
    if (!fitted) {
        // addJustifiedText expects the first baseline, hence the added ascent, while addFittedText
        // below takes the top of a box.
        glyphs.addJustifiedText(record.font, text, static_cast<float>(x), y + record.font.getAscent(), width, layout);
        glyphs.draw(g);
    } else if (horizontalScale == 1.0f) {
        glyphs.addFittedText(record.font, text, static_cast<float>(x), y, width, height, layout, 1, 1.0f);
        glyphs.draw(g);
    } else {
        // Laid out at x 0 because the scaling would move any other start: at scale 0.5 a text
        // placed at 100 would land at 50. The translation afterwards brings it to x.
        glyphs.addFittedText(record.font, text, 0, y, width, height, layout, 1, 1.0f);
        glyphs.draw(g, juce::AffineTransform::scale(horizontalScale, 1.0f).translated(static_cast<float>(x) - 0.4f, 0));
    }
}

// 1300: the image at (x, y) covering its pixel size × scaling.
void DrawScaledImage(juce::Graphics& g, const juce::Image& image, float x, float y, float opacity) {
    const float s = ImageScaling(image);
    // A negative or non-finite scaling draws nothing; 0 has already been read as 1 by
    // ImageScaling.
    if (!(s > 0) || !std::isfinite(s)) return;
    // The translation is divided by s because the scaling that follows multiplies it again: x 30
    // at s 0.5 becomes 60 and then 30.
    g.setOpacity(opacity);
    if (s == 1.0f) g.drawImageTransformed(image, juce::AffineTransform::translation(x, y));
    else g.drawImageTransformed(image, juce::AffineTransform::translation(x / s, y / s).scaled(s));
}

// Runs one list on one graphics context. saves_ counts the states this object has pushed on the
// context, so that run can take back the same number whether the list ended well or threw.
class Interpreter {
public:
    Interpreter(lua_State* L, juce::Graphics& g) : L_(L), g_(g) {}

    // Returns false with the message when the list holds an error.
    bool run(std::string& error) {
        // This first saved state is what reset returns to when no further state was pushed. It is
        // counted like the later ones and undone by the loop at the end.
        g_.saveState();
        ++saves_;
        bool ok = true;
        try {
            interpret();
        } catch (const ListError& e) {
            error = e.message;
            ok = false;
        } catch (const std::exception& e) {
            // Catches failures of the C++ library as well, such as running out of memory, so they
            // reach the script as a message too.
            error = std::string("renderGCOperations: ") + e.what();
            ok = false;
        }
        while (saves_-- > 0) g_.restoreState();
        return ok;
    }

private:
    // Drops the clip, origin and colour set since the latest save and saves again at once, so the
    // number of saved states, and with it saves_, is unchanged.
    void reset() {
        g_.restoreState();
        g_.saveState();
    }

    void interpret() {
        // The list must be on top of the stack. Its index is absolute and marks the height the
        // stack is cut back to after each operation.
        const int list = lua_gettop(L_);
        lua_checkstack(L_, 30);
        // The length comes from the field "n", not from the array itself; without that field n is
        // 0 and nothing is drawn.
        lua_getfield(L_, list, "n");
        const lua_Integer n = lua_tointeger(L_, -1);
        lua_pop(L_, 1);
        for (lua_Integer at = 1; at <= n;) {
            lua_rawgeti(L_, list, static_cast<int>(at));
            const lua_Integer code = lua_tointeger(L_, -1);
            lua_settop(L_, list);
            const int count = ArgumentCount(code);
            // The length of an unknown operation is not known, so the next code cannot be found.
            // The list ends here with a message on stderr but without an error, and what was drawn
            // before stays.
            if (count < 0) {
                std::fprintf(stderr, "UNKNOWN GC OPERATION: %d\n", static_cast<int>(code));
                return;
            }
            perform(code, Args(L_, list, static_cast<int>(at)), static_cast<int>(at));
            lua_settop(L_, list);
            // Steps over the code and its arguments: after 1250 at element 1, with 5 arguments,
            // the next code is element 7.
            at += 1 + count;
        }
    }

    // Carries out one operation. Arguments that must be a font or an image throw a ListError when
    // they are not, and codeIndex is there for the message about an empty image.
    void perform(lua_Integer code, const Args& a, int codeIndex) {
        juce::Graphics& g = g_;
        switch (code) {
            case 0:
                reset();
                g.reduceClipRegion(a.i(1), a.i(2), a.i(3), a.i(4));
                break;
            case 10: break;
            case 20: {
                juce::Image& image = a.bitmap(1, "ReduceClippingArea", codeIndex);
                g.saveState();
                // Counted so that run restores this extra state too.
                ++saves_;
                g.reduceClipRegion(image, juce::AffineTransform::translation(static_cast<float>(a.i(2)),
                                                                             static_cast<float>(a.i(3))));
                break;
            }
            case 30: {
                const juce::Rectangle<float> r(static_cast<float>(a.i(1)), static_cast<float>(a.i(2)),
                                               static_cast<float>(a.i(3)), static_cast<float>(a.i(4)));
                const float corner = a.num(5);
                juce::Path path;
                // The clip becomes everything visible except the rectangle. Under the even-odd
                // rule set below, the inner shape cuts a hole in the outer one; with non-zero
                // winding the overlap could count as filled.
                path.addRectangle(g.getClipBounds().toFloat());
                if (corner > 0) path.addRoundedRectangle(r, corner);
                else path.addRectangle(r);
                path.setUsingNonZeroWinding(false);
                g.saveState();
                ++saves_;
                g.reduceClipRegion(path);
                break;
            }
            case 100:
                g.setColour(a.colour4(5));
                g.drawLine(a.num(1), a.num(2), a.num(3), a.num(4), a.num(9));
                break;
            case 110:
            case 120:
                g.setColour(a.colour4(4));
                // The two codes differ only in direction: 110 runs along x and 120 along y.
                DashedLine(g, a.i(1), a.i(2), a.i(3), a.i(8), a.i(9), code == 120);
                break;
            case 150:
                g.setColour(a.colour4(3));
                g.fillRect(a.i(1), a.i(2), 1, 1);
                break;
            case 200:
                g.setColour(a.colour4(5));
                g.drawRect(juce::Rectangle<float>(a.num(1), a.num(2), a.num(3), a.num(4)), a.num(9));
                break;
            case 210: {
                const float x = a.num(1), y = a.num(2), w = a.num(3), h = a.num(4), t = a.num(9), corner = a.num(10);
                g.setColour(a.colour4(5));
                if (corner <= 0) {
                    g.drawRect(juce::Rectangle<float>(x, y, w, h), t);
                    break;
                }
                // The frame is what lies between the outer rectangle and a smaller rounded one,
                // again by the even-odd rule. Filling the outer rounded rectangle through this
                // clip leaves a border t thick.
                juce::Path frame;
                frame.addRectangle(x, y, w, h);
                // The inner radius is reduced by half the thickness: corner 8 with t 4 gives 6. It
                // is held at 0 for thick borders.
                frame.addRoundedRectangle(x + t, y + t, w - 2 * t, h - 2 * t, std::max(corner - t / 2, 0.0f));
                frame.setUsingNonZeroWinding(false);
                juce::Graphics::ScopedSaveState keep(g);
                g.reduceClipRegion(frame);
                g.fillRoundedRectangle(x, y, w, h, corner);
                break;
            }
            case 220: {
                const float x = a.num(1), y = a.num(2), w = a.num(3), h = a.num(4), t = a.num(11);
                g.setColour(a.colour4(5));
                juce::Path arc;
                // A stroke spreads half its width to each side, so the arc is inset by t / 2 to
                // stay in its box. For x 10, w 40 and t 4 the centre line runs from 12 to 48 and
                // the ink from 10 to 50.
                arc.addArc(x + t / 2, y + t / 2, w - t, h - t, a.num(9), a.num(10), true);
                g.strokePath(arc, juce::PathStrokeType(t));
                break;
            }
            case 250:
                g.setColour(a.colour4(5));
                g.fillRect(juce::Rectangle<float>(a.num(1), a.num(2), a.num(3), a.num(4)));
                break;
            case 251: GradientRectangle(g, a, 1, false); break;
            case 260: {
                const float corner = a.num(9);
                g.setColour(a.colour4(5));
                if (corner > 0) g.fillRoundedRectangle(a.num(1), a.num(2), a.num(3), a.num(4), corner);
                else g.fillRect(juce::Rectangle<float>(a.num(1), a.num(2), a.num(3), a.num(4)));
                break;
            }
            case 261: GradientRectangle(g, a, 1, true); break;
            case 262: ColourField(g, a.num(1), a.num(2), a.num(3), a.num(4), a.colour4(5)); break;
            case 263:
                Checkerboard(g, a.num(1), a.num(2), a.num(3), a.num(4), a.colour4(5), a.colour4(9), a.num(13), a.num(14),
                             a.num(15));
                break;
            case 270: {
                g.setColour(a.colour4(5));
                juce::Path pie;
                pie.addPieSegment(a.num(1), a.num(2), a.num(3), a.num(4), a.num(9), a.num(10), 0.0f);
                g.fillPath(pie);
                break;
            }
            case 300: {
                juce::Image& image = a.bitmap(1, "DrawImage", codeIndex);
                // Opacity arrives as 0 to 255 and is scaled to 0 to 1.
                g.setOpacity(static_cast<float>(a.i(10)) / 255.0f);
                const int dw = a.i(4), dh = a.i(5), sw = a.i(8), sh = a.i(9);
                if (dw > 0 && dh > 0 && sw > 0 && sh > 0)
                    g.drawImage(image, a.i(2), a.i(3), dw, dh, a.i(6), a.i(7), sw, sh);
                break;
            }
            case 301: {
                juce::Image& image = a.bitmap(1, "DrawImage", codeIndex);
                g.setOpacity(static_cast<float>(a.i(9)) / 255.0f);
                const int dw = a.i(4), dh = a.i(5), sw = a.i(7), sh = a.i(8);
                // Both sizes are divisors below. They serve only for the scale, since the image is
                // drawn whole: dw 100 with sw 50 doubles it.
                if (sw == 0 || sh == 0) break;
                // The order matters: the turning centre in arguments 10 and 11 is measured on the
                // scaled image from its own corner, before the image is moved to its place.
                const auto transform =
                    juce::AffineTransform::scale(static_cast<float>(dw) / sw, static_cast<float>(dh) / sh)
                        .rotated(a.num(12), a.num(10), a.num(11))
                        .translated(static_cast<float>(a.i(2)), static_cast<float>(a.i(3)));
                g.drawImageTransformed(image, transform);
                break;
            }
            case 310: {
                juce::Image& image = a.bitmap(1, "FillImageAlpha", codeIndex);
                g.setColour(a.colour4(10));
                const int dw = a.i(4), dh = a.i(5), sw = a.i(8), sh = a.i(9);
                // The final true makes JUCE use the image's alpha channel as a mask filled with
                // the current colour, instead of drawing its own colours.
                if (dw > 0 && dh > 0 && sw > 0 && sh > 0)
                    g.drawImage(image, a.i(2), a.i(3), dw, dh, a.i(6), a.i(7), sw, sh, true);
                break;
            }
            case 410: TextBlock(g, a); break;
            case 500: {
                // The object first, then x and y; anything but a painter
                // object draws nothing.
                a.push(1);
                // The pointer is used after the pop, while the list still holds the object.
                ui::PainterObject* painter = ui::ToPainterObject(L_, -1);
                lua_pop(L_, 1);
                if (painter) painter->Paint(a.i(2), a.i(3), g);
                break;
            }
            case 1100: {
                const float x1 = a.num(1), y1 = a.num(2);
                float x2 = a.num(3), y2 = a.num(4);
                const float t = a.num(6);
                g.setColour(a.packed(5));
                // Without the flag this is a plain line; with it the stroke gets round ends.
                if (!a.boolean(7)) {
                    g.drawLine(x1, y1, x2, y2, t);
                    break;
                }
                // Equal end points leave the stroke without a direction, so the end is nudged by a
                // tiny amount.
                if (x1 == x2 && y1 == y2) {
                    x2 += 0.00001f;
                    y2 += 0.00001f;
                }
                juce::Path line;
                line.startNewSubPath(x1, y1);
                line.lineTo(x2, y2);
                g.strokePath(line, juce::PathStrokeType(t, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
                break;
            }
            case 1250:
                g.setColour(a.packed(5));
                g.fillRect(juce::Rectangle<float>(a.num(1), a.num(2), a.num(3), a.num(4)));
                break;
            case 1260:
                g.setColour(a.packed(5));
                g.fillRoundedRectangle(a.num(1), a.num(2), a.num(3), a.num(4), a.num(6));
                break;
            case 1300: DrawScaledImage(g, a.image(3), a.num(1), a.num(2), a.num(4)); break;
            case 1305: {
                const float x = a.num(1), y = a.num(2), w = a.num(3), h = a.num(4);
                juce::Image& image = a.image(5);
                const float opacity = a.num(6);
                const float s = ImageScaling(image);
                // The size in script units, scaling included, as the box is given in the same
                // units.
                const float W = image.getWidth() * s, H = image.getHeight() * s;
                if (!(W > 0) || !(H > 0) || !std::isfinite(W) || !std::isfinite(H)) break;
                // Fits the image into the box without distortion, using the smaller ratio and
                // centring it in the other direction. An image of 200 x 100 in a box of 100 x 100
                // has ratios 0.5 and 1, so k is 0.5 and oy is 25.
                const float kx = w / W, ky = h / H;
                float k = kx, ox = 0, oy = 0;
                if (kx > ky) {
                    k = ky;
                    ox = (w - W * ky) / 2;
                } else if (kx < ky) {
                    k = kx;
                    oy = (h - H * kx) / 2;
                }
                juce::Graphics::ScopedSaveState keep(g);
                g.addTransform(juce::AffineTransform::scale(k).translated(x + ox, y + oy));
                // Drawn at 0, 0 because the transform already holds the position; the image's own
                // scaling is applied inside it.
                DrawScaledImage(g, image, 0, 0, opacity);
                break;
            }
            case 1400: {
                const juce::String text = a.text(3);
                g.setColour(a.packed(4));
                g.setFont(a.font(5).font);
                g.drawSingleLineText(text, static_cast<int>(a.num(1)), static_cast<int>(a.num(2)), a.justify(6));
                break;
            }
            case 1405: BoxedLine(g, a, false); break;
            case 1410: BoxedLine(g, a, true); break;
            case 1415: WrappedText(g, a); break;
            case 2000: clip_.stack.push_back(clip_.clip); break;
            case 2001:
                if (clip_.stack.empty()) break;
                clip_.clip = clip_.stack.back();
                applyClip();
                break;
            case 2010: {
                // Adding the origin turns the script's rectangle into the coordinates in which the
                // clip is kept.
                const juce::Rectangle<int> wanted(a.numToInt(1) + clip_.originX, a.numToInt(2) + clip_.originY,
                                                  a.numToInt(3), a.numToInt(4));
                const int left = std::max(clip_.clip.getX(), wanted.getX());
                const int top = std::max(clip_.clip.getY(), wanted.getY());
                const int right = std::min(clip_.clip.getRight(), wanted.getRight());
                const int bottom = std::min(clip_.clip.getBottom(), wanted.getBottom());
                // The clip can only shrink here. With a clip from 0 to 100 and a request from 70
                // to 120, 70 to 100 remains; a request from 110 to 160 has no overlap and leaves
                // an empty clip, which hides what follows.
                clip_.clip = right - left < 0 || bottom - top < 0 ? juce::Rectangle<int>()
                                                                  : juce::Rectangle<int>(left, top, right - left, bottom - top);
                applyClip();
                break;
            }
            case 2020: {
                const int dx = a.numToInt(1), dy = a.numToInt(2);
                // setOrigin is relative to the current origin, so the record adds up the same
                // steps to stay in line with the context.
                g.setOrigin(dx, dy);
                clip_.originX += dx;
                clip_.originY += dy;
                break;
            }
            default: break;
        }
    }

    // Rebuilds the context from the record. The clip is set before the origin because its
    // rectangle is in the list's starting coordinates; after setOrigin it would be shifted by the
    // origin a second time.
    void applyClip() {
        reset();
        g_.reduceClipRegion(clip_.clip);
        g_.setOrigin(clip_.originX, clip_.originY);
    }

    lua_State* L_;
    juce::Graphics& g_;
    int saves_ = 0;
    ClipRecord clip_;
};

}  // namespace

// Expects the list on top of the stack and raises a Lua error when it fails. The message is copied
// to the Lua stack inside the inner block, so the std::string is already destroyed when lua_error
// jumps away.
void LuaComponent::renderGCOperations(LuaComponent*, lua_State* L, juce::Graphics& g) {
    bool failed = false;
    {
        std::string error;
        failed = !Interpreter(L, g).run(error);
        if (failed) lua_pushlstring(L, error.data(), error.size());
    }
    if (failed) lua_error(L);
}

// The same for callers outside a protected call. It returns false on an error and leaves the
// message on the stack for the caller to pop.
bool LuaComponent::renderGCOperationsProtected(LuaComponent* component, lua_State* L, int list, juce::Graphics& g) {
    // The pushes below would shift a relative index, so it is made absolute: -1 on a stack of 5
    // becomes 5. Pseudo-indices such as the registry are left alone.
    if (list < 0 && list > LUA_REGISTRYINDEX) list = lua_gettop(L) + list + 1;
    struct Job {
        LuaComponent* component;
        juce::Graphics* g;
    } job{component, &g};
    // A pointer to a local is enough here, because the closure runs and ends inside the lua_pcall
    // below.
    lua_pushlightuserdata(L, &job);
    lua_pushcclosure(L, [](lua_State* S) -> int {
        auto* j = static_cast<Job*>(lua_touserdata(S, lua_upvalueindex(1)));
        // Leaves just the list on the stack, which puts it on top, where the interpreter looks for
        // it.
        lua_settop(S, 1);
        renderGCOperations(j->component, S, *j->g);
        return 0;
    }, 1);
    lua_pushvalue(L, list);
    return lua_pcall(L, 1, 0, 0) == 0;
}

}  // namespace qvn
