// The font rasteriser on FreeType 2, with faces chosen by fontconfig.
//
// The requested size is FreeType's pixel size (the character height); the
// metrics are the size metrics (height, ascender, descender, maximum
// advance) and the OS/2 average width scaled to pixels. Smooth faces render
// 8-bit grey, the others FreeType's 1-bit mode.

#include "platform/kyPlatformFont.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <dlfcn.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>

// Turns a font description into an open face and then into pixel metrics and glyph bitmaps.
// Opening asks fontconfig for a file, loads it with FreeType and fixes the pixel size; the metrics
// and glyph calls then read from that open face, and closing releases it. Each face owns a
// FreeType library instance of its own, so faces share no FreeType state, but one face holds a
// single glyph slot that every glyph call overwrites. Matching is the step that runs under a
// process-wide lock.
struct kyPlatformFontFace
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    bool smooth = false;
};

namespace {

/// Codes 0x80 to 0x9F of Windows-1252 as Unicode; the unassigned ones stay as they are.
const unsigned short kFontWindows1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                         0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

unsigned int fontUnicodeOf(unsigned int code)
{
    // Code 0x92 becomes entry 18 of the table, 0x2019. Codes from 0xA0 to 0xFF need no mapping
    // because Windows-1252 and Unicode agree there.
    return code >= 0x80 && code < 0xA0 ? kFontWindows1252[code - 0x80] : code;
}

/// fontconfig's choice for the description: the file and the face index in it.
bool fontMatchFile(const char* face, bool bold, bool italic, char* path, unsigned int size, int& index)
{
    // fontconfig keeps process-wide state that its first users set up; the
    // calls here are serialised so threads rasterising fonts do not race it.
    static std::mutex s_lock;
    std::lock_guard<std::mutex> hold(s_lock);
    if (!FcInit())
        return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face ? face : ""));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions must come before the match: the first applies the user's and system's
    // rules, the second fills in the properties still unset.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    bool found = false;
    if (match) {
        FcChar8* file = nullptr;
        // The file string belongs to the match, so it is copied before the match is destroyed. The
        // strict comparison leaves room for the closing 0; a path that is too long counts as not
        // found.
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file &&
            std::strlen(reinterpret_cast<const char*>(file)) < size) {
            std::strcpy(path, reinterpret_cast<const char*>(file));
            // Stays 0, the first face of the file, when the match names no index.
            index = 0;
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            found = true;
        }
        FcPatternDestroy(match);
    }
    return found;
}

int fontPixels(FT_Pos value)
{
    // FreeType gives 26.6 fixed point, 64 units to a pixel, and adding half a pixel rounds to
    // nearest: 95 gives 1 and 100 gives 2.
    return static_cast<int>((value + 32) >> 6);
}

} // namespace

bool kyPlatformFontMatchFile(const char* face, bool bold, bool italic, char* path, unsigned int size)
{
    int index = 0;
    // Emptied first so a failed match leaves an empty string; with size 0 nothing is written and
    // the result is false.
    if (size)
        path[0] = 0;
    return fontMatchFile(face, bold, italic, path, size, index);
}

kyPlatformFontFace* kyPlatformFontOpen(const char* face, int size, bool bold, bool italic, bool smooth)
{
    char path[4096];
    int index = 0;
    if (!fontMatchFile(face, bold, italic, path, sizeof(path), index))
        return nullptr;
    kyPlatformFontFace* result = new kyPlatformFontFace;
    result->smooth = smooth;
    // The order matters, as each step needs the one before, and the first failure stops the chain.
    // A size of zero or less is raised to 1; the width of 0 means the same as the height.
    if (FT_Init_FreeType(&result->library) != 0 || FT_New_Face(result->library, path, index, &result->face) != 0 ||
        FT_Set_Pixel_Sizes(result->face, 0, static_cast<FT_UInt>(size > 0 ? size : 1)) != 0) {
        // Also handles a partly opened face, because the members not reached are still null.
        kyPlatformFontClose(result);
        return nullptr;
    }
    return result;
}

void kyPlatformFontClose(kyPlatformFontFace* face)
{
    if (!face)
        return;
    // The face goes before its library, since FT_Done_FreeType also destroys the faces still open
    // in it.
    if (face->face)
        FT_Done_Face(face->face);
    if (face->library)
        FT_Done_FreeType(face->library);
    delete face;
}

void kyPlatformFontGetMetrics(kyPlatformFontFace* face, kyPlatformFontMetrics& metrics)
{
    const FT_Size_Metrics& m = face->face->size->metrics;
    metrics.height = fontPixels(m.height);
    metrics.ascent = fontPixels(m.ascender);
    // FreeType's descender is normally negative, so the sign is turned to give a depth below the
    // baseline.
    metrics.descent = -fontPixels(m.descender);
    metrics.maxWidth = fontPixels(m.max_advance);
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face->face, FT_SFNT_OS2));
    // x_scale converts font units to 26.6 pixels. At 16 pixels and 2048 units per em the scale is
    // one half, so an average of 1000 gives 500, which rounds to 8 pixels. A face without an OS/2
    // table uses the maximum advance.
    metrics.averageWidth = os2 ? fontPixels(FT_MulFix(os2->xAvgCharWidth, m.x_scale)) : metrics.maxWidth;
    const char* family = face->face->family_name ? face->face->family_name : "";
    std::size_t n = 0;
    // Stops one short of the array to keep room for the 0. The unsigned cast matters because
    // tolower is undefined for negative values other than EOF.
    for (; family[n] && n < sizeof(metrics.face) - 1; ++n)
        metrics.face[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(family[n])));
    metrics.face[n] = 0;
}

bool kyPlatformFontGetGlyph(kyPlatformFontFace* face, unsigned int code, kyPlatformFontGlyph& glyph)
{
    const FT_Int32 flags = FT_LOAD_RENDER | (face->smooth ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME);
    // A character the face lacks is not an error here: FreeType loads the face's missing-glyph
    // picture instead.
    if (FT_Load_Char(face->face, fontUnicodeOf(code), flags) != 0)
        return false;
    const FT_GlyphSlot slot = face->face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    glyph.width = static_cast<int>(bitmap.width);
    glyph.rows = static_cast<int>(bitmap.rows);
    glyph.pitch = bitmap.pitch;
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    glyph.advanceX = fontPixels(slot->advance.x);
    glyph.advanceY = fontPixels(slot->advance.y);
    glyph.mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
    // Points into the face's glyph slot, so copy the bitmap before asking for another glyph or
    // closing the face.
    glyph.bits = bitmap.buffer;
    return bitmap.pixel_mode == FT_PIXEL_MODE_MONO || bitmap.pixel_mode == FT_PIXEL_MODE_GRAY;
}

bool kyPlatformFontLibraryFolder(char* path, unsigned int size)
{
    Dl_info info;
    // Looks up this function's own address, which yields the file of the module it was linked
    // into.
    if (!path || size == 0 || ::dladdr(reinterpret_cast<const void*>(&kyPlatformFontLibraryFolder), &info) == 0 ||
        !info.dli_fname)
        return false;
    const char* slash = std::strrchr(info.dli_fname, '/');
    if (!slash)
        return false;
    // Counts the slash itself: for /usr/lib/libx.so the slash is at offset 8, the length is 9, and
    // the buffer needs 10 bytes. A smaller buffer fails without being written.
    const std::size_t length = static_cast<std::size_t>(slash - info.dli_fname) + 1;
    if (length + 1 > size)
        return false;
    std::memcpy(path, info.dli_fname, length);
    path[length] = 0;
    return true;
}
