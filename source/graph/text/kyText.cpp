/*
 * Keeps a text as 16-bit units, measures it, draws it glyph by glyph and stores it in the node's
 * record. Text changes end in setUnits, which marks the node data dirty; updateNode then walks the
 * units to get the extents and the boundary. In a render traversal preTraverseAction works out a
 * position and renderText draws there, walking the units with similar pen rules, so a change to
 * spacing usually belongs in both loops. The font may be missing on a prototype until read or
 * renderText calls ensureFont.
 */
#include "kyText.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyMatrixFunctions.h"
#include "kyMessage.h"
#include "kySerializeFontInfo.h"
#include "kyState.h"
#include "kyTraverseAction.h"

#include "implementation/kyFontStream.h"
#include "implementation/kyGeometryStream.h"
#include "implementation/kyGraphStream.h"

#include <cmath>
#include <vector>

KY_DEFINE_TYPE(kyText, kyNode);

namespace {

constexpr unsigned int KY_GL_BLEND_TEXT = 0x0BE2;
constexpr unsigned int KY_GL_ALPHA_TEST_TEXT = 0x0BC0;
constexpr unsigned int KY_GL_LEQUAL_TEXT = 0x0203;
constexpr unsigned int KY_GL_GREATER_TEXT = 0x0204;
constexpr unsigned int KY_GL_SRC_ALPHA_TEXT = 0x0302;
constexpr unsigned int KY_GL_ONE_MINUS_SRC_ALPHA_TEXT = 0x0303;
constexpr unsigned int KY_GL_MODELVIEW_TEXT = 0x1700;
constexpr unsigned int KY_GL_PROJECTION_TEXT = 0x1701;
// write, read and getDataSize test the same limit; below it the record is the node's part alone.
constexpr unsigned int kTextFirstVersion = 11;
/// The fixed fields of the record: deltas, extents, flags, colours, anchor,
/// 2D position, scale, hpr.
constexpr unsigned int kTextFixedBytes = 93;

std::vector<char16_t> textNodeUnitsOf(const kyString& text)
{
    std::vector<char16_t> units;
    if (text.isAsciiString()) {
        const char* bytes = text.getString();
        // The step through unsigned char keeps bytes from 128 up as units 128 to 255; a signed
        // char would be extended to 0xFF80 and above.
        for (unsigned int i = 0; i < text.length(); ++i)
            units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i])));
    } else {
        // The buffer has one unit more than the reported length and is then cut to the count
        // getWideString returns.
        units.resize(text.getWideStringLength() + 1u);
        units.resize(text.getWideString(units.data(), 0));
    }
    return units;
}

kyString textNodeUtf8Of(const kyArray<char16_t>& text)
{
    // The kyString constructor is given a 16-bit count, so a longer text is cut to 65535 units in
    // the record and the debug output; m_text itself keeps its length.
    const unsigned int n = text.getSize() < 0xFFFFu ? text.getSize() : 0xFFFFu;
    return n ? kyString(&text.get(0), static_cast<unsigned short>(n), 0) : kyString();
}

} // namespace

// Delegates the member defaults to the prototype constructor, then adds the name and the font that
// a prototype goes without.
kyText::kyText(const kyString& name) : kyText(PrototypeTag())
{
    setName(name);
    m_font = kyFont::getFont(kyFontInfo(), true);
    m_font->setCopyMode(static_cast<kyCopyMode>(~0u)); // copies of text nodes share their font
}

kyText::kyText(PrototypeTag)
    : kyNode(), m_deltaX(0), m_deltaY(0), m_tSpanX(), m_tSpanY(), m_maxOffsetX(0), m_maxOffsetY(0), m_overlay(true),
      m_use2DPosition(false), m_useMaskColour(false), m_screenFixFont(true), m_transparentBackground(true), m_font(),
      m_colour(1, 1, 1, 1), m_maskColour(0, 0, 0, 1), m_anchor(0, 0, 0), m_x(0), m_y(0), m_scale(1, 1, 1),
      m_hpr(0, 0, 0), m_text()
{
}

kyText* kyText::newPrototype()
{
    return new kyText(PrototypeTag());
}

kyText::kyText(const kyText& other)
    : kyNode(other), m_deltaX(other.m_deltaX), m_deltaY(other.m_deltaY), m_tSpanX(other.m_tSpanX),
      m_tSpanY(other.m_tSpanY), m_maxOffsetX(other.m_maxOffsetX), m_maxOffsetY(other.m_maxOffsetY),
      m_overlay(other.m_overlay), m_use2DPosition(other.m_use2DPosition), m_useMaskColour(other.m_useMaskColour),
      m_screenFixFont(other.m_screenFixFont), m_transparentBackground(other.m_transparentBackground), m_font(),
      m_colour(other.m_colour), m_maskColour(other.m_maskColour), m_anchor(other.m_anchor), m_x(other.m_x),
      m_y(other.m_y), m_scale(other.m_scale), m_hpr(other.m_hpr), m_text(other.m_text)
{
    // The font's own copy mode decides, not the node's: a font that asks for a deep copy is
    // cloned, otherwise both nodes point to the same one.
    kyFont* font = other.m_font.get();
    if (font && font->useDeepCopy())
        m_font = static_cast<kyFont*>(font->clone());
    else
        m_font = font;
}

kyText::~kyText() = default;

kyReference* kyText::clone() const
{
    return new kyText(*this);
}

void kyText::setCopyMode(const kyCopyMode& mode)
{
    kyNode::setCopyMode(mode);
    // The mode is set on the font object itself, so it also counts for other nodes that share this
    // font, and it replaces the mode set by the constructor.
    if (m_font)
        m_font->setCopyMode(mode);
}

void kyText::ensureFont()
{
    if (!m_font)
        m_font = kyFont::getFont(kyFontInfo(), true);
}

void kyText::debugOutput(kyString base, kyString indent, kyDebugFlags flags)
{
    kyNode::debugOutput(base, indent, flags);
    // The text is printed only when bit 0x02 is set and there is at least one unit.
    if ((flags & 0x02) && m_text.getSize() > 0)
        kyMessage::message(KY_MESSAGE_DEBUG, "%sText:%s", base + indent, textNodeUtf8Of(m_text));
}

// --- Text ---------------------------------------------------------------------

void kyText::setUnits(const char16_t* units, unsigned int count)
{
    // The array is resized before the copy, so units must not point into m_text. The dirty mark
    // makes the extents follow the new text.
    m_text.setSize(count);
    for (unsigned int i = 0; i < count; ++i)
        m_text[i] = units[i];
    setDirtyNodeData(true);
}

void kyText::setText(const kyString& text)
{
    const std::vector<char16_t> units = textNodeUnitsOf(text);
    setUnits(units.data(), static_cast<unsigned int>(units.size()));
}

void kyText::setText(const char16_t* units, unsigned int count)
{
    // A null pointer gives an empty text whatever count says.
    setUnits(units, units ? count : 0);
}

void kyText::format(const kyString& format, KY_ARGUMENTS_16_DEF)
{
    const kyString text = kyString::formatString(format, KY_ARGUMENTS_16_PASS);
    const std::vector<char16_t> units = textNodeUnitsOf(text);
    setUnits(units.data(), static_cast<unsigned int>(units.size()));
}

void kyText::clear()
{
    setUnits(nullptr, 0);
}

void kyText::scrollText(const kyString& line, bool atTop)
{
    const std::vector<char16_t> added = textNodeUnitsOf(line);
    const unsigned int n = m_text.getSize();
    std::vector<char16_t> result;
    if (atTop) {
        // k ends at the last line feed, and the units before it are kept. Adding "x" to "a\nb\nc"
        // finds k = 3 and gives "x\na\nb".
        unsigned int k = 0;
        for (unsigned int i = 0; i < n; ++i)
            if (m_text.get(i) == 10)
                k = i;
        result = added;
        result.push_back(10);
        for (unsigned int i = 0; i < k; ++i)
            result.push_back(m_text.get(i));
    } else {
        // k ends just behind the first line feed. Adding "x" to "a\nb\nc" finds k = 2 and gives
        // "b\nc\nx".
        unsigned int k = n;
        for (unsigned int i = 0; i < n; ++i)
            if (m_text.get(i) == 10) {
                k = i + 1;
                break;
            }
        for (unsigned int i = k; i < n; ++i)
            result.push_back(m_text.get(i));
        result.push_back(10);
        result.insert(result.end(), added.begin(), added.end());
    }
    setUnits(result.data(), static_cast<unsigned int>(result.size()));
}

// --- Placement and appearance -------------------------------------------------

void kyText::set2DPosition(short x, short y, const kyVec3_<float>& anchor)
{
    // m_screenFixFont is left alone: x and y count as pixels only while it is on, otherwise they
    // are scaled and added to the anchor in model units.
    m_anchor = anchor;
    m_x = x;
    m_y = y;
    m_use2DPosition = true;
    setForceRecursiveIncludeBoundary(true);
    setDirtyNodeData(true);
}

void kyText::use2DPosition(bool on)
{
    m_use2DPosition = on;
    setForceRecursiveIncludeBoundary(on);
}

void kyText::setScale(const kyVec3_<float>& scale)
{
    // The extents are multiplied by the scale, so they have to be worked out again.
    m_scale = scale;
    setDirtyNodeData(true);
}

void kyText::setScale(float scale)
{
    setScale(kyVec3_<float>(scale, scale, scale));
}

void kyText::useScreenFixFont(bool on)
{
    // updateNode builds a different boundary for each mode, hence the dirty mark.
    m_screenFixFont = on;
    setDirtyNodeData(true);
}

void kyText::setFont(kyFont* font)
{
    if (font && font != m_font.get())
        m_font = font;
    // Marked even when the font stays the same, which lets a caller force new extents.
    setDirtyNodeData(true);
}

float kyText::lineHeight() const
{
    // A deltaY of 0 stands for "not set", so a line height of 0 cannot be asked for; it results
    // only without a font or from the font's own row height.
    return m_deltaY != 0.0f ? m_deltaY : (m_font ? m_font->getRowHeight() : 0.0f);
}

const float& kyText::getMaxOffsetX()
{
    // Brings the extents up to date before handing out a reference to the member, whose value may
    // change with a later update.
    updateNodeData(false);
    return m_maxOffsetX;
}

const float& kyText::getMaxOffsetY()
{
    updateNodeData(false);
    return m_maxOffsetY;
}

// --- Extents ------------------------------------------------------------------

void kyText::updateNode()
{
    resetBoundary();
    setForceChildRecursiveIncludeBoundary(false);
    m_maxOffsetX = m_maxOffsetY = 0.0f;
    // y grows downward here, while renderText subtracts it; that is harmless because just the
    // absolute values are kept.
    float x = 0.0f, y = 0.0f;
    for (unsigned int i = 0; i < m_text.getSize(); ++i) {
        const char16_t c = m_text.get(i);
        if (c == 10) {
            y += lineHeight();
            m_maxOffsetY = std::max(m_maxOffsetY, std::fabs(y));
            x = 0.0f;
            continue;
        }
        // The spans are indexed by the unit's place in the whole text, line feeds included, and
        // units beyond the end of a span carry on from the current pen.
        if (i < m_tSpanY.getSize())
            y = m_tSpanY.get(i);
        if (i < m_tSpanX.getSize())
            x = m_tSpanX.get(i);
        x += m_deltaX != 0.0f ? m_deltaX : (m_font ? m_font->getStep(c).x : 0.0f);
        m_maxOffsetX = std::max(m_maxOffsetX, std::fabs(x));
    }
    // The 2D position is added before scaling. Three lines of height 11 leave y at 22; with m_y =
    // 10 and a y scale of 2 the extent is (10 + 22) * 2 = 64.
    m_maxOffsetY = (std::fabs(static_cast<float>(m_y)) + m_maxOffsetY) * std::fabs(m_scale.y);
    m_maxOffsetX = (std::fabs(static_cast<float>(m_x)) + m_maxOffsetX) * std::fabs(m_scale.x);
    if (m_screenFixFont) {
        // Screen-fixed text has a size in pixels, not in model units, so its boundary is just the
        // node's origin.
        includeBoundary(kyVec3(0, 0, 0), 0.0f);
        useRadius(false);
    } else {
        // The radius is the diagonal of the extents: 30 by 40 gives 50.
        includeBoundary(kyVec3(0, 0, 0), std::sqrt(m_maxOffsetX * m_maxOffsetX + m_maxOffsetY * m_maxOffsetY));
        useRadius(true);
    }
}

// --- Drawing ------------------------------------------------------------------

kyActionStage kyText::useActionStage(kyTraverseAction* action, kyContext* context)
{
    // Overlay wins over the other two cases, whatever the action or context.
    if (m_overlay)
        return 20;
    if (action && action->isRenderTraverser() && context)
        return kyState::useActionStage(context);
    return 3;
}

void kyText::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action || !action->isRenderTraverser() || !context)
        return;
    kyVec3_<float> p;
    if (!m_screenFixFont) {
        // Stays in model units, since renderText applies the model view matrix itself. With m_x =
        // 10, a scale of 2 and an anchor at 5, x becomes 25.
        p = kyVec3_<float>(m_x * m_scale.x + m_anchor.x, m_y * m_scale.y + m_anchor.y, m_anchor.z);
    } else if (m_use2DPosition) {
        // A viewport size of 0 is replaced by 1 so that the divisions below stay defined.
        const float w = static_cast<float>(context->getViewportWidth() ? context->getViewportWidth() : 1);
        const float h = static_cast<float>(context->getViewportHeight() ? context->getViewportHeight() : 1);
        // Normalised device coordinates span 2 units over the viewport, so 100 pixels in a width
        // of 800 move the text by 0.25: from an anchor at -1 to -0.75.
        p = kyVec3_<float>(m_anchor.x + 2.0f * m_x / w, m_anchor.y + 2.0f * m_y / h, m_anchor.z);
    } else {
        // Projects the node's origin; dividing by w turns clip coordinates into normalised device
        // coordinates, and a w of 1 needs no division.
        const kyVec4_<float> q = (context->getProjection() * context->getModelView()) * kyVec4_<float>(0, 0, 0, 1);
        p = q.w == 1.0f ? kyVec3_<float>(q.x, q.y, q.z) : kyVec3_<float>(q.x / q.w, q.y / q.w, q.z / q.w);
    }
    renderText(context, p);
}

void kyText::renderText(kyContext* context, kyVec3_<float> p)
{
    // p.z is a device depth here, so text outside the depth range is dropped as a whole. With an
    // infinite far plane the limit is 0.995 and a depth equal to it is dropped too. This must stay
    // ahead of the matrix pushes, as the return skips the pops.
    if (m_screenFixFont) {
        const float farLimit = context->getInfiniteFarPlane() ? 0.995f : 1.0f;
        if (p.z < -1.0f || p.z > farLimit || (context->getInfiniteFarPlane() && p.z >= farLimit))
            return;
    }
    ensureFont();
    typedef kyGraphicsAbstractionLayer GL;
    GL::imp_kyMatrixMode(KY_GL_PROJECTION_TEXT);
    GL::imp_kyPushMatrix();
    // Depth of the mask copies: world text puts them one unit behind the glyph, which is drawn at
    // 0, while screen-fixed text draws both at 0.
    float z = -1.0f;
    if (m_screenFixFont) {
        // With an identity projection the matrix loaded below leads straight to device
        // coordinates; world text keeps the current projection.
        GL::imp_kyLoadIdentity();
        z = 0.0f;
    }
    GL::imp_kyMatrixMode(KY_GL_MODELVIEW_TEXT);
    GL::imp_kyPushMatrix();

    if (m_transparentBackground) {
        // The context mirrors the GL switches, so each switch is changed together with its entry
        // there. The depth function is set only when blending has to be turned on.
        if (!context->getBlendEnabled()) {
            GL::imp_kyEnable(KY_GL_BLEND_TEXT);
            GL::imp_kyDepthFunc(KY_GL_LEQUAL_TEXT);
            context->setBlendEnabled(1);
            context->setDepthFunction(KY_GL_LEQUAL_TEXT);
        }
        GL::imp_kyBlendFunc(KY_GL_SRC_ALPHA_TEXT, KY_GL_ONE_MINUS_SRC_ALPHA_TEXT);
        if (!context->getAlphaTestEnabled()) {
            GL::imp_kyEnable(KY_GL_ALPHA_TEST_TEXT);
            context->setAlphaTestEnabled(1);
        }
        // Fragments with alpha 0 are discarded, so the empty parts of a glyph box neither colour
        // the picture nor write depth.
        GL::imp_kyAlphaFunc(KY_GL_GREATER_TEXT, 0.0f);
    } else {
        if (context->getBlendEnabled()) {
            GL::imp_kyDisable(KY_GL_BLEND_TEXT);
            context->setBlendEnabled(0);
        }
        if (context->getAlphaTestEnabled()) {
            GL::imp_kyDisable(KY_GL_ALPHA_TEST_TEXT);
            context->setAlphaTestEnabled(0);
        }
    }

    kyMatrix4 t, r, s, m;
    kyGetTranslationMatrix(t, p);
    kyGetRotationMatrix(r, m_hpr);
    kyGetScaleMatrix(s, m_scale);
    if (m_screenFixFont) {
        kyMatrix4 pixel;
        const float w = static_cast<float>(context->getViewportWidth() ? context->getViewportWidth() : 1);
        const float h = static_cast<float>(context->getViewportHeight() ? context->getViewportHeight() : 1);
        // Maps one font pixel to one screen pixel: for a width of 800 the x factor is 0.0025. z is
        // shrunk as well, so rotated text stays close to the depth of p.
        kyGetScaleMatrix(pixel, 2.0f / w, 2.0f / h, 0.0009765625f);
        // Applied from right to left: scale and rotation act in pixels, before the conversion to
        // device units, so a viewport that is not square does not skew rotated text.
        m = t * pixel * r * s;
    } else {
        m = context->getModelView() * t * r * s;
    }
    // Loading replaces the current matrix rather than multiplying it, which is why world text has
    // the model view matrix included in m.
    GL::imp_kyLoadMatrixf(m.data());

    GL::imp_kyColor4f(m_colour.x, m_colour.y, m_colour.z, m_colour.w);
    m_font->beginRenderText(context);
    float x = 0.0f, y = 0.0f;
    for (unsigned int i = 0; i < m_text.getSize(); ++i) {
        const unsigned short c = m_text.get(i);
        if (c == 10) {
            // Model y points up, so a new line subtracts; the tSpanY values count downward and are
            // negated below for the same reason.
            y -= lineHeight();
            x = 0.0f;
            continue;
        }
        if (i < m_tSpanY.getSize())
            y = -m_tSpanY.get(i);
        if (i < m_tSpanX.getSize())
            x = m_tSpanX.get(i);
        if (m_useMaskColour) {
            // Flushed before each change of colour so that glyphs already handed to the font are
            // not drawn in the next one.
            m_font->flushRenderText(context);
            GL::imp_kyColor4f(m_maskColour.x, m_maskColour.y, m_maskColour.z, m_maskColour.w);
            // Four copies, one unit right, left, up and down, form the outline; the glyph itself
            // follows in the text colour and covers their middle.
            m_font->renderChar(context, c, x + 1.0f, y, z, 1.0f);
            m_font->renderChar(context, c, x - 1.0f, y, z, 1.0f);
            m_font->renderChar(context, c, x, y + 1.0f, z, 1.0f);
            m_font->renderChar(context, c, x, y - 1.0f, z, 1.0f);
            m_font->flushRenderText(context);
            GL::imp_kyColor4f(m_colour.x, m_colour.y, m_colour.z, m_colour.w);
        }
        m_font->renderChar(context, c, x, y, 0.0f, 1.0f);
        // A deltaX other than 0 replaces the font's whole step, so its y part is not applied
        // either.
        if (m_deltaX == 0.0f) {
            const kyVec2_<float> step = m_font->getStep(c);
            y -= step.y;
            x += step.x;
        } else {
            x += m_deltaX;
        }
    }
    m_font->endRenderText(context);
    // Each matrix stack is popped under its own mode, matching the two pushes above; the model
    // view mode is current at the end.
    GL::imp_kyMatrixMode(KY_GL_PROJECTION_TEXT);
    GL::imp_kyPopMatrix();
    GL::imp_kyMatrixMode(KY_GL_MODELVIEW_TEXT);
    GL::imp_kyPopMatrix();
    // The blend and alpha functions were set past the context, so the state it holds as active can
    // no longer be relied on.
    kyState::invalidateActiveState(context);
}

// --- Record -------------------------------------------------------------------

void kyText::write(kySerializeAdapter* adapter)
{
    kyNode::write(adapter);
    if (adapter->getAdapterVersion() < kTextFirstVersion)
        return;
    // The extents are part of the record and have to match the current text before they are
    // written.
    updateNodeData(false);
    kyGraphStream::put(adapter, m_deltaX);
    kyGraphStream::put(adapter, m_deltaY);
    kyGeometryStream::putArray(adapter, m_tSpanX);
    kyGeometryStream::putArray(adapter, m_tSpanY);
    kyGraphStream::put(adapter, m_maxOffsetX);
    kyGraphStream::put(adapter, m_maxOffsetY);
    for (bool flag : {m_overlay, m_use2DPosition, m_useMaskColour, m_screenFixFont, m_transparentBackground})
        adapter->write(static_cast<unsigned char>(flag ? 1 : 0));
    // A node without a font writes the default description, the same one getDataSize counts.
    kySerializeFontInfo info(m_font ? m_font->getFontInfo() : kyFontInfo());
    info.setBigEndian(false);
    info.write(adapter);
    for (const kyVec4_<float>* v : {&m_colour, &m_maskColour})
        for (float f : {v->x, v->y, v->z, v->w})
            kyGraphStream::put(adapter, f);
    for (float f : {m_anchor.x, m_anchor.y, m_anchor.z})
        kyGraphStream::put(adapter, f);
    kyGraphStream::put(adapter, m_x);
    kyGraphStream::put(adapter, m_y);
    for (const kyVec3_<float>* v : {&m_scale, &m_hpr})
        for (float f : {v->x, v->y, v->z})
            kyGraphStream::put(adapter, f);
    kyFontStream::putString(adapter, textNodeUtf8Of(m_text));
}

void kyText::read(kySerializeAdapter* adapter)
{
    kyNode::read(adapter);
    // Even without text fields the node leaves with a font, since a prototype starts without one.
    if (kyGraphStream::baseRecordOnly(adapter) || adapter->getAdapterVersion() < kTextFirstVersion) {
        ensureFont();
        return;
    }
    // A missing spacing falls back to 0, which means the font's own step or row height.
    if (!kyGraphStream::take(adapter, m_deltaX))
        m_deltaX = 0.0f;
    if (!kyGraphStream::take(adapter, m_deltaY))
        m_deltaY = 0.0f;
    kyGeometryStream::takeArray(adapter, m_tSpanX);
    kyGeometryStream::takeArray(adapter, m_tSpanY);
    kyGraphStream::take(adapter, m_maxOffsetX);
    kyGraphStream::take(adapter, m_maxOffsetY);
    for (bool* flag : {&m_overlay, &m_use2DPosition, &m_useMaskColour, &m_screenFixFont, &m_transparentBackground}) {
        // Starts from the current flag, so a missing byte leaves it unchanged.
        unsigned char b = *flag ? 1 : 0;
        kyGraphStream::take(adapter, b);
        *flag = b != 0;
    }
    kySerializeFontInfo info;
    info.setBigEndian(false);
    // The limit is the size of the default description, 7 + 20 = 27 bytes for "courier"; with
    // fewer bytes left the default font is used.
    if (adapter->length() >= info.getDataSize(adapter))
        info.read(adapter);
    m_font = kyFont::getFont(info.getFontInfo(), true);
    for (kyVec4_<float>* v : {&m_colour, &m_maskColour})
        for (float* f : {&v->x, &v->y, &v->z, &v->w})
            kyGraphStream::take(adapter, *f);
    for (float* f : {&m_anchor.x, &m_anchor.y, &m_anchor.z})
        kyGraphStream::take(adapter, *f);
    kyGraphStream::take(adapter, m_x);
    kyGraphStream::take(adapter, m_y);
    for (kyVec3_<float>* v : {&m_scale, &m_hpr})
        for (float* f : {&v->x, &v->y, &v->z})
            kyGraphStream::take(adapter, *f);
    if (adapter->length() >= 1)
        setText(kyFontStream::takeString(adapter));
    else
        clear();
    // The text and font may differ from those the stored extents were made with, so the extents
    // are worked out again.
    setDirtyNodeData(true);
}

unsigned int kyText::getDataSize(kySerializeAdapter* adapter) const
{
    unsigned int size = kyNode::getDataSize(adapter);
    if (!adapter || adapter->getAdapterVersion() < kTextFirstVersion)
        return size;
    const kySerializeFontInfo info(m_font ? m_font->getFontInfo() : kyFontInfo());
    // The order of write does not matter here, but the fields do: a new one needs its bytes added
    // to kTextFixedBytes or to this sum. The final 1 is the text's 0 byte.
    return size + kyGeometryStream::arraySize(m_tSpanX) + kyGeometryStream::arraySize(m_tSpanY) +
           info.getDataSize(adapter) + kTextFixedBytes + textNodeUtf8Of(m_text).length() + 1u;
}

namespace {
// Runs during static initialisation; the comma expression turns the registration into a value for
// the constant. newPrototype keeps the font lookup of the public constructor out of this phase.
const bool s_kyTextFactoryRegistered = (kyObject::registerFactoryObject(kyText::newPrototype()), true);
}
