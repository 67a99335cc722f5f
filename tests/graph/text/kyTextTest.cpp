/*
 * Checks the text node through logged calls instead of a picture. A recorder put in place of the
 * graphics layer's functions logs what the node draws, and vertices handed over as an array are
 * written to that log one by one; textDrawLog and textGlyphCorner then turn the log back into
 * glyph boxes. Other tests look at the node's extents, its scrolling and text conversion, and the
 * bytes it writes and reads back for a given adapter version. Most nodes share the fixture's font,
 * so expected positions are computed from that font's metrics.
 */
#include "kyContext.h"
#include "kyFont.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kySerializeFontInfo.h"
#include "kyText.h"
#include "kyTraverseAction.h"

#include "kyByteTestSupport.h"
#include "kyGraphicsRecorder.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

/// The dictionary is process-wide: each test starts and ends with it empty.
class kyTextNode : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kyFont::clearFontDictionary();
        m_mono = new kyFont(kyFontInfo(kyString("DejaVu Sans Mono"), 128, 11));
    }
    void TearDown() override { kyFont::clearFontDictionary(); }

    kyRefPointer<kyText> text(const char* units)
    {
        kyRefPointer<kyText> node(new kyText(kyString("t")));
        node->setFont(m_mono.get());
        node->setText(kyString(units));
        return node;
    }

    kyRefPointer<kyFont> m_mono;
};

// Answers yes to the render question alone, so that a node handed this action in preTraverseAction
// takes its drawing path.
class TextRenderAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return false; }
    bool isRenderTraverser() override { return true; }
    bool isIntersectorTraverser() override { return false; }
};

/// The recording layer, with the vertex pointer kept and each DrawArrays
/// logged as well as "Vertex3f(x,y,z)" for every vertex it draws, so that
/// glyph positions read from the log.
class TextRecorder : public kyTestSupport::GraphicsRecorder
{
public:
    TextRecorder()
    {
        // Set after the base constructor has run, so these replace its entries. The lambdas
        // capture nothing, which lets them be stored as plain function pointers; hence the array's
        // description lives in static members.
        kyGraphicsAbstractionLayer::imp_kyVertexPointer = [](int size, kyEnum, int stride, const void* pointer) {
            s_size = size;
            // A stride of 0 means tightly packed: three floats give 12 bytes.
            s_stride = stride ? stride : size * static_cast<int>(sizeof(float));
            s_pointer = static_cast<const unsigned char*>(pointer);
            record("VertexPointer", std::to_string(size));
        };
        kyGraphicsAbstractionLayer::imp_kyDrawArrays = [](kyEnum mode, int first, int count) {
            record("DrawArrays", std::to_string(mode) + "," + std::to_string(first) + "," + std::to_string(count));
            // The array is read at draw time, since the call above kept just its address. An array
            // without three components leaves the DrawArrays entry and no vertices.
            for (int i = first; i < first + count && s_pointer && s_size == 3; ++i) {
                float v[3];
                std::memcpy(v, s_pointer + static_cast<std::size_t>(i) * static_cast<std::size_t>(s_stride), sizeof(v));
                char text[96];
                std::snprintf(text, sizeof(text), "%g,%g,%g", v[0], v[1], v[2]);
                record("Vertex3f", text);
            }
        };
    }

private:
    static inline int s_size = 0;
    static inline int s_stride = 0;
    static inline const unsigned char* s_pointer = nullptr;
};

/// The x, y of every vertex drawn, and the Color4f calls in between as marks.
struct TextDrawLog
{
    std::vector<std::string> sequence;
    std::vector<std::pair<float, float>> vertices;
};

TextDrawLog textDrawLog(const std::vector<std::string>& calls)
{
    TextDrawLog log;
    for (const std::string& call : calls) {
        float x, y, z;
        if (std::sscanf(call.c_str(), "Vertex3f(%g,%g,%g)", &x, &y, &z) == 3) {
            log.vertices.emplace_back(x, y);
            // A glyph is two triangles, six vertices, so the 1st, 7th and 13th vertex each open a
            // new one. The mark falls between the colour calls that came before and after it in
            // the log.
            if (log.vertices.size() % 6 == 1)
                log.sequence.push_back("glyph");
        } else if (call.rfind("Color4f", 0) == 0) {
            log.sequence.push_back(call);
        }
    }
    return log;
}

/// The smallest x and the largest y of glyph n's six vertices: its box's left and top.
std::pair<float, float> textGlyphCorner(const TextDrawLog& log, unsigned int n)
{
    float left = 1e9f, top = -1e9f;
    // Glyph 1 is vertices 6 to 11. The log must hold at least 6n + 6 vertices, and glyphs count in
    // drawing order, outline copies included.
    for (unsigned int i = 6 * n; i < 6 * n + 6; ++i) {
        left = std::min(left, log.vertices[i].first);
        top = std::max(top, log.vertices[i].second);
    }
    return {left, top};
}

TEST_F(kyTextNode, ExtentsCountLinesAdvancesPositionAndScale)
{
    const float step = m_mono->getStep('a').x, row = m_mono->getRowHeight();
    kyRefPointer<kyText> node = text("ab\nabc");
    EXPECT_EQ(node->getMaxOffsetX(), 3 * step);
    EXPECT_EQ(node->getMaxOffsetY(), row); // the last line's own height is not added
    node->set2DPosition(-4, 5, kyVec3_<float>(0, 0, 0));
    node->setScale(kyVec3_<float>(2, -0.5f, 1));
    // The 2D position adds its size without its sign, and the scale counts the same way: x is (4 +
    // 3 steps) * 2, and the negative y scale still gives a positive height.
    EXPECT_EQ(node->getMaxOffsetX(), (4 + 3 * step) * 2);
    EXPECT_EQ(node->getMaxOffsetY(), (5 + row) * 0.5f);
    // Screen-fixed text is a point; world text a sphere over the extents.
    EXPECT_FALSE(node->useRadius());
    node->useScreenFixFont(false);
    node->updateNodeData(false);
    EXPECT_TRUE(node->useRadius());
    EXPECT_FLOAT_EQ(node->getBoundaryRadius(), std::hypot(node->getMaxOffsetX(), node->getMaxOffsetY()));

    // An empty text: only the 2D position and scale.
    node->clear();
    EXPECT_EQ(node->getMaxOffsetX(), 8.0f);
    EXPECT_EQ(node->getMaxOffsetY(), 2.5f);
    // Fixed advance and line height replace the font's.
    node = text("abc\n\nx");
    node->setDeltaX(7);
    node->setDeltaY(3);
    // Three characters at 7 make 21, and two line breaks at 3 make 6, the empty middle line
    // included. The flag is raised by hand, so the test does not depend on the two setters raising
    // it.
    node->setDirtyNodeData(true);
    EXPECT_EQ(node->getMaxOffsetX(), 21.0f);
    EXPECT_EQ(node->getMaxOffsetY(), 6.0f);
}

TEST_F(kyTextNode, SpansPlaceCharactersWhateverTheWidths)
{
    kyRefPointer<kyText> node = text("Wi");
    kyArray<float> spanX(2);
    spanX[0] = 0;
    // The second character goes to 20 whatever the advance of W; if the two were added, the corner
    // checked below would be off by one step.
    spanX[1] = 20;
    node->setTSpanX(spanX);
    kyArray<float> spanY(2);
    spanY[0] = 0;
    spanY[1] = 4; // downward positive
    node->setTSpanY(spanY);
    kyRefPointer<kyContext> context(new kyContext());
    context->setViewport(0, 0, 100, 100);
    TextRecorder recorder;
    node->renderText(context.get(), kyVec3_<float>(0, 0, 0));
    const TextDrawLog log = textDrawLog(recorder.calls());
    ASSERT_EQ(log.vertices.size(), 12u);
    // The run is one vertex array: one draw, no immediate-mode vertices.
    const std::vector<std::string> names = recorder.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "DrawArrays"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Begin"), 0);
    const kyGlyphInfo& i = m_mono->getGlyphs().get('i');
    EXPECT_EQ(textGlyphCorner(log, 1).first, 20 + i.offsetX);
    // y grows upwards in the drawn vertices, so a downward span of 4 becomes -4.
    EXPECT_EQ(textGlyphCorner(log, 1).second, -4 - i.offsetY);
    EXPECT_EQ(node->getMaxOffsetX(), 20 + m_mono->getStep('i').x);
}

TEST_F(kyTextNode, TheOutlineIsFourOnePixelCopiesBeforeTheGlyph)
{
    kyRefPointer<kyText> node = text("H");
    node->useMaskColor(true);
    node->setColor(kyVec4_<float>(1, 0, 0, 1));
    node->setMaskColor(kyVec4_<float>(0, 0, 1, 1));
    kyRefPointer<kyContext> context(new kyContext());
    context->setViewport(0, 0, 100, 100);
    TextRecorder recorder;
    node->renderText(context.get(), kyVec3_<float>(0, 0, 0));
    const TextDrawLog log = textDrawLog(recorder.calls());
    // The text colour is set first, then the mask colour for four copies, then the text colour
    // again for the glyph itself. Drawn last, the glyph covers the parts of the copies that
    // overlap it.
    EXPECT_EQ(log.sequence, std::vector<std::string>({"Color4f(1,0,0,1)", "Color4f(0,0,1,1)", "glyph", "glyph", "glyph",
                                                      "glyph", "Color4f(1,0,0,1)", "glyph"}));
    // The copies are glyphs 0 to 3, so the glyph proper is number 4; the copies are expected in
    // the order right, left, up, down.
    const std::pair<float, float> glyph = textGlyphCorner(log, 4);
    const std::pair<float, float> expected[4] = {{glyph.first + 1, glyph.second},
                                                 {glyph.first - 1, glyph.second},
                                                 {glyph.first, glyph.second + 1},
                                                 {glyph.first, glyph.second - 1}};
    for (unsigned int n = 0; n < 4; ++n)
        EXPECT_EQ(textGlyphCorner(log, n), expected[n]) << n;
}

TEST_F(kyTextNode, ScreenFixedTextBeyondTheDepthRangeIsNotDrawn)
{
    struct DepthCase
    {
        float z;
        bool infinite;
        bool drawn;
    };
    // The near limit is inclusive: -1 is drawn and -1.01 is not. With an infinite far plane the
    // far limit drops to somewhere between 0.99 and 0.997, which is why 0.997 appears twice with
    // opposite results.
    const DepthCase cases[] = {{1.2f, false, false}, {0.997f, false, true}, {0.997f, true, false},
                               {0.99f, true, true},  {-1.01f, false, false}, {-1.0f, false, true}};
    kyRefPointer<kyText> node = text("A");
    for (const DepthCase& c : cases) {
        kyRefPointer<kyContext> context(new kyContext());
        context->setViewport(0, 0, 100, 100);
        context->setInfiniteFarPlane(c.infinite ? 1 : 0);
        TextRecorder recorder;
        node->renderText(context.get(), kyVec3_<float>(0, 0, c.z));
        const std::vector<std::string> names = recorder.names();
        EXPECT_EQ(std::find(names.begin(), names.end(), "DrawArrays") != names.end(), c.drawn) << c.z << " " << c.infinite;
    }
    // World text is never culled by depth.
    node->useScreenFixFont(false);
    kyRefPointer<kyContext> context(new kyContext());
    TextRecorder recorder;
    node->renderText(context.get(), kyVec3_<float>(0, 0, 5));
    const std::vector<std::string> names = recorder.names();
    EXPECT_NE(std::find(names.begin(), names.end(), "DrawArrays"), names.end());
}

TEST_F(kyTextNode, AnEmptyTextStillSetsTheStatesAndRestoresTheMatrices)
{
    kyRefPointer<kyText> node = text("");
    kyRefPointer<kyContext> context(new kyContext());
    context->setViewport(0, 0, 100, 100);
    TextRecorder recorder;
    TextRenderAction action;
    node->preTraverseAction(&action, context.get());
    const std::vector<std::string> names = recorder.names();
    // Pushes and pops must balance even with nothing to draw, or the text's matrices would stay in
    // force for whatever is drawn next.
    EXPECT_EQ(std::count(names.begin(), names.end(), "PushMatrix"), 2);
    EXPECT_EQ(std::count(names.begin(), names.end(), "PopMatrix"), 2);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Vertex3f"), 0);
    const std::vector<std::string> calls = recorder.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "BlendFunc(0x302,0x303)"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "AlphaFunc(0x204,0)"), calls.end());
    // Overlay is on in a new node and gives stage 20; turned off, the stage is 3, and a null
    // action will do for the question.
    EXPECT_EQ(node->useActionStage(&action, context.get()), 20);
    node->useOverlay(false);
    EXPECT_EQ(node->useActionStage(nullptr, context.get()), 3);
}

TEST_F(kyTextNode, ScrollingKeepsTheNumberOfLines)
{
    struct ScrollCase
    {
        const char* before;
        bool atTop;
        const char* after;
    };
    // With three lines, the one at the far end drops out as the new one comes in. A text without a
    // line break loses its content but keeps an empty line, so "a" becomes two lines, one of them
    // empty; the empty text ends up the same.
    const ScrollCase cases[] = {{"a\nb\nc", false, "b\nc\nn"}, {"a\nb\nc", true, "n\na\nb"},
                                {"a", false, "\nn"},          {"a", true, "n\n"},
                                {"", false, "\nn"}};
    for (const ScrollCase& c : cases) {
        kyRefPointer<kyText> node = text(c.before);
        node->setDirtyNodeData(false);
        node->scrollText(kyString("n"), c.atTop);
        const kyArray<char16_t>& units = node->getText();
        // Each 16-bit unit is narrowed to a char, which holds for these ASCII cases. An empty
        // array has no element 0 to point at, hence the size test.
        const std::string got(units.getSize() ? std::string(&units.get(0), &units.get(0) + units.getSize()) : "");
        EXPECT_EQ(got, c.after) << c.before << " " << c.atTop;
        EXPECT_TRUE(node->hasDirtyNodeData());
    }
}

TEST_F(kyTextNode, SetFontNullKeepsTheFontAndMarksTheNode)
{
    kyRefPointer<kyText> node = text("x");
    node->updateNodeData(false);
    node->setFont(nullptr);
    EXPECT_EQ(node->getFont(), m_mono.get());
    EXPECT_TRUE(node->hasDirtyNodeData());
    // A new node takes the default font from the dictionary, shared by its copies.
    kyRefPointer<kyText> plain(new kyText());
    EXPECT_STREQ(plain->getFont()->getName().getString(), "courier-11-*-*-*");
    kyRefPointer<kyText> copy(static_cast<kyText*>(plain->clone()));
    EXPECT_EQ(copy->getFont(), plain->getFont());
}

TEST_F(kyTextNode, TextIsBytesOrUtf16Units)
{
    kyRefPointer<kyText> node = text("");
    // Five bytes become three units, as each C3 A9 pair is one character.
    node->setText(kyString("\xC3\xA9t\xC3\xA9")); // UTF-8
    ASSERT_EQ(node->getText().getSize(), 3u);
    EXPECT_EQ(node->getText().get(0), u'\u00E9');
    // E9 followed by t is not valid UTF-8, so the bytes are taken as they stand.
    node->setText(kyString("\xE9t")); // 8-bit text: one unit a byte
    ASSERT_EQ(node->getText().getSize(), 2u);
    EXPECT_EQ(node->getText().get(0), u'\u00E9');
    node->format(kyString("%d-%s"), 42, kyString("x"));
    ASSERT_EQ(node->getText().getSize(), 4u);
    EXPECT_EQ(node->getText().get(1), u'2');
}

kyTestSupport::Bytes textRecord(kyText* node, unsigned int version)
{
    kyTestSupport::ByteStream out;
    // Set before writing, because the version decides which fields the node writes.
    out.setAdapterVersion(version);
    node->write(&out);
    return out.rest();
}

kyRefPointer<kyText> textReadBack(const kyTestSupport::Bytes& bytes, unsigned int version)
{
    kyTestSupport::ByteStream in(bytes);
    in.setAdapterVersion(version);
    // Starts from constructor values, so a field missing from the bytes shows up as its default.
    kyRefPointer<kyText> node(new kyText());
    node->read(&in);
    return node;
}

TEST_F(kyTextNode, RecordRoundTripFromVersionEleven)
{
    kyRefPointer<kyText> node = text("h\xC3\xA9llo\nworld");
    // A font other than the default, so that getting the same pointer back shows the reader found
    // this very dictionary entry.
    node->setFont(kyFont::getFont(kyFontInfo(kyString("arial"), 256, 24, 0, 0, 1, 0, 0, 1)));
    node->setDeltaX(3);
    node->setDeltaY(-2);
    kyArray<float> span(2);
    span[0] = 1;
    span[1] = 2.5f;
    node->setTSpanX(span);
    node->set2DPosition(-7, 9, kyVec3_<float>(0.25f, -0.5f, 0.75f));
    node->useMaskColor(true);
    node->useOverlay(false);
    node->setColor(kyVec4_<float>(0.1f, 0.2f, 0.3f, 0.4f));
    node->setMaskColor(kyVec4_<float>(0.5f, 0.6f, 0.7f, 0.8f));
    node->setScale(kyVec3_<float>(2, 3, 4));
    node->setHPR(10, 20, 30);
    kyTestSupport::ByteStream sized;
    sized.setAdapterVersion(11);
    // The size is asked of a separate stream set to the same version, since it varies with the
    // version and must match the bytes written.
    const unsigned int size = node->getDataSize(&sized);
    const kyTestSupport::Bytes bytes = textRecord(node.get(), 11);
    EXPECT_EQ(bytes.size(), size);
    kyRefPointer<kyText> back = textReadBack(bytes, 11);
    EXPECT_EQ(back->getDeltaX(), 3.0f);
    EXPECT_EQ(back->getDeltaY(), -2.0f);
    ASSERT_EQ(back->getTSpanX().getSize(), 2u);
    EXPECT_EQ(back->getTSpanX().get(1), 2.5f);
    EXPECT_EQ(back->getTSpanY().getSize(), 0u);
    EXPECT_TRUE(back->use2DPosition());
    EXPECT_TRUE(back->useMaskColor());
    EXPECT_FALSE(back->useOverlay());
    EXPECT_TRUE(back->useScreenFixFont());
    EXPECT_EQ(back->getFont(), node->getFont());
    EXPECT_EQ(back->getColor(), node->getColor());
    EXPECT_EQ(back->getMaskColor(), node->getMaskColor());
    EXPECT_EQ(back->getAnchor(), node->getAnchor());
    EXPECT_EQ(back->get2DPositionX(), -7);
    EXPECT_EQ(back->get2DPositionY(), 9);
    EXPECT_EQ(back->getScale(), node->getScale());
    EXPECT_EQ(back->getHPR(), node->getHPR());
    // Twelve bytes of UTF-8 make eleven units, the line break among them.
    ASSERT_EQ(back->getText().getSize(), 11u);
    EXPECT_EQ(back->getText().get(1), u'\u00E9');
    EXPECT_EQ(back->getMaxOffsetX(), node->getMaxOffsetX());

    // Version 10: the node's record only; the reader keeps its constructor values.
    const kyTestSupport::Bytes old = textRecord(node.get(), 10);
    EXPECT_LT(old.size(), bytes.size());
    kyTestSupport::ByteStream oldSized;
    oldSized.setAdapterVersion(10);
    EXPECT_EQ(old.size(), node->getDataSize(&oldSized));
    kyRefPointer<kyText> plain = textReadBack(old, 10);
    EXPECT_EQ(plain->getText().getSize(), 0u);
    EXPECT_TRUE(plain->useOverlay());
    EXPECT_EQ(plain->getScale(), kyVec3_<float>(1, 1, 1));
    EXPECT_STREQ(plain->getFont()->getName().getString(), "courier-11-*-*-*");
}

TEST_F(kyTextNode, RecordCutAtAnyByteReadsWhatIsThere)
{
    kyRefPointer<kyText> node = text("abc");
    kyArray<float> span(3);
    node->setTSpanY(span);
    node->setDeltaX(5);
    const kyTestSupport::Bytes bytes = textRecord(node.get(), 11);
    // The version 10 record is the part before the text's own fields, so its size is the offset
    // where they begin.
    const std::size_t nodeSize = textRecord(node.get(), 10).size();
    for (std::size_t cut = nodeSize; cut < bytes.size(); ++cut) {
        kyRefPointer<kyText> back = textReadBack(kyTestSupport::Bytes(bytes.begin(), bytes.begin() + cut), 11);
        // The x delta is the first of them and takes four bytes: cut after three it keeps 0, after
        // four it reads 5.
        EXPECT_EQ(back->getDeltaX(), cut >= nodeSize + 4 ? 5.0f : 0.0f) << cut;
        ASSERT_NE(back->getFont(), nullptr) << cut;
        EXPECT_LE(back->getTSpanY().getSize(), 3u) << cut;
        EXPECT_LE(back->getText().getSize(), 3u) << cut;
    }
    // A span count far beyond the data allocates nothing.
    kyTestSupport::Bytes huge(bytes.begin(), bytes.begin() + nodeSize + 8);
    // The eight bytes kept after the node's record hold the two deltas, so the appended ones are
    // read where the first span's count is expected.
    huge.insert(huge.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0, 0, 0, 0});
    kyRefPointer<kyText> back = textReadBack(huge, 11);
    EXPECT_EQ(back->getTSpanX().getSize(), 0u);
}

} // namespace
