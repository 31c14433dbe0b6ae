// platformGUI's bitmap functions: PNG files and strings, bitmaps made from
// pixel data, cropping, drawing-operation lists rendered onto bitmaps (with
// supersampling or blur), and the process-wide image cache.
//
// Lua errors unwind with longjmp: every check that raises one runs before
// any C++ value with a destructor exists, and later failures are thrown as
// exceptions that ProtectedCFunction turns into Lua errors.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <png.h>

#include "juce_gui/font_bitmap_objects.h"
#include "juce_gui/font_factory.h"
#include "juce_gui/image_cache.h"
#include "juce_gui/lua_component.h"
#include "juce_gui/platform_gui.h"
#include "juce_gui/resample_image.h"

namespace qvn {

namespace {

// Builds the messages thrown as exceptions. Text beyond 1023 characters is cut off, so a very long
// path shortens the message instead of overrunning the buffer.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// Raises a Lua error when the argument is not a bitmap userdata. The userdata holds a pointer that
// may be null, so callers test the result before they use it.
juce::Image* CheckBitmap(lua_State* L, int index) {
    return *static_cast<juce::Image**>(luaL_checkudata(L, index, kBitmapMetatable));
}

// Whether width x height pixels of `bytes` bytes fit one allocation that
// JUCE's int arithmetic can address.
bool SizeFits(int64_t width, int64_t height, int bytes) {
    // Both sides are capped at INT_MAX before the multiplication, so the 64-bit product cannot
    // overflow. Dividing the limit by the pixel size avoids a further multiplication: with 4 bytes
    // per pixel, up to 536870911 pixels pass.
    return width >= 1 && height >= 1 && width <= INT_MAX && height <= INT_MAX && width * height <= INT_MAX / bytes;
}

// PNG bytes to an image (ARGB premultiplied when the file has alpha, else
// RGB), or an invalid image. libpng's own reading interface catches its
// errors itself: JUCE's reader, built against the system libpng, does not
// survive damaged data.
juce::Image DecodePNG(const void* data, size_t size) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size)) return {};
    // Read before the format is replaced on the next line, since RGBA output is requested for
    // files without alpha too and the flag would then always be set.
    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png.format = PNG_FORMAT_RGBA;
    // The header alone gives the size, so a file claiming huge dimensions is refused before the
    // pixel buffer is allocated. Leaving between the two libpng read calls requires freeing the
    // reader state by hand.
    if (!SizeFits(png.width, png.height, 4)) {
        png_image_free(&png);
        return {};
    }
    std::vector<png_byte> rgba(PNG_IMAGE_SIZE(png));
    // This call releases libpng's state itself, on success and on failure, so no png_image_free
    // follows. A stride of 0 means tightly packed rows, which the single running input pointer
    // below relies on.
    if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) return {};
    const int w = static_cast<int>(png.width), h = static_cast<int>(png.height);
    juce::Image image(alpha ? juce::Image::ARGB : juce::Image::RGB, w, h, false);
    juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
    const png_byte* in = rgba.data();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, in += 4) {
            juce::uint8* p = pixels.getPixelPointer(x, y);
            if (alpha) {
                auto* pixel = reinterpret_cast<juce::PixelARGB*>(p);
                pixel->setARGB(in[3], in[0], in[1], in[2]);
                // JUCE's ARGB pixels hold colours already multiplied by alpha, while PNG stores
                // them straight. A red of 255 at alpha 128 becomes 128.
                pixel->premultiply();
            } else {
                reinterpret_cast<juce::PixelRGB*>(p)->setARGB(255, in[0], in[1], in[2]);
            }
        }
    return image;
}

// Reads the whole file into memory and hands it to DecodePNG. Failure to open and failure to
// decode give separate messages, and both are thrown because the stream and the memory block must
// be destroyed before Lua's error leaves the function.
int LoadPNGFile(lua_State* L) {
    getMainLuaComponent(L, true);
    const char* path = luaL_checkstring(L, 1);
    const std::unique_ptr<juce::FileInputStream> in = FileAtUTF8Path(path).createInputStream();
    if (!in || !in->openedOk()) throw std::runtime_error(Format("Could not open PNG file: %s", path));
    juce::MemoryBlock bytes;
    in->readIntoMemoryBlock(bytes);
    const juce::Image image = DecodePNG(bytes.getData(), bytes.getSize());
    if (!image.isValid()) throw std::runtime_error(Format("PNG file %s is not valid.", path));
    PushBitmap(L, image);
    return 1;
}

// Takes the string with its explicit length, because PNG data contains zero bytes that would end a
// C string early.
int LoadPNGString(lua_State* L) {
    getMainLuaComponent(L, true);
    size_t length = 0;
    const char* data = luaL_checklstring(L, 1, &length);
    const juce::Image image = DecodePNG(data, length);
    if (!image.isValid()) throw std::runtime_error("Provided PNG data is not valid.");
    PushBitmap(L, image);
    return 1;
}

// Writes over an existing file from its start (a file stream alone would
// append, and the file would keep showing the old picture).
int SavePNGFile(lua_State* L) {
    // Returns true or false to the script. A null or invalid bitmap and a failed write both give
    // false; only arguments of the wrong type raise an error.
    juce::Image* image = CheckBitmap(L, 1);
    const char* path = luaL_checkstring(L, 2);
    bool ok = false;
    if (image && image->isValid()) {
        juce::FileOutputStream out(FileAtUTF8Path(path), 16384);
        // truncate cuts the file at the current write position, so the move to 0 has to come first
        // for the old contents to go.
        if (out.openedOk() && out.setPosition(0) && out.truncate().wasOk()) {
            ok = juce::PNGImageFormat().writeImageToStream(*image, out);
            // Output is buffered, so a write error such as a full disk may only show once the
            // buffer is flushed. The status is therefore read after the flush.
            out.flush();
            ok = ok && out.getStatus().wasOk();
        }
    }
    lua_pushboolean(L, ok);
    return 1;
}

// Returns nothing when the key is unknown, otherwise three values: bitmap or nil, text or nil, and
// true. The final true lets a script tell an entry stored without a bitmap from a missing one.
int GetCachedBitmap(lua_State* L) {
    LuaComponent* main = getMainLuaComponent(L, true);
    const char* key = luaL_checkstring(L, 1);
    const std::optional<QVNImageCache::Entry> entry = QVNImageCache::Find(key);
    if (!entry) return 0;
    if (entry->image) {
        // Editability is tracked by the main component, not by the bitmap, so it is registered
        // again here. Without this the render functions would refuse a cached bitmap that was
        // editable when stored.
        if (entry->editable) main->addEditableBitmap(*entry->image);
        PushBitmap(L, *entry->image);
    } else {
        lua_pushnil(L);
    }
    if (entry->text) lua_pushlstring(L, entry->text->data(), entry->text->size());
    else lua_pushnil(L);
    lua_pushboolean(L, 1);
    return 3;
}

// Stores a bitmap, a text, both or neither under the key, together with whether the main component
// counts the bitmap as editable. GetCachedBitmap reads the same entry back.
int AddCachedBitmap(lua_State* L) {
    LuaComponent* main = getMainLuaComponent(L, true);
    const char* key = luaL_checkstring(L, 1);
    // An explicit nil is accepted and stores an entry without a bitmap, but leaving the argument
    // out is an error.
    luaL_checkany(L, 2);
    juce::Image* image = lua_isnil(L, 2) ? nullptr : CheckBitmap(L, 2);
    size_t textLength = 0;
    const char* text = luaL_optlstring(L, 3, nullptr, &textLength);
    // Copied with its length so that text containing zero bytes survives. The copy is made after
    // the last argument check, since a Lua error would skip the string's destructor.
    const std::optional<std::string> storedText = text ? std::optional<std::string>(std::string(text, textLength)) : std::nullopt;
    if (image && image->isValid())
        QVNImageCache::CacheImage(key, *image, main->isEditableBitmap(*image), storedText);
    else
        QVNImageCache::CacheImage(key, std::nullopt, false, storedText);
    return 0;
}

// Finds the smallest box holding every pixel that is not fully transparent, widens it outwards to
// multiples of grid, and returns bitmap, x, y, width and height. The position is where the box lay
// in the source. An entirely transparent bitmap returns no values.
int CropBitmap(lua_State* L) {
    LuaComponent* main = getMainLuaComponent(L, true);
    juce::Image* image = CheckBitmap(L, 1);
    const lua_Integer grid = luaL_optinteger(L, 2, 1);
    if (grid < 1) return luaL_argerror(L, 2, "cropBitmap: grid must be 1 or more");
    if (!image || image->getFormat() != juce::Image::ARGB)
        return luaL_error(L, "cropBitmap: bitmap must be in RGBA format.");
    const int w = image->getWidth(), h = image->getHeight();
    if (w < 1 || h < 1) return 0;
    // The box starts inside out, so the first visible pixel sets all four sides. If right is still
    // -1 after the scan, no such pixel exists.
    int left = w, right = -1, top = h, bottom = -1;
    {
        const juce::Image::BitmapData pixels(*image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (reinterpret_cast<const juce::PixelARGB*>(pixels.getPixelPointer(x, y))->getAlpha() != 0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
    }
    if (right < 0) return 0;
    const int64_t g = grid;
    // Left and top round down to the grid. With grid 8 and visible columns 10 to 20, x is 8 and
    // the width is 20 - 4 + 8 - 8 = 16, covering columns 8 to 23.
    const int64_t x = left - left % g, y = top - top % g;
    const int64_t width = right - right % g + g - x, height = bottom - bottom % g + g - y;
    // The grid comes from the script and may be enormous, and the box is never smaller than one
    // grid cell, so the result is checked before the narrowing casts below.
    if (!SizeFits(width, height, 4))
        throw std::runtime_error(Format("cropBitmap: grid %lld gives a bitmap too large to make.", static_cast<long long>(grid)));
    // The width is a multiple of grid, so when it equals w the rounded right edge cannot lie past
    // w and x must be 0; the same holds for y. The original userdata can then be returned with
    // offsets of 0 and no copy.
    if (width == w && height == h) {
        lua_pushvalue(L, 1);
        lua_pushinteger(L, 0);
        lua_pushinteger(L, 0);
    } else {
        juce::Image cropped(juce::Image::ARGB, static_cast<int>(width), static_cast<int>(height), true);
        {
            // The box is cleared, then the source pixels inside it copied.
            const juce::Image::BitmapData from(*image, juce::Image::BitmapData::readOnly);
            juce::Image::BitmapData to(cropped, juce::Image::BitmapData::writeOnly);
            // Rounding up can carry the box past the source's right or bottom edge. In an image 20
            // wide with grid 8, a box from 8 to 24 copies only 12 columns; the remainder stays
            // transparent.
            const int copyWidth = static_cast<int>(std::min<int64_t>(width, w - x));
            for (int row = 0; row < height && y + row < h; ++row)
                std::memcpy(to.getLinePointer(row), from.getPixelPointer(static_cast<int>(x), static_cast<int>(y) + row),
                            static_cast<size_t>(copyWidth) * 4);
        }
        // A new crop becomes editable, whereas the uncropped path above leaves the bitmap's status
        // as it was.
        main->addEditableBitmap(cropped);
        PushBitmap(L, cropped);
        lua_pushinteger(L, static_cast<lua_Integer>(x));
        lua_pushinteger(L, static_cast<lua_Integer>(y));
    }
    lua_pushinteger(L, static_cast<lua_Integer>(width));
    lua_pushinteger(L, static_cast<lua_Integer>(height));
    return 5;
}

// Makes an editable bitmap of the given size and format, cleared when no data string is passed.
// Given data must match the size exactly, which keeps the row copies below inside the string.
int CreateBitmap(lua_State* L) {
    LuaComponent* main = getMainLuaComponent(L, true);
    const lua_Integer width = luaL_checkinteger(L, 1);
    const lua_Integer height = luaL_checkinteger(L, 2);
    static const char* const formats[] = {"single", "rgb", "rgba", nullptr};
    const int format = luaL_checkoption(L, 3, nullptr, formats);
    const int bytes = format == 0 ? 1 : format == 1 ? 3 : 4;
    size_t length = 0;
    const char* data = luaL_optlstring(L, 4, nullptr, &length);
    // Must precede the product below: with the size bounded, width * height * bytes fits an int
    // and cannot overflow.
    if (!SizeFits(width, height, bytes))
        return luaL_error(L, "createBitmap: a bitmap of %lld x %lld pixels cannot be made.", static_cast<long long>(width),
                          static_cast<long long>(height));
    const int64_t expected = width * height * bytes;
    if (data && static_cast<int64_t>(length) != expected)
        return luaL_error(L, "Data size is %d, expected %d (width * height * %d byte per pixel)", static_cast<int>(length),
                          static_cast<int>(expected), bytes);
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    juce::Image image(format == 0 ? juce::Image::SingleChannel : format == 1 ? juce::Image::RGB : juce::Image::ARGB, w, h,
                      true);
    if (data) {
        juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        const auto* in = reinterpret_cast<const juce::uint8*>(data);
        for (int y = 0; y < h; ++y) {
            juce::uint8* line = pixels.getLinePointer(y);
            // Source rows are packed without gaps, but the bitmap's rows may be padded, so each
            // row's start is computed for both sides and the data is not copied in one block.
            const juce::uint8* row = in + static_cast<size_t>(y) * static_cast<size_t>(w) * static_cast<size_t>(bytes);
            if (format != 2) {
                std::memcpy(line, row, static_cast<size_t>(w) * static_cast<size_t>(bytes));
                continue;
            }
            // R, G, B, A bytes, stored as they come (not premultiplied).
            for (int x = 0; x < w; ++x, row += 4)
                reinterpret_cast<juce::PixelARGB*>(pixels.getPixelPointer(x, y))->setARGB(row[3], row[0], row[1], row[2]);
        }
    }
    main->addEditableBitmap(image);
    PushBitmap(L, image);
    return 1;
}

// The editable bitmap at argument 2 of the render functions.
juce::Image* CheckEditable(lua_State* L, LuaComponent* main) {
    juce::Image* image = CheckBitmap(L, 2);
    // luaL_argerror does not return, so a bitmap handed back is non-null, valid and registered as
    // editable with this main component.
    if (!image || !image->isValid() || !main->isEditableBitmap(*image))
        luaL_argerror(L, 2, "Expected editable bitmap object created with createBitmap.");
    return image;
}

// Draws the operation list at argument 1 onto the editable bitmap at argument 2. With a scale
// other than 1 it draws on a temporary image first and resizes that: a 100 pixel wide bitmap at
// scale 0.5 is drawn 200 wide, then halved. The filter and gamma arguments take effect only for
// scales other than 1, 0.5 and 0.25.
int RenderGCOnBitmap(lua_State* L) {
    LuaComponent* main = getMainLuaComponent(L, true);
    luaL_checktype(L, 1, LUA_TTABLE);
    juce::Image* target = CheckEditable(L, main);
    const auto scale = static_cast<float>(luaL_optnumber(L, 3, 1.0));
    const char* filter = luaL_optstring(L, 4, "lanczos4");
    const auto gamma = static_cast<float>(luaL_optnumber(L, 5, 1.0));
    const int w = target->getWidth(), h = target->getHeight();
    // The operations are drawn at 1 / scale of the bitmap's size first.
    const float wide = std::ceil(static_cast<float>(w) * (1.0f / scale));
    const float tall = std::ceil(static_cast<float>(h) * (1.0f / scale));
    // Catches every unusable scale: 0 gives infinity and NaN stays NaN, so both fail isfinite,
    // while a negative scale is raised to 0 by fmax and fails SizeFits. The finiteness test comes
    // first because converting such floats to an integer is undefined.
    if (scale != 1.0f && !(std::isfinite(wide) && std::isfinite(tall) && SizeFits(static_cast<int64_t>(std::fmax(wide, 0)),
                                                                                    static_cast<int64_t>(std::fmax(tall, 0)), 4)))
        return luaL_argerror(L, 3, "renderGCOnBitmap: this scale needs an image too large to draw on");
    bool drawn = true;
    {
        const juce::Image::PixelFormat format = target->getFormat();
        if (scale == 1.0f) {
            // At scale 1 the operations go straight onto the target, with no temporary image in
            // between.
            juce::Graphics g(*target);
            drawn = LuaComponent::renderGCOperationsProtected(main, L, 1, g);
        } else {
            juce::Image large(format, static_cast<int>(wide), static_cast<int>(tall), true);
            {
                // The inner block ends this Graphics before the image is read for scaling.
                juce::Graphics g(large);
                drawn = LuaComponent::renderGCOperationsProtected(main, L, 1, g);
            }
            // A failed list leaves the bitmap as it was.
            if (drawn) {
                // The scaled image is drawn over the target, so what the bitmap already held still
                // shows through transparent areas.
                juce::Graphics g(*target);
                g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
                if (scale == 0.5f) {
                    g.drawImage(large, 0, 0, w, h, 0, 0, large.getWidth(), large.getHeight());
                } else if (scale == 0.25f) {
                    // A quarter is reached in two halvings: for a 100 pixel wide target, 400 to
                    // 200 and then 200 to 100.
                    juce::Image half(format, w * 2, h * 2, true);
                    {
                        juce::Graphics g2(half);
                        g2.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
                        g2.drawImage(large, 0, 0, w * 2, h * 2, 0, 0, large.getWidth(), large.getHeight());
                    }
                    g.drawImage(half, 0, 0, w, h, 0, 0, w * 2, h * 2);
                } else {
                    // Every other scale, including those above 1 that enlarge a smaller drawing,
                    // goes through resampleImage with the caller's filter and gamma.
                    juce::Image reduced;
                    resampleImage(reduced, large, w, h, filter, gamma);
                    g.drawImageAt(reduced, 0, 0);
                }
            }
        }
    }
    // Raised only here, once the images and Graphics objects above are destroyed, since lua_error
    // jumps out without running destructors. It raises the value on top of the stack.
    if (!drawn) return lua_error(L);
    return 0;
}

// Draws the operation list on a cleared temporary image and writes its blurred form into the
// target. Unlike RenderGCOnBitmap, this replaces the target's old pixels instead of drawing over
// them.
int RenderGCOnBluredBitmap(lua_State* L) {
    LuaComponent* main = getMainLuaComponent(L, true);
    luaL_checktype(L, 1, LUA_TTABLE);
    juce::Image* target = CheckEditable(L, main);
    bool drawn = true;
    {
        // Same format and size as the target, because applyToImage requires both when source and
        // destination are different images.
        juce::Image sharp(target->getFormat(), target->getWidth(), target->getHeight(), true);
        {
            juce::Graphics g(sharp);
            drawn = LuaComponent::renderGCOperationsProtected(main, L, 1, g);
        }
        // A failed list leaves the bitmap as it was.
        if (drawn) {
            juce::ImageConvolutionKernel kernel(6);
            kernel.createGaussianBlur(3.0f);
            kernel.applyToImage(*target, sharp, target->getBounds());
        }
    }
    if (!drawn) return lua_error(L);
    return 0;
}

// Every entry is wrapped in ProtectedCFunction because the functions throw; a new one needs the
// same wrapper. The null pair ends the loop in AddBitmapFunctions.
const luaL_Reg kBitmapFunctions[] = {
    {"loadPNGFile", ProtectedCFunction<LoadPNGFile>},
    {"loadPNGString", ProtectedCFunction<LoadPNGString>},
    {"savePNGFile", ProtectedCFunction<SavePNGFile>},
    {"getCachedBitmap", ProtectedCFunction<GetCachedBitmap>},
    {"addCachedBitmap", ProtectedCFunction<AddCachedBitmap>},
    {"cropBitmap", ProtectedCFunction<CropBitmap>},
    {"createBitmap", ProtectedCFunction<CreateBitmap>},
    {"renderGCOnBitmap", ProtectedCFunction<RenderGCOnBitmap>},
    {"renderGCOnBluredBitmap", ProtectedCFunction<RenderGCOnBluredBitmap>},
    {nullptr, nullptr},
};

}  // namespace

void AddBitmapFunctions(lua_State* L) {
    for (const luaL_Reg* f = kBitmapFunctions; f->name; ++f) {
        // The pushed function sits above the library table, hence index -2. lua_setfield pops it,
        // so the table is on top again for the next entry and on return.
        lua_pushcfunction(L, f->func);
        lua_setfield(L, -2, f->name);
    }
}

}  // namespace qvn
