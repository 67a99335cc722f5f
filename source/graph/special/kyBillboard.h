#ifndef KYBILLBOARD_H
#define KYBILLBOARD_H

#include "kyGraphExport.h"
#include "kyTransform.h"
#include "kyVec.h"

/// The kinds of billboard: how the turn toward the eye is constrained.
enum kyBillboardType : unsigned int {
    /// Rotates about the axis only.
    KY_BILLBOARD_AXIS = 0,
    /// Faces the eye, up toward the axis.
    KY_BILLBOARD_POINT = 1,
    /// Faces the eye, up along the camera's up direction.
    KY_BILLBOARD_POINT_SCREEN = 2,
    /// Faces the eye, up pointing away from the view axis.
    KY_BILLBOARD_POINT_RADIAL = 3,
};

/// A transform that turns its children toward the viewer. Before its
/// children are traversed by a render or intersection traversal it rebuilds
/// its matrix from the eye position in its parent's frame, so that the
/// children's local +Z axis points at the eye and +Y follows the up
/// direction of its kind, while the translation, origin and scale
/// components stay in force:
///
///     matrix = T x O x R x S x O^-1
///
/// A planar billboard uses the reversed viewing direction instead of the
/// direction to the eye, so its children lie parallel to the view plane.
/// The screen kind's up is the camera's up direction and the radial kind's
/// view axis the camera's viewing direction (each plus the origin
/// component), planar or not.
/// The matrix is rebuilt only when the eye vector moved by more than
/// 2.3841858e-6 in some component, or after setType or setAxis; an eye
/// vector of length 0 (the eye at the pivot, or on the axis for an axis
/// billboard) keeps the previous matrix. Every rebuild drops a base-axes
/// component. The type field holds 3 bits: the values 4 to 7 name no kind
/// and leave the matrix as it is.
///
/// Only the transform's data is stored: a billboard read back has type 0,
/// axis (0, 1, 0) and planar off. With several contexts the matrix holds
/// the last traversal's result.
class KYGRAPH_EXPORT kyBillboard : public kyTransform
{
    KY_DECLARE_TYPE()
public:
    explicit kyBillboard(const kyString& name = kyString());
    /// The transform part, type, planar flag, axis and last eye vector.
    kyBillboard(const kyBillboard& other);
    kyReference* clone() const override;

    /// Transform traversers: the rebuild, then the transform's push.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// The children's spheres as they may lie under any rotation about the
    /// translation (scaled by the scale component and the max scale).
    void updateNode() override;

    /// Stores the low 3 bits; the next traversal rebuilds.
    void setType(kyBillboardType type);
    kyBillboardType getBillboardType() const { return static_cast<kyBillboardType>(m_type); }
    /// Stored normalised (a zero vector stays zero); the next traversal
    /// rebuilds.
    void setAxis(const kyVec3_<float>& axis);
    const kyVec3_<float>& getAxis() const { return m_axis; }
    /// The change shows at the next rebuild.
    void usePlanarBillboard(unsigned char on) { m_planar = on ? 1 : 0; }
    unsigned char usePlanarBillboard() const { return m_planar; }
    const kyVec3_<float>& getLastEyeVector() const { return m_lastEye; }

protected:
    /// The rebuild from the context's eye; force skips the unchanged-eye
    /// test (the traversal passes false).
    void calculateBillboardTransform(kyContext* context, unsigned char force);

private:
    kyBillboard& operator=(const kyBillboard&) = delete;

    unsigned char m_type = KY_BILLBOARD_AXIS;
    unsigned char m_planar = 0;
    kyVec3_<float> m_axis;
    kyVec3_<float> m_lastEye;
};

#endif
