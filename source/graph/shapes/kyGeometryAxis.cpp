/*
 * Builds the line vertices of three ticked axes and stores them with the size and step they came
 * from. The constructor and both setters go through build(), which replaces the whole coordinate
 * array, or empties it when the values give no axis. Copying and reading do not rebuild, so there
 * the coordinates come from the base class.
 */
#include "kyGeometryAxis.h"

#include "kyMessage.h"
#include "kySerializeAdapter.h"

#include "implementation/kyGraphStream.h"

#include <cmath>

KY_DEFINE_TYPE(kyGeometryAxis, kyGeometry);

kyGeometryAxis::kyGeometryAxis(float size, float step, const kyVec4& colour, const kyString& name)
    : kyGeometry(name), m_size(size), m_step(step)
{
    setLineWidth(1.0f);
    setNormalBind(KY_BIND_NONE);
    setColorBind(KY_BIND_OVERALL);
    // One entry is enough, because the overall binding applies a single colour to the whole
    // geometry.
    kyArray<kyVec4> colours(1);
    colours[0] = colour;
    setColorArray(colours);
    build();
}

kyGeometryAxis::kyGeometryAxis(const kyGeometryAxis& other)
    : kyGeometry(other), m_size(other.m_size), m_step(other.m_step)
{
}

kyReference* kyGeometryAxis::clone() const
{
    return new kyGeometryAxis(*this);
}

void kyGeometryAxis::setSize(const float& size)
{
    m_size = size;
    build();
}

void kyGeometryAxis::setStep(const float& step)
{
    m_step = step;
    build();
}

void kyGeometryAxis::build()
{
    setGeoPrimType(KY_PRIM_LINES);
    // The tick count a side; the vertex count must fit the 32-bit arrays.
    const double ticks = m_step > 0.0f && m_size >= 0.0f ? std::trunc(static_cast<double>(m_size) / m_step) : -1.0;
    // The negated test also catches a NaN quotient, such as infinity by infinity. The largest
    // count that passes is 178956970 ticks, giving 4294967286 vertices.
    if (!(ticks >= 0.0) || ticks * 24.0 + 6.0 > 4294967295.0) {
        kyMessage::message(KY_MESSAGE_WARNING, "Axis geometry %s not built: size %f and step %f give no axis",
                           getName(), static_cast<double>(m_size), static_cast<double>(m_step));
        setCoordinateArray(kyArray<kyVec3>());
        updateNode();
        return;
    }
    const unsigned int n = static_cast<unsigned int>(ticks);
    // Six vertices for the axes and 24 per tick step: size 1 and step 0.25 give n = 4 and 102
    // vertices.
    kyArray<kyVec3> lines(24u * n + 6u);
    const float s = m_size;
    lines[0] = kyVec3(-s, 0, 0);
    lines[1] = kyVec3(s, 0, 0);
    lines[2] = kyVec3(0, -s, 0);
    lines[3] = kyVec3(0, s, 0);
    lines[4] = kyVec3(0, 0, -s);
    lines[5] = kyVec3(0, 0, s);
    // Half a tick's length, as each stroke runs from -e to e.
    const float e = m_step / 10.0f;
    unsigned int v = 6;
    for (unsigned int k = 1; k <= n; ++k) {
        // Multiplying by k, rather than adding the step repeatedly, keeps rounding errors from
        // piling up along the axis.
        for (const float d : {static_cast<float>(k) * m_step, -static_cast<float>(k) * m_step}) {
            // Two crossed strokes on each of the three axes at distance d, listed as pairs of end
            // points.
            const kyVec3 twelve[12] = {kyVec3(d, e, 0),  kyVec3(d, -e, 0), kyVec3(d, 0, e),  kyVec3(d, 0, -e),
                                       kyVec3(e, d, 0),  kyVec3(-e, d, 0), kyVec3(0, d, e),  kyVec3(0, d, -e),
                                       kyVec3(e, 0, d),  kyVec3(-e, 0, d), kyVec3(0, e, d),  kyVec3(0, -e, d)};
            for (const kyVec3& p : twelve)
                lines[v++] = p;
        }
    }
    setCoordinateArray(lines);
    updateNode();
}

void kyGeometryAxis::write(kySerializeAdapter* adapter)
{
    kyGeometry::write(adapter);
    kyGraphStream::put(adapter, m_size);
    kyGraphStream::put(adapter, m_step);
}

void kyGeometryAxis::read(kySerializeAdapter* adapter)
{
    kyGeometry::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    // Must follow the order used in write(): size, then step.
    kyGraphStream::take(adapter, m_size);
    kyGraphStream::take(adapter, m_step);
}

unsigned int kyGeometryAxis::getDataSize(kySerializeAdapter* adapter) const
{
    return kyGeometry::getDataSize(adapter) + 8u;
}

namespace {
// Registers a default axis as the factory object during static initialisation; the comma
// expression only supplies a value for the constant.
const bool s_kyGeometryAxisFactoryRegistered = (kyObject::registerFactoryObject(new kyGeometryAxis), true);
}
