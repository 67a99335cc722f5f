// Drawing with a font: one texture bind per run, the glyphs of a run
// gathered into one client vertex array and drawn with one DrawArrays (a
// further one at each flush, where the caller changes the colour).

#include "kyFont.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyState.h"
#include "kyTexture.h"
#include "kyVertexArrayState.h"

#include "implementation/kyStateConstants.h"

#include <vector>

namespace {

constexpr unsigned int KY_GL_TRIANGLES_FONT = 0x0004;
constexpr unsigned int KY_GL_FLOAT_FONT = 0x1406;
/// Texture s, t and position x, y, z of one vertex, interleaved.
constexpr int kFontVertexFloats = 5;
constexpr int kFontVertexStride = kFontVertexFloats * static_cast<int>(sizeof(float));

/// The vertices of the run being drawn on this thread. A render context is
/// current on one thread at a time and a run lies between beginRenderText
/// and endRenderText on that thread, so each thread needs one buffer; it
/// keeps its capacity from run to run.
std::vector<float>& fontRunVertices()
{
    thread_local std::vector<float> vertices;
    return vertices;
}

} // namespace

void kyFont::beginRenderText(kyContext* context)
{
    kyArray<kyTexture*>& textures = context->getActiveTextures();
    if (textures.getSize() > 0)
        textures[0] = m_texture.get();
    kyGraphicsAbstractionLayer::imp_kyActiveTexture(KY_GL_TEXTURE0);
    if (m_texture)
        m_texture->activate(context);
    kyGraphicsAbstractionLayer::imp_kyNormal3f(0.0f, 0.0f, 1.0f);
    fontRunVertices().clear();
}

void kyFont::renderChar(kyContext* /*context*/, unsigned short c, const float& x, const float& y, const float& z,
                        const float& scale)
{
    if (c >= m_glyphs.getSize() || m_textureWidth == 0 || m_textureHeight == 0)
        return;
    const kyGlyphInfo& g = m_glyphs.get(c);
    const float w = static_cast<float>(m_textureWidth);
    const float h = static_cast<float>(m_textureHeight);
    const float s0 = g.x / w, s1 = (g.x + g.width) / w;
    const float t0 = g.y / h, t1 = (g.y + g.height) / h;
    const float x0 = x + g.offsetX * scale, x1 = x + (g.offsetX + g.width) * scale;
    const float yTop = y - g.offsetY * scale, yBottom = y - (g.height + g.offsetY) * scale;
    const float corners[6 * kFontVertexFloats] = {s1, t0, x1, yBottom, z, s1, t1, x1, yTop,    z,
                                                  s0, t1, x0, yTop,    z, s1, t0, x1, yBottom, z,
                                                  s0, t1, x0, yTop,    z, s0, t0, x0, yBottom, z};
    std::vector<float>& vertices = fontRunVertices();
    vertices.insert(vertices.end(), corners, corners + 6 * kFontVertexFloats);
}

void kyFont::flushRenderText(kyContext* context)
{
    std::vector<float>& vertices = fontRunVertices();
    if (vertices.empty())
        return;
    // Client arrays: no buffer object may be bound to the array target.
    if (context->getBoundArrayBuffer() != 0) {
        kyGraphicsAbstractionLayer::imp_kyBindBuffer(KY_GL_ARRAY_BUFFER, 0);
        context->setBoundArrayBuffer(0);
    }
    kyVertexArrayState::disableEdgeFlag(context);
    kyVertexArrayState::disableColor(context);
    kyVertexArrayState::disableNormal(context);
    kyVertexArrayState::disableIndex(context);
    kyVertexArrayState::disableRemainingTexCoord(context, 1);
    kyVertexArrayState::enableTexCoord(context, 0);
    kyVertexArrayState::enableVertex(context);
    kyGraphicsAbstractionLayer::imp_kyTexCoordPointer(2, KY_GL_FLOAT_FONT, kFontVertexStride, vertices.data());
    kyGraphicsAbstractionLayer::imp_kyVertexPointer(3, KY_GL_FLOAT_FONT, kFontVertexStride, vertices.data() + 2);
    kyGraphicsAbstractionLayer::imp_kyDrawArrays(KY_GL_TRIANGLES_FONT, 0,
                                                 static_cast<int>(vertices.size() / kFontVertexFloats));
    vertices.clear();
}

void kyFont::endRenderText(kyContext* context)
{
    flushRenderText(context);
    kyArray<kyTexture*>& textures = context->getActiveTextures();
    if (textures.getSize() > 0)
        textures[0] = nullptr;
    kyGraphicsAbstractionLayer::imp_kyActiveTexture(KY_GL_TEXTURE0);
    kyTexture::deactivate(context);
    kyState::invalidateActiveState(context);
}

// Bytes are widened as signed 8-bit values, as stored text expects: bytes
// 0x80 to 0xFF select no glyph and do not advance.
void kyFont::displayDefaultText(kyContext* context, const char* text, const kyVec3_<float>& position, float size)
{
    kyRefPointer<kyFont> font(getFont(kyFontInfo(), true));
    if (!font || !text)
        return;
    kyGraphicsAbstractionLayer::imp_kyColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    font->beginRenderText(context);
    float px = 0.0f, py = 0.0f;
    for (const char* p = text; *p; ++p) {
        if (*p == 10) {
            px = 0.0f;
            py -= font->getRowHeight() * size;
            continue;
        }
        const unsigned short c = static_cast<unsigned short>(static_cast<short>(static_cast<signed char>(*p)));
        font->renderChar(context, c, position.x + px, position.y + py, position.z, size);
        px += font->getStep(c).x * size;
    }
    font->endRenderText(context);
}
