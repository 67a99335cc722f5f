// Drawing with a font: one texture bind and one triangle batch per run.

#include "kyFont.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyState.h"
#include "kyTexture.h"

#include "implementation/kyStateConstants.h"

namespace {

constexpr unsigned int KY_GL_TRIANGLES_FONT = 0x0004;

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
    kyGraphicsAbstractionLayer::imp_kyBegin(KY_GL_TRIANGLES_FONT);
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
    auto corner = [z](float s, float t, float px, float py) {
        kyGraphicsAbstractionLayer::imp_kyTexCoord2f(s, t);
        kyGraphicsAbstractionLayer::imp_kyVertex3f(px, py, z);
    };
    corner(s1, t0, x1, yBottom);
    corner(s1, t1, x1, yTop);
    corner(s0, t1, x0, yTop);
    corner(s1, t0, x1, yBottom);
    corner(s0, t1, x0, yTop);
    corner(s0, t0, x0, yBottom);
}

void kyFont::endRenderText(kyContext* context)
{
    kyGraphicsAbstractionLayer::imp_kyEnd();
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
