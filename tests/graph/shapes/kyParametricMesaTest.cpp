/*
 * Draws parametric patches through Mesa and checks the pixels that come back. The sheet test
 * renders a patch twice, once as a node and once by sending the patch's own colour and coordinate
 * arrays straight to GL, and expects identical images. It does so first for the plain grid, then
 * for the triangles chosen by level of detail. The node has to be drawn first in the second case,
 * because drawing is what fills the index list that the direct drawing replays.
 */
#include "kyBezier.h"
#include "kyParametricGeometry.h"
#include "kyTransform.h"

#include "shapes/kyShapesMesaFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using kyShapesMesa::kShapeMesaSize;

/// A wavy sheet over the view, coloured by its parameters.
class ParametricMesaSheet : public kyParametricGeometry
{
public:
    kyReference* clone() const override { return new ParametricMesaSheet(*this); }
    kyVec3 getCoordinate(double u, double v) override
    {
        return kyVec3(static_cast<float>(u), static_cast<float>(v), static_cast<float>(0.3 * std::sin(3 * u) * v));
    }
    kyVec4 getColor(double u, double v) override
    {
        // Parameters from -1 to 1 map to red and green from 0 to 1. Blue stays at 0.3 everywhere,
        // which lets the test recognise a covered pixel by its blue byte alone.
        return kyVec4(static_cast<float>(u * 0.5 + 0.5), static_cast<float>(v * 0.5 + 0.5), 0.3f, 1.0f);
    }
};

class kyParametricOnMesa : public kyShapesMesa::ShapesOnMesa
{
protected:
    /// The test's own drawing of the patch's arrays: every triangle of
    /// triangles, or every grid row as a quad strip.
    void drawOwn(const kyParametricGeometry& patch, const std::vector<unsigned int>& triangles, unsigned int cu,
                 unsigned int cv)
    {
        const auto begin = gl<void (*)(unsigned int)>("glBegin");
        const auto end = gl<void (*)()>("glEnd");
        const auto color = gl<void (*)(const float*)>("glColor4fv");
        const auto vertex = gl<void (*)(const float*)>("glVertex3fv");
        // The colour has to go before the vertex, since glVertex takes whatever colour is current
        // at that moment.
        const auto send = [&](unsigned int k) {
            color(&patch.getColorArray().get(k).x);
            vertex(&patch.getCoordinateArray().get(k).x);
        };
        if (!triangles.empty()) {
            begin(0x0004);
            for (unsigned int k : triangles)
                send(k);
            end();
            return;
        }
        for (unsigned int i = 0; i < cu; ++i) {
            begin(0x0008);
            for (unsigned int j = 0; j <= cv; ++j) {
                // Vertex (i, j) lies at i * (cv + 1) + j. With cv = 8, row 1 starts with 9 and 18,
                // then 10 and 19.
                send(i * (cv + 1) + j);
                send((i + 1) * (cv + 1) + j);
            }
            end();
        }
    }
};

TEST_F(kyParametricOnMesa, PatchMatchesItsOwnArraysDrawnDirectly)
{
    kyRefPointer<ParametricMesaSheet> sheet = new ParametricMesaSheet();
    sheet->setStartParams(-0.9, -0.9);
    sheet->setStopParams(0.9, 0.9);
    sheet->setStepIndex(8, 8);
    sheet->createPatch();
    const std::vector<unsigned char> node = clearAndRead([&] { drawNode(*sheet); });
    const std::vector<unsigned char> own = clearAndRead([&] { drawOwn(*sheet, {}, 8, 8); });
    EXPECT_EQ(node, own);
    unsigned int covered = 0;
    // Equal images could both be empty, so the pixels with some blue are counted as well.
    for (size_t k = 0; k < node.size(); k += 4)
        covered += node[k + 2] != 0 ? 1 : 0;
    EXPECT_GT(covered, 150u);

    // With level of detail: the selected triangles, eye in front of the sheet.
    sheet->createDynamicLOD();
    ASSERT_TRUE(sheet->hasDynamicLOD());
    kyMatrix4& inverse = kyTransform::getCurrentInvertedTransform(m_context.get());
    inverse.makeIdentity();
    // Elements 12 to 14 hold the translation, here the eye position (1, 0.6, 1) that the selection
    // measures from.
    inverse[12] = 1.0f, inverse[13] = 0.6f, inverse[14] = 1.0f;
    sheet->setLODFactor(50.0f);
    const std::vector<unsigned char> lod = clearAndRead([&] { drawNode(*sheet); });
    // Six indices would be just the two root triangles, which would prove little about the
    // selection.
    ASSERT_GT(sheet->getIndexCount(), 6u);
    std::vector<unsigned int> triangles;
    for (unsigned int k = 0; k < sheet->getIndexCount(); ++k)
        triangles.push_back(sheet->getIndexArray().get(k));
    EXPECT_EQ(lod, clearAndRead([&] { drawOwn(*sheet, triangles, 8, 8); }));
    // The matrix belongs to the fixture's context, so it is put back.
    inverse.makeIdentity();
}

TEST_F(kyParametricOnMesa, BezierPatchDraws)
{
    kyRefPointer<kyBezier> patch = new kyBezier();
    patch->setControlPointSize(3, 3);
    for (unsigned short r = 0; r < 3; ++r)
        for (unsigned short c = 0; c < 3; ++c)
            patch->setControlPoint(r, c, kyVec3(c - 1.0f, r - 1.0f, (r == 1 && c == 1) ? 0.5f : 0.0f));
    // Without colours of its own the patch takes the current GL colour, set to white below.
    patch->useColor(0);
    patch->createPatch();
    gl<void (*)(float, float, float, float)>("glColor4f")(1, 1, 1, 1);
    const std::vector<unsigned char> pixels = clearAndRead([&] { drawNode(*patch); });
    // The patch spans the view: every pixel white.
    for (size_t k = 0; k < pixels.size(); k += 4)
        ASSERT_EQ(pixels[k], 255) << k / 4;
}

} // namespace
