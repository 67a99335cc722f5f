#ifndef KYBEZIER_H
#define KYBEZIER_H

#include "kyArray.h"
#include "kyGraphExport.h"
#include "kyParametricGeometry.h"
#include "kyVec.h"

/// A tensor-product Bezier patch over a rectangular grid of control points:
/// rows run along v, columns along u, the point of row i and column j at
/// i x columns + j. A new patch spans (0, 0) to (1, 1) in steps of 1/32
/// (33 x 33 samples). Set the control points, then createPatch.
///
/// Evaluation keeps one point per row, the row's curve at the u of the
/// latest evaluation at the start v, and reuses it for every later v: it
/// follows createPatch's order (for each u, v from its start upwards). The
/// row points are recomputed at the start v and whenever their number
/// differs from the row count.
///
/// Only the node part is stored in object streams: control points are not.
class KYGRAPH_EXPORT kyBezier : public kyParametricGeometry
{
    KY_DECLARE_TYPE()
public:
    explicit kyBezier(const kyString& name = kyString());
    kyBezier(const kyBezier& other) = default;
    ~kyBezier() override;

    /// A new patch with copies of the control points and row points.
    kyReference* clone() const override;

    /// The patch point: the Bezier curve in v of the row points, each the
    /// curve in u of its row (weights in double precision, sums in float).
    /// No rows: (0, 0, 0).
    kyVec3 getCoordinate(double u, double v) override;

    /// Stores the counts and sizes the points to rows x columns (growing
    /// does not keep the previous points: set them all again).
    void setControlPointSize(unsigned short rows, unsigned short columns);
    /// Row and column below the counts: stores the point; otherwise the
    /// warning "Bezier control point index outside control set size" and
    /// nothing changes.
    void setControlPoint(unsigned short row, unsigned short column, const kyVec3& point);
    /// The grid's x size becomes the rows, its y size the columns, element
    /// (x = i, y = j) the point of row i, column j. More than 65535 rows or
    /// columns cannot be counted: they are refused with the warning above
    /// and change nothing.
    void setControlPointData(const kyArray2D<kyVec3>& grid);
    /// One column: the points, in order, as rows (a curve along v, constant
    /// along u); more than 65535 points are refused with the warning above.
    void setControlPointData(const kyArray<kyVec3>& points);

    unsigned short getRows() const { return m_rows; }
    unsigned short getColumns() const { return m_columns; }
    const kyArray<kyVec3>& getControlPoints() const { return m_controlPoints; }

private:
    kyBezier& operator=(const kyBezier&) = delete;
    void evaluateRows(double u);

    kyArray<kyVec3> m_controlPoints;
    kyArray<kyVec3> m_rowCache;
    unsigned short m_rows;
    unsigned short m_columns;
};

#endif
