/*
 * Generates a sphere as latitude bands of triangle strips and hands the finished arrays to the
 * geometry base. The public constructor runs build, which sets the bindings and the colour, checks
 * the vertex total, fills the arrays in one nested loop and then passes them on. Copies made by
 * clone and the stored-form prototype use other constructors, so neither runs build. A prototype
 * is registered with the object factory during static initialisation.
 */
#include "kyGeometrySphere.h"

#include "kyMessage.h"
#include "kyRefPointer.h"
#include "kyVertexAttributeList.h"

#include <cmath>

KY_DEFINE_TYPE(kyGeometrySphere, kyGeometry);

kyGeometrySphere::kyGeometrySphere(float radius, int count, const kyVec4& colour, const kyString& name)
    : kyGeometry(name)
{
    build(radius, count, colour);
}

kyReference* kyGeometrySphere::clone() const
{
    return new kyGeometrySphere(*this);
}

kyGeometrySphere* kyGeometrySphere::createStoredForm()
{
    return new kyGeometrySphere(Stored());
}

void kyGeometrySphere::build(float radius, int count, const kyVec4& colour)
{
    setGeoPrimType(KY_PRIM_TRI_STRIPS);
    setNormalBind(KY_BIND_PER_VERTEX);
    setTexBind(KY_BIND_PER_VERTEX, 0);
    setColorBind(KY_BIND_OVERALL);
    kyArray<kyVec4> colours(1);
    colours[0] = colour;
    setColorArray(colours);

    // Worked in 64 bits so that the total cannot wrap before it is tested. The default count 30
    // gives n = 30, m = 15 and 2 * 31 * 15 = 930 vertices; a count of 0 or less becomes n = 3, m =
    // 2 and 16 vertices.
    const unsigned long long n = static_cast<unsigned long long>(count < 3 ? 3 : count);
    const unsigned long long m = n / 2 < 2 ? 2 : n / 2;
    const unsigned long long total = 2 * (n + 1) * m;
    if (total > 0xFFFFFFFFull) {
        kyMessage::message(KY_MESSAGE_WARNING, "Sphere geometry %s not built: count %d gives too many vertices",
                           getName(), count);
        // Primitive type, bindings and colour are already set at this point, but no coordinates
        // are.
        updateNode();
        return;
    }
    const unsigned int vertices = static_cast<unsigned int>(total);
    kyArray<kyVec3> positions(vertices), normals(vertices), tangents(vertices);
    kyArray<kyVec2> uv(vertices);
    kyArray<unsigned int> lengths(static_cast<unsigned int>(m));
    const double pi = 3.14159265358979323846;
    const double r = radius;
    unsigned int v = 0;
    for (unsigned long long i = 0; i < m; ++i) {
        lengths[static_cast<unsigned int>(i)] = static_cast<unsigned int>(2 * n + 2);
        // The two polar angles of the band; the poles themselves are exact.
        const unsigned long long rows[2] = {i, i + 1};
        // Each column writes its upper row, then its lower row. That is strip order, and it
        // advances v by the 2 n + 2 stored as the band's length.
        for (unsigned long long j = 0; j <= n; ++j) {
            const double theta = static_cast<double>(j) * 2.0 * pi / static_cast<double>(n);
            // The seam column closes the band on the first column's positions.
            const double sinTheta = j == n ? 0.0 : std::sin(theta);
            const double cosTheta = j == n ? 1.0 : std::cos(theta);
            for (const unsigned long long row : rows) {
                const double a = static_cast<double>(row) * pi / static_cast<double>(m);
                const double sinA = row == 0 || row == m ? 0.0 : std::sin(a);
                const double cosA = row == 0 ? 1.0 : (row == m ? -1.0 : std::cos(a));
                const kyVec3 unit(static_cast<float>(sinA * sinTheta), static_cast<float>(cosA),
                                  static_cast<float>(sinA * cosTheta));
                positions[v] = kyVec3(static_cast<float>(r * sinA * sinTheta), static_cast<float>(r * cosA),
                                      static_cast<float>(r * sinA * cosTheta));
                // A negative radius puts the position on the opposite side of the centre, so the
                // vector is negated to keep pointing outwards. Radius 0 has no outward direction
                // and gets zero normals.
                normals[v] = r < 0 ? kyVec3(-unit.x, -unit.y, -unit.z) : (r > 0 ? unit : kyVec3(0, 0, 0));
                uv[v] = kyVec2(static_cast<float>(j == n ? 1.0 : theta / (2.0 * pi)),
                               static_cast<float>(1.0 - a / pi));
                // The direction of growing theta. It leaves out sinA, so it keeps unit length even
                // at the poles, where sinA is 0.
                tangents[v] = kyVec3(static_cast<float>(cosTheta), 0.0f, static_cast<float>(-sinTheta));
                ++v;
            }
        }
    }
    setCoordinateArray(positions);
    setNormalArray(normals);
    setPrimLengthArray(lengths);
    setTexCoordinateArray(uv, 0);
    kyRefPointer<kyVertexAttributeListTemplate<kyVec3>> list = new kyVertexAttributeListTemplate<kyVec3>();
    list->setBind(KY_BIND_PER_VERTEX);
    list->getValues() = tangents;
    list->setListIndex(10);
    addVertexAttributeList(list.get());
    updateNode();
}

namespace {
const bool s_kyGeometrySphereFactoryRegistered =
    (kyObject::registerFactoryObject(kyGeometrySphere::createStoredForm()), true);
}
