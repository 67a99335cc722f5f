/*
 * Evaluates a Bezier patch in two passes: each row of control points is first collapsed at u into
 * one cached point, then those points are blended at v. The cache does not record its u, so a new
 * u has to begin at the start v. Control points changed without changing the row count also show
 * only after the next evaluation there.
 */
#include "kyBezier.h"

#include "kyMath.h"
#include "kyMessage.h"

#include <cmath>

KY_DEFINE_TYPE(kyBezier, kyParametricGeometry);

namespace {

/// Object streams create patches from the moment the library is loaded.
const bool s_bezierFactoryRegistered = (kyObject::registerFactoryObject(new kyBezier), true);

/// The Bernstein weight C(k, i) t^i (1 - t)^(k - i), narrowed to float.
float bezierWeight(unsigned int k, unsigned int i, double t)
{
    // For k = 2, i = 1, t = 0.5 this gives 2 * 0.5 * 0.5 = 0.5. At t = 0 the weight of i = 0 is 1,
    // since pow(0, 0) is 1, so the curve starts on its first point.
    return static_cast<float>(kyCombination(k, i) * std::pow(t, static_cast<double>(i)) *
                              std::pow(1.0 - t, static_cast<double>(k - i)));
}

const char* const kBezierOutside = "Bezier control point index outside control set size";

} // namespace

kyBezier::kyBezier(const kyString& name) : kyParametricGeometry(name), m_rows(0), m_columns(0)
{
    setStartParams(0.0, 0.0);
    setStopParams(1.0, 1.0);
    setStepParams(0.03125, 0.03125);
}

kyBezier::~kyBezier() = default;

kyReference* kyBezier::clone() const
{
    return new kyBezier(*this);
}

void kyBezier::setControlPointSize(unsigned short rows, unsigned short columns)
{
    m_rows = rows;
    m_columns = columns;
    // Widening before the multiplication keeps 65535 x 65535 within unsigned range, where int
    // would overflow.
    m_controlPoints.setSize(static_cast<unsigned int>(rows) * columns);
}

void kyBezier::setControlPoint(unsigned short row, unsigned short column, const kyVec3& point)
{
    if (row >= m_rows || column >= m_columns) {
        kyMessage::message(KY_MESSAGE_WARNING, kBezierOutside);
        return;
    }
    m_controlPoints[static_cast<unsigned int>(row) * m_columns + column] = point;
}

void kyBezier::setControlPointData(const kyArray2D<kyVec3>& grid)
{
    // Checked before the casts below, which would turn 65536 into 0.
    if (grid.getXSize() > 0xFFFFu || grid.getYSize() > 0xFFFFu) {
        kyMessage::message(KY_MESSAGE_WARNING, kBezierOutside);
        return;
    }
    setControlPointSize(static_cast<unsigned short>(grid.getXSize()), static_cast<unsigned short>(grid.getYSize()));
    for (unsigned int i = 0; i < m_rows; ++i)
        for (unsigned int j = 0; j < m_columns; ++j)
            m_controlPoints[i * m_columns + j] = grid.get(i, j);
}

void kyBezier::setControlPointData(const kyArray<kyVec3>& points)
{
    if (points.getSize() > 0xFFFFu) {
        kyMessage::message(KY_MESSAGE_WARNING, kBezierOutside);
        return;
    }
    m_rows = static_cast<unsigned short>(points.getSize());
    m_columns = 1;
    // The caller may pass this patch's own getControlPoints(), which then only needs the new
    // counts.
    if (&points != &m_controlPoints)
        m_controlPoints = points;
}

void kyBezier::evaluateRows(double u)
{
    if (m_rowCache.getSize() != m_rows)
        m_rowCache.setSize(m_rows);
    const unsigned int n = m_columns;
    for (unsigned int i = 0; i < m_rows; ++i) {
        kyVec3 sum;
        // With no columns the loop is skipped, so n - 1 never wraps and the row point keeps its
        // initial value.
        for (unsigned int j = 0; j < n; ++j)
            sum += m_controlPoints.get(i * n + j) * bezierWeight(n - 1, j, u);
        m_rowCache[i] = sum;
    }
}

kyVec3 kyBezier::getCoordinate(double u, double v)
{
    double startU, startV;
    getStartParams(startU, startV);
    // The comparison is exact: v must equal the stored start value, not merely lie near it.
    if (v == startV || m_rowCache.getSize() != m_rows)
        evaluateRows(u);
    kyVec3 sum;
    const unsigned int m = m_rows;
    for (unsigned int i = 0; i < m; ++i)
        sum += m_rowCache.get(i) * bezierWeight(m - 1, i, v);
    return sum;
}
