/*
 * Draws one lit sphere through the fixture and checks the pixels against shading worked out from
 * the equation of a sphere. Projection, light and material are set first, then the fixture clears,
 * draws and reads back. The pixel loop wants black well outside the outline and the computed
 * brightness well inside it, and passes over the ring between.
 */
#include "kyGeometrySphere.h"

#include "shapes/kyShapesMesaFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <vector>

namespace {

using kyShapesMesa::kShapeMesaSize;

class kyShapesOnMesa : public kyShapesMesa::ShapesOnMesa
{
};

// A white sphere under one directional light, seen along -z through an
// orthographic projection that fits it: each pixel inside the outline shows
// the Lambert term of the sphere normal at that pixel.
TEST_F(kyShapesOnMesa, LitSphereMatchesLambertShadingOfItsNormals)
{
    const float r = 2.0f;
    kyRefPointer<kyGeometrySphere> sphere = new kyGeometrySphere(r, 48, kyVec4(1, 1, 1, 1), kyString("lit"));
    // Unit length (0.1296 + 0.2304 + 0.64 = 1), so the dot product below needs no normalising; w =
    // 0 makes it a direction rather than a place.
    const float light[4] = {0.36f, 0.48f, 0.8f, 0.0f};
    const float white[4] = {1, 1, 1, 1};
    const float black[4] = {0, 0, 0, 1};
    gl<void (*)(unsigned int)>("glMatrixMode")(0x1701);
    gl<void (*)(double, double, double, double, double, double)>("glOrtho")(-r, r, -r, r, -4 * r, 4 * r);
    gl<void (*)(unsigned int)>("glMatrixMode")(0x1700);
    const auto enable = gl<void (*)(unsigned int)>("glEnable");
    const auto lightfv = gl<void (*)(unsigned int, unsigned int, const float*)>("glLightfv");
    const auto materialfv = gl<void (*)(unsigned int, unsigned int, const float*)>("glMaterialfv");
    enable(0x0B50); // lighting
    enable(0x4000); // light 0
    enable(0x0B44); // face culling (back faces)
    enable(0x0B71); // depth test
    gl<void (*)(unsigned int, const float*)>("glLightModelfv")(0x0B53, black);
    lightfv(0x4000, 0x1203, light);
    lightfv(0x4000, 0x1201, white);
    lightfv(0x4000, 0x1200, black);
    lightfv(0x4000, 0x1202, black);
    materialfv(0x0408, 0x1201, white);
    materialfv(0x0408, 0x1200, black);
    materialfv(0x0408, 0x1202, black);
    const std::vector<unsigned char> pixels = clearAndRead([&] { drawNode(*sphere); });

    unsigned int compared = 0;
    for (int y = 0; y < kShapeMesaSize; ++y) {
        for (int x = 0; x < kShapeMesaSize; ++x) {
            // Pixel centre in units of the radius, since the projection spans -r to r: x = 8 gives
            // 8.5 / 16 * 2 - 1 = 0.0625. Row 0 is the bottom one, so y needs no flip.
            const float px = (x + 0.5f) / kShapeMesaSize * 2 - 1, py = (y + 0.5f) / kShapeMesaSize * 2 - 1;
            const float d2 = px * px + py * py;
            const unsigned char red = pixels[(y * kShapeMesaSize + x) * 4];
            if (d2 > 1.05f) {
                EXPECT_EQ(red, 0) << x << "," << y << " lies outside the sphere";
                continue;
            }
            if (d2 > 0.8f)
                continue; // the outline's pixels are partly covered
            const float nz = std::sqrt(1 - d2);
            // At x = y = 8, nz is about 0.996 and the sum 0.0525 + 0.797 = 0.849, so red should be
            // near 217. Towards the lower left the sum turns negative and is clamped to 0.
            const float lambert = std::max(0.0f, px * light[0] + py * light[1] + nz * light[2]);
            EXPECT_NEAR(red, lambert * 255.0f, 10.0f) << x << "," << y;
            ++compared;
        }
    }
    // 164 pixel centres have d2 of at most 0.8; the bound keeps the test from passing on few or no
    // comparisons.
    EXPECT_GT(compared, 120u);
}

} // namespace
