#ifndef KYTEXT_H
#define KYTEXT_H

#include "kyArgument.h"
#include "kyArray.h"
#include "kyFont.h"
#include "kyGraphExport.h"
#include "kyNode.h"
#include "kyRefPointer.h"
#include "kyVec.h"

/// A node that draws a string with a kyFont, in the overlay stage (20) by
/// default. Placement: world text (glyph pixels as model units in the node's
/// frame, at anchor plus the scaled 2D position), screen-fixed text at the
/// projected node origin, or screen-fixed text at the 2D position in pixels
/// from an anchor in normalised device coordinates. Lines run downward; line
/// feeds start a new line one row height (or deltaY) lower. tSpanX/tSpanY
/// give per-character pen positions, deltaX a fixed advance; with the mask
/// colour an outline of four one-pixel copies is drawn before each glyph.
///
/// The text is 16-bit units used as glyph indices; units at or beyond the
/// font's glyph count draw nothing and, without deltaX, do not advance.
///
/// Record (after the node's, from adapter version 11, little-endian):
/// deltaX, deltaY, tSpanX, tSpanY (count and floats), maxOffsetX,
/// maxOffsetY, five flag bytes, the font description (kySerializeFontInfo,
/// little-endian), colour, mask colour, anchor, 2D x and y (16-bit), scale,
/// hpr, the text as UTF-8 with a 0 byte. read takes each field only while
/// the data holds it, and array counts never beyond the bytes left.
class KYGRAPH_EXPORT kyText : public kyNode
{
    KY_DECLARE_TYPE()
public:
    /// With the default font (looked up in the font dictionary).
    explicit kyText(const kyString& name = kyString());
    /// Every member; the font cloned when it asks for a deep copy, else shared.
    kyText(const kyText& other);
    ~kyText() override;
    /// For the object factory: a node without font, which read gives one
    /// (so registering the class installs no fonts).
    static kyText* newPrototype();

    kyReference* clone() const override;
    void setCopyMode(const kyCopyMode& mode) override;
    void debugOutput(kyString base, kyString indent, kyDebugFlags flags) override;
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    kyActionStage useActionStage(kyTraverseAction* action, kyContext* context) override;
    void updateNode() override;

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    // --- Text ---------------------------------------------------------------
    /// 8-bit text: one unit a byte; UTF-8: its UTF-16 units.
    void setText(const kyString& text);
    void setText(const char16_t* units, unsigned int count);
    void format(const kyString& format, KY_ARGUMENTS_16_DECL);
    void clear();
    const kyArray<char16_t>& getText() const { return m_text; }
    /// Adds line at the top (dropping the last line) or at the bottom
    /// (dropping the first): a text of n lines keeps n lines.
    void scrollText(const kyString& line, bool atTop);

    // --- Placement ----------------------------------------------------------
    /// Screen-fixed placement: x, y pixels from anchor (normalised device
    /// coordinates); switches the 2D position and the boundary's force flag on.
    void set2DPosition(short x, short y, const kyVec3_<float>& anchor);
    void use2DPosition(bool on);
    bool use2DPosition() const { return m_use2DPosition; }
    short get2DPositionX() const { return m_x; }
    short get2DPositionY() const { return m_y; }
    void setAnchor(const kyVec3_<float>& anchor) { m_anchor = anchor; }
    const kyVec3_<float>& getAnchor() const { return m_anchor; }
    void setScale(const kyVec3_<float>& scale);
    void setScale(float scale);
    const kyVec3_<float>& getScale() const { return m_scale; }
    void setHPR(const kyVec3_<float>& hpr) { m_hpr = hpr; }
    void setHPR(float h, float p, float r) { m_hpr = kyVec3_<float>(h, p, r); }
    const kyVec3_<float>& getHPR() const { return m_hpr; }
    void useScreenFixFont(bool on);
    bool useScreenFixFont() const { return m_screenFixFont; }

    // --- Appearance ---------------------------------------------------------
    void setColor(const kyVec4_<float>& colour) { m_colour = colour; }
    const kyVec4_<float>& getColor() const { return m_colour; }
    void setMaskColor(const kyVec4_<float>& colour) { m_maskColour = colour; }
    const kyVec4_<float>& getMaskColor() const { return m_maskColour; }
    void useMaskColor(bool on) { m_useMaskColour = on; }
    bool useMaskColor() const { return m_useMaskColour; }
    void useOverlay(bool on) { m_overlay = on; }
    bool useOverlay() const { return m_overlay; }
    void useTransparentBackground(bool on) { m_transparentBackground = on; }
    bool useTransparentBackground() const { return m_transparentBackground; }
    /// A non-null font replaces the current one; null keeps it. Marks the node data dirty.
    void setFont(kyFont* font);
    kyFont* getFont() const { return m_font.get(); }

    // --- Spacing ------------------------------------------------------------
    void setDeltaX(const float& delta) { m_deltaX = delta; }
    void setDeltaY(const float& delta) { m_deltaY = delta; }
    const float& getDeltaX() const { return m_deltaX; }
    const float& getDeltaY() const { return m_deltaY; }
    void setTSpanX(const kyArray<float>& span) { m_tSpanX = span; }
    void setTSpanY(const kyArray<float>& span) { m_tSpanY = span; }
    const kyArray<float>& getTSpanX() const { return m_tSpanX; }
    const kyArray<float>& getTSpanY() const { return m_tSpanY; }
    /// The extents, brought up to date first.
    const float& getMaxOffsetX();
    const float& getMaxOffsetY();

    /// Draws the text at position p (normalised device coordinates for
    /// screen-fixed text, model units for world text).
    void renderText(kyContext* context, kyVec3_<float> p);

private:
    struct PrototypeTag
    {
    };
    /// The factory's prototype: no font until one is read or asked for.
    explicit kyText(PrototypeTag);
    void setUnits(const char16_t* units, unsigned int count);
    /// The font's row height, or deltaY when set.
    float lineHeight() const;
    void ensureFont();

    float m_deltaX;
    float m_deltaY;
    kyArray<float> m_tSpanX;
    kyArray<float> m_tSpanY;
    float m_maxOffsetX;
    float m_maxOffsetY;
    bool m_overlay;
    bool m_use2DPosition;
    bool m_useMaskColour;
    bool m_screenFixFont;
    bool m_transparentBackground;
    kyRefPointer<kyFont> m_font;
    kyVec4_<float> m_colour;
    kyVec4_<float> m_maskColour;
    kyVec3_<float> m_anchor;
    short m_x;
    short m_y;
    kyVec3_<float> m_scale;
    kyVec3_<float> m_hpr;
    kyArray<char16_t> m_text;
};

#endif
