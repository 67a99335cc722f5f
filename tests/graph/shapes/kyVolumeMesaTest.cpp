#include "kyGeometryVolume.h"

#include "shapes/kyShapesMesaFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

using kyShapesMesa::kShapeMesaSize;

class kyVolumeOnMesa : public kyShapesMesa::ShapesOnMesa
{
};

// Three half-transparent slices across x, each taking one texel of its own
// colour, seen along the x axis from either side through an orthographic
// projection: every pixel shows the three colours blended back to front,
// the farthest first.
TEST_F(kyVolumeOnMesa, SlicesBlendBackToFrontFromEitherSide)
{
    const std::array<std::array<unsigned char, 4>, 3> texels = {
        {{255, 0, 0, 128}, {0, 255, 0, 128}, {0, 0, 255, 128}}};
    unsigned int texture = 0;
    gl<void (*)(int, unsigned int*)>("glGenTextures")(1, &texture);
    gl<void (*)(unsigned int, unsigned int)>("glBindTexture")(0x0DE1, texture);
    gl<void (*)(unsigned int, unsigned int, int)>("glTexParameteri")(0x0DE1, 0x2801, 0x2600);
    gl<void (*)(unsigned int, unsigned int, int)>("glTexParameteri")(0x0DE1, 0x2800, 0x2600);
    gl<void (*)(unsigned int, int)>("glPixelStorei")(0x0CF5, 1);
    gl<void (*)(unsigned int, int, int, int, int, int, unsigned int, unsigned int, const void*)>("glTexImage2D")(
        0x0DE1, 0, 0x1908, 3, 1, 0, 0x1908, 0x1401, texels.data());
    gl<void (*)(unsigned int, unsigned int, int)>("glTexEnvi")(0x2300, 0x2200, 0x2100); // modulate
    const auto enable = gl<void (*)(unsigned int)>("glEnable");
    enable(0x0DE1);
    enable(0x0BE2);
    gl<void (*)(unsigned int, unsigned int)>("glBlendFunc")(0x0302, 0x0303);

    kyRefPointer<kyGeometryVolume> volume = new kyGeometryVolume(kyString("slices"));
    volume->setSize(1, 1, 1);
    volume->setSlices(3, 0, 0);
    volume->setUseXTexMapping(true);
    for (unsigned int n = 0; n < 3; ++n) {
        const float u = (n + 0.5f) / 3.0f;
        volume->setXTexMapping(n, kyVec2(u, 0.5f), kyVec2(u, 0.5f));
    }

    for (const float side : {-1.0f, 1.0f}) {
        // The viewer on the side's end of the x axis, looking at the origin;
        // the same model-view for the driver and for the volume's view test.
        float modelView[16] = {0, 0, side, 0, 0, 1, 0, 0, -side, 0, 0, 0, 0, 0, -10, 1};
        m_context = new kyContext();
        for (unsigned int i = 0; i < 16; ++i)
            m_context->getModelView()[i] = modelView[i];
        gl<void (*)(unsigned int)>("glMatrixMode")(0x1701);
        gl<void (*)()>("glLoadIdentity")();
        gl<void (*)(double, double, double, double, double, double)>("glOrtho")(-2, 2, -2, 2, 1, 100);
        gl<void (*)(unsigned int)>("glMatrixMode")(0x1700);
        gl<void (*)(const float*)>("glLoadMatrixf")(modelView);
        const std::vector<unsigned char> pixels = clearAndRead([&] { drawNode(*volume); });

        // Back to front: from the -x side slice 2 (at +x) is farthest.
        const std::array<unsigned int, 3> order = side < 0 ? std::array<unsigned int, 3>{2, 1, 0}
                                                           : std::array<unsigned int, 3>{0, 1, 2};
        float expected[3] = {0, 0, 0};
        for (unsigned int n : order) {
            const float a = texels[n][3] / 255.0f;
            for (unsigned int c = 0; c < 3; ++c)
                expected[c] = texels[n][c] / 255.0f * a + expected[c] * (1 - a);
        }
        const unsigned char* centre = &pixels[(8 * kShapeMesaSize + 8) * 4];
        for (unsigned int c = 0; c < 3; ++c)
            EXPECT_NEAR(centre[c], expected[c] * 255.0f, 3.0f) << "side " << side << " channel " << c;
        // The box covers the middle of the view; the corners stay clear.
        EXPECT_EQ(pixels[0], 0);
    }
    gl<void (*)(int, const unsigned int*)>("glDeleteTextures")(1, &texture);
}

} // namespace
