#ifndef KYGEOMETRYAXIS_H
#define KYGEOMETRYAXIS_H

#include "kyGeometry.h"
#include "kyGraphExport.h"
#include "kyVec.h"

/// Three coordinate axes as a line geometry: each axis runs from -size to
/// +size through the origin, with a tick mark of length step / 5 across it
/// every step on both sides (size / step truncated ticks a side). The colour
/// is the geometry's overall colour; no normals or texture coordinates.
///
/// setSize and setStep store the value and rebuild the lines at once. A step
/// of 0 or less (or not a number), a negative size, or a tick count whose
/// vertices a 32-bit array cannot hold leave the coordinates empty, with the
/// warning "Axis geometry %s not built: size %f and step %f give no axis"
/// (the values are kept, a later valid setter builds again).
///
/// Record: the geometry's record, then size and step as little-endian
/// floats. Reading takes the stored coordinates as they are (no rebuild);
/// size and step are read only without adapter flag bit 31 and each only
/// while 4 bytes remain, else they keep their values.
class KYGRAPH_EXPORT kyGeometryAxis : public kyGeometry
{
    KY_DECLARE_TYPE()
public:
    kyGeometryAxis(float size = 1.0f, float step = 1.0f, const kyVec4& colour = kyVec4(0.0f, 0.0f, 0.0f, 1.0f),
                   const kyString& name = kyString());
    /// The geometry's copy, size and step.
    kyGeometryAxis(const kyGeometryAxis& other);

    kyReference* clone() const override;

    void setSize(const float& size);
    void setStep(const float& step);
    const float& getSize() const { return m_size; }
    const float& getStep() const { return m_step; }

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    /// The geometry's size plus 8.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

private:
    void build();

    float m_size;
    float m_step;
};

#endif
