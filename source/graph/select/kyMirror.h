#ifndef KYMIRROR_H
#define KYMIRROR_H

#include "kyPortal.h"

/// A portal whose view is the scene reflected in the window's plane (the
/// plane through the base with the normal, in the scene frame). The max
/// scale stays as it is.
class KYGRAPH_EXPORT kyMirror : public kyPortal
{
    KY_DECLARE_TYPE()
public:
    explicit kyMirror(const kyString& name = kyString()) : kyPortal(name) {}
    kyMirror(const kyMirror& other) = default;

    kyReference* clone() const override;
    /// T(A) · R · diag(-1, 1, 1) · R⁻¹ · T(-A), R the base matrix of the
    /// window normal n (first column n / |n|).
    void calculateTransform(kyContext* context) override;
    /// The reflection in the plane through a with normal n.
    static kyMatrix4 reflection(const kyVec3& a, const kyVec3& n);
};

#endif
