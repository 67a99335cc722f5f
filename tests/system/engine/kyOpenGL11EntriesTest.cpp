// The OpenGL 1.1 entries of the graphics layer, the error texts and the
// range-drawing fallback, on a window-less Mesa context.
#include "kyOpenGL11Entries.h"

#include "kyActiveRenderContext_OpenGL_Win32.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEntryTable.h"
#include "kyGraphicsFormat.h"
#include "kyRefPointer.h"
#include "kySystemTestDisplay.h"

#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The names carry no gl prefix: SlotOf looks them up in the entry table as written here, and the
// fill test adds the prefix to get the library symbol. There are 130 of them, the number that test
// expects kyInstallOpenGL11Entries to return, so adding an entry means changing both.
const char* const kOpenGL11Names[] = {
    "Begin", "End", "Enable", "Disable", "EnableClientState", "DisableClientState", "Hint", "PushAttrib",
    "PopAttrib", "Frustum", "Ortho", "Viewport", "Scissor", "DepthRange", "GenLists", "DeleteLists", "NewList",
    "EndList", "CallList", "CallLists", "GetTexLevelParameteriv", "Vertex3f", "Vertex3fv", "Color4d", "Color4f",
    "Vertex3d", "Vertex2i", "Vertex3i", "TexCoord2d", "TexCoord2f", "Normal3d", "Normal3f", "Color4dv", "Color4fv",
    "Vertex3dv", "TexCoord2dv", "TexCoord2fv", "Normal3dv", "Normal3fv", "Scalef", "Scaled", "EdgeFlag",
    "MatrixMode", "LoadIdentity", "LoadMatrixd", "LoadMatrixf", "MultMatrixd", "MultMatrixf", "PushMatrix",
    "PopMatrix", "Rotated", "Rotatef", "Translated", "Translatef", "PointSize", "LineWidth", "LineStipple",
    "PolygonMode", "CullFace", "DepthFunc", "DepthMask", "ColorMask", "BlendFunc", "ClearColor", "ClearDepth",
    "ClearStencil", "Clear", "StencilFunc", "StencilOp", "AlphaFunc", "GetDoublev", "GetIntegerv", "GetBooleanv",
    "GetFloatv", "TexParameteri", "TexParameterfv", "TexEnvi", "TexEnvfv", "TexGenfv", "TexGendv", "PixelStorei",
    "PixelMapfv", "PixelTransferi", "PixelTransferf", "TexImage1D", "TexSubImage1D", "TexImage2D",
    "TexSubImage2D", "ReadPixels", "DrawPixels", "Bitmap", "CopyPixels", "RasterPos3d", "RasterPos3f",
    "GetString", "EdgeFlagPointer", "ColorPointer", "VertexPointer", "NormalPointer", "IndexPointer",
    "TexCoordPointer", "DrawArrays", "ArrayElement", "DrawElements", "GetError", "IsEnabled", "BindTexture",
    "GenTextures", "DeleteTextures", "IsTexture", "AreTexturesResident", "PrioritizeTextures", "DrawBuffer",
    "ReadBuffer", "Lightfv", "Lightf", "LightModelfv", "LightModeli", "ClipPlane", "FrontFace", "Materialfv",
    "Materialf", "ColorMaterial", "Fogf", "Fogfv", "Fogi", "Fogiv", "ShadeModel", "Flush", "Finish"};

// Returns the address of the function pointer rather than the pointer, so that a caller can clear
// an entry as well as read it. The comparison is case-sensitive, the first match wins, and a name
// without an entry gives nullptr.
void** SlotOf(const char* name)
{
    unsigned int count = 0;
    const kyGraphicsEntry* entries = kyPlatformGraphicsEntries(count);
    for (unsigned int i = 0; i < count; ++i)
        if (std::strcmp(entries[i].name, name) == 0)
            return entries[i].slot;
    return nullptr;
}

// The known codes run from 0x0500 to 0x0506. Others are printed as unsigned decimals: 0x0507 gives
// 1287, and 0xFFFFFFFF gives 4294967295 rather than -1. Zero, which OpenGL uses for no error, gets
// the unknown text as well.
TEST(kyOpenGL11Entries, ErrorTexts)
{
    const struct
    {
        unsigned int code;
        const char* text;
    } rows[] = {
        {0x0500, "Invalid kyEnum"},
        {0x0501, "Invalid value"},
        {0x0502, "Invalid operation"},
        {0x0503, "Stack overflow"},
        {0x0504, "Stack underflow"},
        {0x0505, "Out of memory"},
        {0x0506, "Invalid framebuffer operation"},
        {0, "Unknown Error:0"},
        {0x0507, "Unknown Error:1287"},
        {0xFFFFFFFFu, "Unknown Error:4294967295"},
    };
    for (const auto& row : rows)
        EXPECT_STREQ(kyGraphicsErrorText(row.code).getString(), row.text) << row.code;
}

TEST(kyOpenGL11Entries, FillsEveryEntryWithTheLibraryFunctionOfItsName)
{
    // Has to stand ahead of the first write, because the test clears pointers that belong to the
    // whole process and not to this test.
    kySystemTestSupport::LayerEntriesSaved saved;
    // With each slot cleared first, a pointer left by an earlier fill cannot pass for one written
    // by the call under test.
    for (const char* name : kOpenGL11Names) {
        void** slot = SlotOf(name);
        ASSERT_NE(slot, nullptr) << name << " has no entry";
        *slot = nullptr;
    }
    kyGraphicsAbstractionLayer::imp_kyGraphicsErrorDescription = nullptr;
    // PolygonOffset is not in the list above. Its pointer is noted before the fill, so that the
    // last check can show that the call left it alone.
    void* polygonOffset = *SlotOf("PolygonOffset");
    ASSERT_EQ(kyInstallOpenGL11Entries(), 130u);
    for (const char* name : kOpenGL11Names) {
        const std::string symbol = std::string("gl") + name;
        // dlsym searches the libraries already loaded into the process. Only addresses are
        // compared and no OpenGL function is called, so this test needs no current context.
        EXPECT_EQ(*SlotOf(name), dlsym(RTLD_DEFAULT, symbol.c_str())) << symbol;
    }
    EXPECT_EQ(kyGraphicsAbstractionLayer::imp_kyGraphicsErrorDescription, &kyGraphicsErrorText);
    EXPECT_EQ(*SlotOf("PolygonOffset"), polygonOffset) << "left to the engine's version test";
}

/// A window-less 16 x 16 context made current, with the entries filled.
class CurrentContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Returning here leaves m_context empty. ready() then reports false, which is why the
        // tests ask it before they use an entry.
        if (!kySystemTestSupport::surfacelessEglOpens())
            return;
        kyRefPointer<kyActiveRenderContext_OpenGL_Win32> factory(new kyActiveRenderContext_OpenGL_Win32);
        // Eight bits each for red, green, blue and alpha, no stencil and 24 depth bits. The size
        // goes through pointer-typed parameters below, so the casts carry the number 16 and not an
        // address.
        m_format = new kyGraphicsFormat(8, 8, 8, 8, 0, 24);
        m_context = factory->create(nullptr, m_format.get(), nullptr, nullptr, nullptr, reinterpret_cast<void*>(16),
                                    reinterpret_cast<void*>(16));
        if (m_context.valid() && m_context->makeCurrent())
            kyInstallOpenGL11Entries();
    }
    void TearDown() override
    {
        if (m_context.valid())
            m_context->releaseCurrent();
    }
    bool ready() const { return m_context.valid(); }

    // Members are built in order of declaration and destroyed in reverse, so this one exists
    // before SetUp fills the entries and outlives the context and the format.
    kySystemTestSupport::LayerEntriesSaved m_saved;
    kyRefPointer<kyGraphicsFormat> m_format;
    kyRefPointer<kyActiveRenderContext> m_context;
};

TEST_F(CurrentContextTest, EntriesAreCallableOnTheCurrentContext)
{
    KY_REQUIRE_EGL(ready());
    using L = kyGraphicsAbstractionLayer;
    ASSERT_NE(L::imp_kyGetString(GL_VERSION), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(L::imp_kyGetString(GL_VERSION))),
              reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    L::imp_kyEnable(GL_DEPTH_TEST);
    EXPECT_TRUE(L::imp_kyIsEnabled(GL_DEPTH_TEST));
    L::imp_kyDisable(GL_DEPTH_TEST);
    EXPECT_FALSE(L::imp_kyIsEnabled(GL_DEPTH_TEST));
    L::imp_kyHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    int hint = 0;
    L::imp_kyGetIntegerv(GL_PERSPECTIVE_CORRECTION_HINT, &hint);
    EXPECT_EQ(hint, GL_NICEST);
    L::imp_kyMatrixMode(GL_MODELVIEW);
    L::imp_kyLoadIdentity();
    L::imp_kyTranslatef(1.0f, 2.0f, 3.0f);
    double matrix[16] = {};
    L::imp_kyGetDoublev(GL_MODELVIEW_MATRIX, matrix);
    // OpenGL stores matrices by column, so the translation (1, 2, 3) lands in elements 12, 13 and
    // 14. The identity loaded before it keeps other factors out of the product.
    EXPECT_EQ(matrix[12], 1.0);
    EXPECT_EQ(matrix[14], 3.0);
    unsigned int texture = 0;
    L::imp_kyGenTextures(1, &texture);
    // A name from GenTextures becomes a texture only when it is first bound; without this call
    // IsTexture would answer false.
    L::imp_kyBindTexture(GL_TEXTURE_2D, texture);
    EXPECT_TRUE(L::imp_kyIsTexture(texture));
    L::imp_kyDeleteTextures(1, &texture);
    const unsigned int list = L::imp_kyGenLists(1);
    L::imp_kyNewList(list, GL_COMPILE);
    L::imp_kyEndList();
    L::imp_kyDeleteLists(list, 1);
    // OpenGL keeps an error until it is read, so this one check covers the calls above and also
    // leaves a clean state for the deliberate error that follows.
    EXPECT_EQ(L::imp_kyGetError(), 0u);
    L::imp_kyEnable(0xFFFF);
    // Reading the error also resets it, so the code is kept in a variable for both checks; a
    // second call would return 0.
    const unsigned int error = L::imp_kyGetError();
    EXPECT_EQ(error, 0x0500u);
    EXPECT_STREQ(L::imp_kyGraphicsErrorDescription(error).getString(), "Invalid kyEnum");
}

/// Draws two triangles through the indices 4..7 and reads the 16 x 16 image.
std::vector<unsigned char> DrawIndexed(void (*draw)(kyEnum, unsigned int, unsigned int, int, kyEnum, const void*),
                                       unsigned int start, unsigned int end)
{
    using L = kyGraphicsAbstractionLayer;
    // The four unused vertices all lie at the origin, so a draw that shifted or ignored the
    // indices would give a different image. The last corner is off the square to make the shape
    // uneven.
    static const float vertices[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // unused 0..3
                                     -1, -1, 0, 1, -1, 0, 1, 1, 0, -0.5f, 0.9f, 0};
    static const unsigned short indices[] = {4, 5, 6, 4, 6, 7};
    L::imp_kyViewport(0, 0, 16, 16);
    L::imp_kyClearColor(0, 0, 0, 1);
    L::imp_kyClear(GL_COLOR_BUFFER_BIT);
    L::imp_kyColor4f(0, 1, 0, 1);
    L::imp_kyEnableClientState(GL_VERTEX_ARRAY);
    L::imp_kyVertexPointer(3, GL_FLOAT, 0, vertices);
    draw(GL_TRIANGLES, start, end, 6, GL_UNSIGNED_SHORT, indices);
    L::imp_kyDisableClientState(GL_VERTEX_ARRAY);
    std::vector<unsigned char> pixels(16 * 16 * 4);
    L::imp_kyFinish();
    L::imp_kyReadPixels(0, 0, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

TEST_F(CurrentContextTest, FallbackDrawsThePixelsOfRangeDrawing)
{
    KY_REQUIRE_EGL(ready());
    typedef void (*RangeDraw)(kyEnum, unsigned int, unsigned int, int, kyEnum, const void*);
    // Range drawing came with OpenGL 1.2 and is not among the 1.1 entries, so the reference
    // function is fetched through EGL.
    const RangeDraw range = reinterpret_cast<RangeDraw>(eglGetProcAddress("glDrawRangeElements"));
    ASSERT_NE(range, nullptr);
    const std::vector<unsigned char> expected = DrawIndexed(range, 4, 7);
    // Starting at byte 1 and stepping by 4 visits the green byte of each RGBA pixel. The two
    // triangles cover about 218 of the 256 pixels (128 and 90), so the limit of 50 rules out an
    // empty reference without depending on edge rules. Two empty images would otherwise compare
    // equal.
    std::size_t green = 0;
    for (std::size_t i = 1; i < expected.size(); i += 4)
        green += expected[i] == 255;
    ASSERT_GT(green, 50u) << "the reference drew something";
    EXPECT_EQ(DrawIndexed(&kyDrawRangeElementsFallback, 4, 7), expected);
    // Start and end are not needed: a range that says nothing useful draws the same.
    EXPECT_EQ(DrawIndexed(&kyDrawRangeElementsFallback, 100, 0), expected);
    // OpenGL rejects a range whose end is below its start, so no error after the 100 to 0 call
    // shows that the fallback does not hand that range on.
    EXPECT_EQ(kyGraphicsAbstractionLayer::imp_kyGetError(), 0u);
}

} // namespace
