#ifndef KYMAGNIFIER_H
#define KYMAGNIFIER_H

#include "kyPortal.h"

/// A portal whose view is scaled by the magnification across the line of
/// sight about the window's base point; seen from behind the view is
/// untransformed. The max scale is the magnification when above 1, else 1.
/// Looking head-on (the line of sight along the normal) any unit vector
/// across the line of sight serves as the second axis: the scaling is the
/// same.
class KYGRAPH_EXPORT kyMagnifier : public kyPortal
{
    KY_DECLARE_TYPE()
public:
    explicit kyMagnifier(const kyString& name = kyString()) : kyPortal(name), m_magnification(1.0f) {}
    kyMagnifier(const kyMagnifier& other) = default;

    kyReference* clone() const override;
    void calculateTransform(kyContext* context) override;

    void setMagnification(float magnification) { m_magnification = magnification; }
    float getMagnification() const { return m_magnification; }

private:
    float m_magnification;
};

#endif
