#ifndef KYCLIP_H
#define KYCLIP_H

#include "kyGraphExport.h"
#include "kyNameInterface.h"
#include "kyObject.h"
#include "kyVec.h"

class kyContext;

/// One user clip plane, sent as clip plane 0 to 5 of the graphics library:
/// the equation a x + b y + c z + d >= 0 keeps a point. A kyEnvironment
/// carries planes in its kyClipState; each is sent under the model-view
/// matrix of the transform index it was recorded with. All four
/// coefficients 0 (the start) keep everything.
///
/// References are counted atomically (several render threads may hold one
/// plane). The object stream stores only the object part.
class KYGRAPH_EXPORT kyClip : public kyObject, public kyNameInterface
{
    KY_DECLARE_TYPE()

public:
    explicit kyClip(const kyString& name = kyString());
    kyClip(const kyClip& other);
    kyClip& operator=(const kyClip&) = delete;
    ~kyClip() override;

    void ref() override { atomicRef(); }
    void unref() override { atomicUnref(); }
    unsigned int unrefNoDelete() override { return atomicUnrefNoDelete(); }
    bool checkDelete() override { return atomicCheckDelete(); }
    unsigned int getRef() const override { return atomicGetRef(); }

    /// A new plane with the same name and equation.
    kyReference* clone() const override;

    /// Sends the equation as GL_CLIP_PLANE0 + number under the model-view
    /// matrix of transformIndex and enables the plane when the context's
    /// enable byte for number is clear. Numbers above 5 send nothing.
    virtual void activate(kyContext* context, unsigned int number, unsigned int transformIndex);
    /// Disables GL_CLIP_PLANE0 + number when the context's enable byte says
    /// it is on, and clears the byte.
    static void deactivate(kyContext* context, unsigned int number);

    /// The plane through point with the normal (normalised unless its length
    /// is 0): (nx, ny, nz, -(n . point)).
    void setClipPlane(kyVec3_<float> normal, kyVec3_<float> point);
    /// Sets the four coefficients as they are.
    void setEquation(double a, double b, double c, double d);
    /// Negates all four coefficients: the other side is kept.
    void flipPlane();
    /// The four coefficients a, b, c, d.
    const double* getEquation() const { return m_equation; }

private:
    double m_equation[4];
};

#endif
