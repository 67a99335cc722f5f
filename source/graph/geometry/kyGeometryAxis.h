#ifndef KYGEOMETRYAXIS_H
#define KYGEOMETRYAXIS_H

#include "kyGraphExport.h"
#include "kyNode.h"
#include "kyVec.h"

/// Axis lines of a given size with tick marks every step, in one colour. For
/// now the node keeps its arguments; the lines come with the geometry tools.
class KYGRAPH_EXPORT kyGeometryAxis : public kyNode
{
    KY_DECLARE_TYPE()
public:
    kyGeometryAxis(float size = 10.0f, float step = 1.0f, const kyVec4& colour = kyVec4(1.0f, 1.0f, 1.0f, 1.0f),
                   const kyString& name = kyString());
    kyGeometryAxis(const kyGeometryAxis& other) = default;

    kyReference* clone() const override;

    float getSize() const { return m_size; }
    float getStep() const { return m_step; }
    const kyVec4& getColor() const { return m_colour; }

private:
    float m_size;
    float m_step;
    kyVec4 m_colour;
};

#endif
