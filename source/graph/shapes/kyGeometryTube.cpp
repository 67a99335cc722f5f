/*
 * Sweeps rings of vertices along y and joins them into one indexed triangle strip, all inside the
 * constructor. Unbuildable sizes are turned away first, leaving the geometry empty. Positions are
 * then completed before the normals, because a normal reads the next vertex of its own ring and
 * the matching vertex of the next ring. The path function is called once per ring and the radius
 * function once per vertex, both with t running from 0 to 1. The base receives the modes and
 * arrays only at the end.
 */
#include "kyGeometryTube.h"

#include "kyMessage.h"

#include <cmath>

KY_DEFINE_TYPE(kyGeometryTube, kyGeometry);

float KY_TUBE_CONE(float t, float)
{
    return 1.0f - t;
}

namespace {

/// a normalised; a zero vector stays zero.
kyVec3 tubeUnit(const kyVec3& a)
{
    const float length = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return length > 0.0f ? kyVec3(a.x / length, a.y / length, a.z / length) : kyVec3(0, 0, 0);
}

kyVec3 tubeCross(const kyVec3& a, const kyVec3& b)
{
    return kyVec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

} // namespace

kyGeometryTube::kyGeometryTube(float length, float radius, unsigned int rows, unsigned int sides,
                               kyTubeRadiusFunction radiusFunction, kyTubePathFunction pathFunction,
                               float repeatAround, float repeatAlong, const kyVec4& colour, const kyString& name)
    : kyGeometry(name)
{
    // rows - 1 and sides are divisors below, and the last ring copies its normals from ring rows -
    // 2, so smaller values cannot go on.
    if (rows < 2 || sides < 1) {
        kyMessage::message(KY_MESSAGE_WARNING,
                           "Tube geometry %s not built: %u rows and %u sides (at least 2 rows and 1 side)", getName(),
                           rows, sides);
        return;
    }
    const unsigned long long ring = static_cast<unsigned long long>(sides) + 1;
    const unsigned long long vertexCount = ring * rows;
    // Each pair of neighbouring rings takes 2 * ring indices, and each join between pairs takes 2
    // more. With 10 rows and 10 sides that is 9 * 22 + 8 * 2 = 214, the same as (9 * 11 + 10) * 2
    // - 4. This must match the number of indices written through k below.
    const unsigned long long indexCount = ((rows - 1ull) * ring + rows) * 2 - 4;
    if (vertexCount > 0xFFFFFFFFull || indexCount > 0xFFFFFFFFull) {
        kyMessage::message(KY_MESSAGE_WARNING, "Tube geometry %s not built: %u rows and %u sides give too many vertices",
                           getName(), rows, sides);
        return;
    }
    // Cannot wrap, since ring * rows has just been shown to fit 32 bits; the same holds for the r
    // * step + s positions used below.
    const unsigned int step = sides + 1;
    kyArray<kyVec3> positions(static_cast<unsigned int>(vertexCount)), normals(static_cast<unsigned int>(vertexCount));
    kyArray<kyVec2> uv(static_cast<unsigned int>(vertexCount));
    kyArray<unsigned int> indices(static_cast<unsigned int>(indexCount));
    const double pi = 3.14159265358979323846;

    for (unsigned int r = 0; r < rows; ++r) {
        const float y = static_cast<float>(r) * length / static_cast<float>(rows - 1);
        // t is the ring's place along the tube, exact at both ends.
        const float t = r == rows - 1 ? 1.0f : static_cast<float>(r) / static_cast<float>(rows - 1);
        kyXY<float> path{0.0f, 0.0f};
        if (pathFunction)
            path = pathFunction(t);
        for (unsigned int s = 0; s <= sides; ++s) {
            // The closing vertex uses angle 0 rather than 2 pi, so the radius function gets the
            // same arguments as for the first vertex and no rounding of sin or cos opens the seam.
            const float angle = s == sides ? 0.0f : static_cast<float>(s * 2.0 * pi / sides);
            // The function adds to the radius. KY_TUBE_CONE with radius 0 makes rho fall from 1 at
            // t = 0 to 0 at t = 1.
            const float rho = radiusFunction ? radiusFunction(t, angle) + radius : radius;
            positions[r * step + s] = s == sides ? kyVec3(path.y, y, path.x + rho)
                                                 : kyVec3(path.y + rho * std::sin(angle), y,
                                                          path.x + rho * std::cos(angle));
            uv[r * step + s] = kyVec2(static_cast<float>(s) * repeatAround / static_cast<float>(sides),
                                      static_cast<float>(r) * repeatAlong / static_cast<float>(rows - 1));
        }
    }
    // Normals across the ring and along the tube; the closing vertex repeats
    // its ring's first normal, the last ring the ring before it.
    for (unsigned int r = 0; r + 1 < rows; ++r) {
        for (unsigned int s = 0; s < sides; ++s) {
            const kyVec3& p = positions[r * step + s];
            const kyVec3& around = positions[r * step + s + 1];
            const kyVec3& along = positions[(r + 1) * step + s];
            const kyVec3 a = tubeUnit(kyVec3(around.x - p.x, around.y - p.y, around.z - p.z));
            const kyVec3 b = tubeUnit(kyVec3(along.x - p.x, along.y - p.y, along.z - p.z));
            // The order of the factors decides the side. For positive sizes, the vertex at angle 0
            // lies on +z, a points towards +x and b towards +y, so a x b points to +z, away from
            // the axis. The product is not normalised again, so it is shorter than 1 where a and b
            // are not perpendicular.
            normals[r * step + s] = tubeCross(a, b);
        }
        normals[r * step + sides] = normals[r * step];
    }
    // The last ring has no following ring to give a direction along the tube, and in a cone it
    // shrinks to one point where the direction around is zero as well.
    for (unsigned int s = 0; s <= sides; ++s)
        normals[(rows - 1) * step + s] = normals[(rows - 2) * step + s];

    unsigned int k = 0;
    for (unsigned int r = 0; r + 1 < rows; ++r) {
        for (unsigned int s = 0; s <= sides; ++s) {
            indices[k++] = (r + 1) * step + s;
            indices[k++] = r * step + s;
        }
        // Repeating this band's last index and the next band's first one gives triangles without
        // area. Both the band and the join have an even number of indices, so the winding stays
        // the same. With 3 rows and 1 side the strip is 2 0 3 1, 1 4, 4 2 5 3.
        if (r + 2 < rows) {
            indices[k++] = r * step + sides;
            indices[k++] = (r + 2) * step;
        }
    }
    kyArray<unsigned int> lengths(1);
    lengths[0] = k;
    kyArray<kyVec4> colours(1);
    colours[0] = colour;

    setGeoPrimType(KY_PRIM_TRI_STRIPS);
    setNormalBind(KY_BIND_PER_VERTEX);
    setTexBind(KY_BIND_PER_VERTEX, 0);
    setColorBind(KY_BIND_OVERALL);
    setColorArray(colours);
    setCoordinateArray(positions);
    setNormalArray(normals);
    setTexCoordinateArray(uv, 0);
    setIndexArray(indices);
    setPrimLengthArray(lengths);
    smoothAllWeightedNormals(true);
}

kyReference* kyGeometryTube::clone() const
{
    return new kyGeometryTube(*this);
}

kyGeometryTube* kyGeometryTube::createStoredForm()
{
    return new kyGeometryTube(Stored());
}

namespace {
const bool s_kyGeometryTubeFactoryRegistered =
    (kyObject::registerFactoryObject(kyGeometryTube::createStoredForm()), true);
}
