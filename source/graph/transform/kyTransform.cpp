/*
 * Keeps a 4×4 matrix that is either composed from optional parts (HPR, scale, translation, around
 * a pivot of origin and base axes) or set directly, and applies it to the subtree during
 * traversal. Component setters go through calculateTransform, while setTransform and the relative
 * operations write the matrix and free the parts. On traversal preTraverseAction saves the
 * context's state, changes the model view and records it under a fresh index; postTraverseAction
 * restores it. activateIndex later loads a recorded matrix by that index. Changes raise the update
 * ID, whose sum along the path tells whether anything above a place has changed.
 */
#include "kyTransform.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyMatrixFunctions.h"
#include "kyMessage.h"
#include "kyTraverseAction.h"
#include "implementation/kyGraphStream.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_set>

KY_DEFINE_TYPE(kyTransform, kyGroup);

namespace {

/// Tolerance of the identity and equality tests of matrices and axes.
constexpr float kyTransformTolerance = 2.3841858e-6f;
constexpr double kyTransformDegrees = 180.0 / 3.14159265358979323846;

// The tolerance is absolute, per element. The negated comparison makes a NaN element count as
// different.
bool kyTransformNear(const kyMatrix4& a, const kyMatrix4& b)
{
    for (unsigned int i = 0; i < 16; ++i) {
        if (!(std::fabs(a[i] - b[i]) <= kyTransformTolerance))
            return false;
    }
    return true;
}

// Exact on purpose of storage: a component is kept or freed by its precise value, so even a tiny
// change is stored.
bool kyTransformSame(const kyVec3& a, const kyVec3& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// A zero vector comes back unchanged, which avoids a division by zero.
kyVec3 kyTransformNormalized(const kyVec3& v)
{
    const float length = v.length();
    return length > 0.0f ? v / length : v;
}

/// B: the first three columns are the axes.
kyMatrix4 kyTransformAxisMatrix(const kyVec3& x, const kyVec3& y, const kyVec3& z)
{
    // Elements are stored column by column, so y.z lands in b[6]. The last row and column are left
    // as the default constructor makes them; the code here relies on that being the identity.
    kyMatrix4 b;
    for (unsigned int r = 0; r < 3; ++r) {
        b[r] = x[r];
        b[4 + r] = y[r];
        b[8 + r] = z[r];
    }
    return b;
}

void kyTransformPutVec(kySerializeAdapter* adapter, const kyVec3& v)
{
    kyGraphStream::put(adapter, v.x);
    kyGraphStream::put(adapter, v.y);
    kyGraphStream::put(adapter, v.z);
}

// All or nothing: with fewer than 12 bytes left, v keeps its value and nothing is consumed.
bool kyTransformTakeVec(kySerializeAdapter* adapter, kyVec3& v)
{
    if (adapter->length() < 12)
        return false;
    kyGraphStream::take(adapter, v.x);
    kyGraphStream::take(adapter, v.y);
    kyGraphStream::take(adapter, v.z);
    return true;
}

/// A presence byte and, when present, the component; a missing presence byte
/// frees it.
void kyTransformTakeComponent(kySerializeAdapter* adapter, std::unique_ptr<kyVec3>& component, const kyVec3& neutral)
{
    unsigned char present = 0;
    kyGraphStream::take(adapter, present);
    if (!present) {
        component.reset();
        return;
    }
    // A new component starts at its neutral value, so a record that ends before the vector leaves
    // something defined. An existing one keeps its old value in that case.
    if (!component)
        component = std::make_unique<kyVec3>(neutral);
    kyTransformTakeVec(adapter, *component);
}

// Writes 1 byte for an absent component and 13 for a present one; getDataSize counts on these
// sizes.
void kyTransformPutComponent(kySerializeAdapter* adapter, const std::unique_ptr<kyVec3>& component)
{
    kyGraphStream::put(adapter, static_cast<unsigned char>(component ? 1 : 0));
    if (component)
        kyTransformPutVec(adapter, *component);
}

// The format must take a string and three floating point values, in that order.
void kyTransformLine(const kyString& lead, const char* format, const kyVec3& v)
{
    kyMessage::message(KY_MESSAGE_DEBUG, format, lead, static_cast<double>(v.x), static_cast<double>(v.y),
                       static_cast<double>(v.z));
}

// The neutral values stand for an absent component: zero for HPR, translation and origin, one for
// scale.
const kyVec3 kyTransformZero(0.0f, 0.0f, 0.0f);
const kyVec3 kyTransformOne(1.0f, 1.0f, 1.0f);

/// Stores value, or frees the component when value is its neutral value;
/// true when that changed the component.
bool kyTransformStoreComponent(std::unique_ptr<kyVec3>& component, const kyVec3& value, const kyVec3& neutral)
{
    // Storing the same value again is no change, so the caller skips the recomposition and the
    // update ID stays.
    if (component && kyTransformSame(*component, value))
        return false;
    // Setting scale (1, 1, 1) frees a stored (2, 2, 2) and returns true, but returns false when no
    // scale was stored.
    if (kyTransformSame(value, neutral)) {
        if (!component)
            return false;
        component.reset();
    } else if (component) {
        *component = value;
    } else {
        component = std::make_unique<kyVec3>(value);
    }
    return true;
}

/// Fills out with the component, or with its neutral value when it is
/// absent; true when it is present.
bool kyTransformGetComponent(const std::unique_ptr<kyVec3>& component, const kyVec3& neutral, kyVec3& out)
{
    out = component ? *component : neutral;
    return component != nullptr;
}

bool kyTransformGetComponent(const std::unique_ptr<kyVec3>& component, const kyVec3& neutral, float& x, float& y,
                             float& z)
{
    kyVec3 v;
    const bool present = kyTransformGetComponent(component, neutral, v);
    x = v.x;
    y = v.y;
    z = v.z;
    return present;
}

/// a = a·b, with the same sums in the same order as kyMatrix4's product
/// (the results are bit for bit those of a * b), compiled here where the
/// transform push needs it on every node.
inline void kyTransformStackProduct(kyMatrix4& a, const kyMatrix4& b)
{
    // The sums need all the old elements of a, so they are collected apart and copied back at the
    // end.
    float c[16];
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row)
            c[4 * col + row] = a.m[row] * b.m[4 * col] + a.m[4 + row] * b.m[4 * col + 1] +
                               a.m[8 + row] * b.m[4 * col + 2] + a.m[12 + row] * b.m[4 * col + 3];
    std::memcpy(a.m, c, sizeof c);
}

} // namespace

// --- Construction -------------------------------------------------------------------

kyTransform::kyTransform(const kyTransform& other)
    : kyGroup(other), m_matrix(other.m_matrix), m_maxScale(other.m_maxScale), m_baseID(other.m_baseID),
      m_transformFlags(other.m_transformFlags)
{
    // The parts are held by unique_ptr, so each present one is allocated anew and the two
    // transforms share none.
    if (other.m_hpr)
        m_hpr = std::make_unique<kyVec3>(*other.m_hpr);
    if (other.m_scale)
        m_scale = std::make_unique<kyVec3>(*other.m_scale);
    if (other.m_translation)
        m_translation = std::make_unique<kyVec3>(*other.m_translation);
    if (other.m_origin)
        m_origin = std::make_unique<kyVec3>(*other.m_origin);
    if (other.m_baseAxis)
        m_baseAxis = std::make_unique<BaseAxes>(*other.m_baseAxis);
}

kyTransform& kyTransform::operator=(const kyTransform& other)
{
    if (&other == this)
        return *this;
    kyGroup::operator=(other);
    m_matrix = other.m_matrix;
    m_maxScale = other.m_maxScale;
    // A part that other lacks is freed here. Matrix, maximum scale and flags are copied along with
    // the parts, so nothing has to be recomposed.
    m_hpr = other.m_hpr ? std::make_unique<kyVec3>(*other.m_hpr) : nullptr;
    m_scale = other.m_scale ? std::make_unique<kyVec3>(*other.m_scale) : nullptr;
    m_translation = other.m_translation ? std::make_unique<kyVec3>(*other.m_translation) : nullptr;
    m_origin = other.m_origin ? std::make_unique<kyVec3>(*other.m_origin) : nullptr;
    m_baseAxis = other.m_baseAxis ? std::make_unique<BaseAxes>(*other.m_baseAxis) : nullptr;
    m_baseID = other.m_baseID;
    m_transformFlags = other.m_transformFlags;
    // The base ID may be a different one now, so an ID that is too large is reported again.
    m_baseIDReported = false;
    return *this;
}

kyTransform::~kyTransform() = default;

kyReference* kyTransform::clone() const
{
    return new kyTransform(*this);
}

// --- Composition --------------------------------------------------------------------

void kyTransform::calculateTransform(bool notify)
{
    // The result is O·B·T·R·S·B⁻¹·O⁻¹. With origin (1, 0, 0) and scale 2, the point (3, 0, 0) goes
    // to 2, then 4, then 5 on the x axis. A matrix given to setTransform is not an input, so
    // recomposing replaces it with what the parts describe.
    m_transformFlags |= TRANSFORM_ACTIVE;
    // Without scale, translation and HPR the pivot's factors cancel out, so origin and base axes
    // alone give the identity and the transform is marked inactive.
    if (!m_scale && !m_translation && !m_hpr) {
        m_matrix.makeIdentity();
        m_transformFlags &= static_cast<unsigned char>(~TRANSFORM_ACTIVE);
    } else {
        // Built from the right: S first, O last.
        kyMatrix4 m;
        kyMatrix4 factor;
        if (m_origin) {
            kyGetTranslationMatrix(m, -*m_origin);
        }
        kyMatrix4 axes;
        // axes is kept because the same matrix is needed again after the translation, to lead back
        // out of the base axes.
        if (m_baseAxis) {
            axes = kyTransformAxisMatrix(m_baseAxis->x, m_baseAxis->y, m_baseAxis->z);
            kyMatrix4 inverse;
            axes.inverse(inverse);
            m = inverse * m;
        }
        if (m_scale) {
            kyGetScaleMatrix(factor, *m_scale);
            m = factor * m;
        }
        if (m_hpr) {
            kyGetRotationMatrix(factor, *m_hpr);
            m = factor * m;
        }
        if (m_translation) {
            kyGetTranslationMatrix(factor, *m_translation);
            m = factor * m;
        }
        if (m_baseAxis)
            m = axes * m;
        if (m_origin) {
            kyGetTranslationMatrix(factor, *m_origin);
            m = factor * m;
        }
        m_matrix = m;
    }
    // The maximum scale follows from the matrix, so it is renewed whether or not the change is
    // announced.
    calculateMaxScale();
    // storeTraversalHPR passes false: a value drawn during a traversal must neither raise the
    // update ID nor ask for a new sphere.
    if (notify) {
        setDirtyNodeData(true);
        updateID();
    }
}

void kyTransform::calculateMaxScale()
{
    // Measures how long the images of the three unit axes are. Subtracting the image of the origin
    // removes the translation; scale (2, 3, 1) gives 3 whatever the rotation.
    const kyVec3 o = multiply(m_matrix, kyTransformZero);
    const float dx = (multiply(m_matrix, kyVec3(1.0f, 0.0f, 0.0f)) - o).length();
    const float dy = (multiply(m_matrix, kyVec3(0.0f, 1.0f, 0.0f)) - o).length();
    const float dz = (multiply(m_matrix, kyVec3(0.0f, 0.0f, 1.0f)) - o).length();
    m_maxScale = std::max(dx, std::max(dy, dz));
}

// --- Components ---------------------------------------------------------------------

void kyTransform::setComponent(std::unique_ptr<kyVec3>& component, const kyVec3& value, const kyVec3& neutral)
{
    // Common path of the setters that recompose only on a real change. When the part keeps its
    // value, the matrix, the update ID and the sphere are left alone.
    if (kyTransformStoreComponent(component, value, neutral))
        calculateTransform(true);
}

void kyTransform::setHPR(const kyVec3& hpr)
{
    setComponent(m_hpr, hpr, kyTransformZero);
}

void kyTransform::setHPR(float h, float p, float r)
{
    storeHPR(h, p, r);
}

// Recomposes without comparing, unlike setComponent. Zero angles therefore also replace a directly
// set matrix, where setComponent would see an absent HPR and do nothing.
void kyTransform::storeHPR(float h, float p, float r)
{
    if (h == 0.0f && p == 0.0f && r == 0.0f)
        m_hpr.reset();
    else if (m_hpr)
        *m_hpr = kyVec3(h, p, r);
    else
        m_hpr = std::make_unique<kyVec3>(h, p, r);
    calculateTransform(true);
}

// For use inside a traversal. The update ID goes into the path value from which seed transforms
// below draw, so raising it here would give them new orientations on every pass. The caller has to
// keep other threads off the node.
void kyTransform::storeTraversalHPR(float h, float p, float r)
{
    if (h == 0.0f && p == 0.0f && r == 0.0f)
        m_hpr.reset();
    else if (m_hpr)
        *m_hpr = kyVec3(h, p, r);
    else
        m_hpr = std::make_unique<kyVec3>(h, p, r);
    calculateTransform(false);
}

// False means that no HPR is stored, not that the matrix is free of rotation: setTransform frees
// the parts whatever its matrix holds.
bool kyTransform::getHPR(kyVec3& hpr) const
{
    return kyTransformGetComponent(m_hpr, kyTransformZero, hpr);
}

bool kyTransform::getHPR(float& h, float& p, float& r) const
{
    return kyTransformGetComponent(m_hpr, kyTransformZero, h, p, r);
}

void kyTransform::setScale(const kyVec3& scale)
{
    setComponent(m_scale, scale, kyTransformOne);
}

void kyTransform::setScale(float x, float y, float z)
{
    setComponent(m_scale, kyVec3(x, y, z), kyTransformOne);
}

bool kyTransform::getScale(kyVec3& scale) const
{
    return kyTransformGetComponent(m_scale, kyTransformOne, scale);
}

bool kyTransform::getScale(float& x, float& y, float& z) const
{
    return kyTransformGetComponent(m_scale, kyTransformOne, x, y, z);
}

void kyTransform::setTranslation(const kyVec3& translation)
{
    setComponent(m_translation, translation, kyTransformZero);
}

void kyTransform::setTranslation(float x, float y, float z)
{
    setComponent(m_translation, kyVec3(x, y, z), kyTransformZero);
}

bool kyTransform::getTranslation(kyVec3& translation) const
{
    return kyTransformGetComponent(m_translation, kyTransformZero, translation);
}

bool kyTransform::getTranslation(float& x, float& y, float& z) const
{
    return kyTransformGetComponent(m_translation, kyTransformZero, x, y, z);
}

void kyTransform::setOrigin(const kyVec3& origin, bool recalculate)
{
    // The value is stored before recalculate is looked at. With false the matrix keeps the old
    // pivot until something recomposes it, which lets a caller set several parts for the price of
    // one composition.
    if (kyTransformStoreComponent(m_origin, origin, kyTransformZero) && recalculate)
        calculateTransform(true);
}

void kyTransform::setOrigin(float x, float y, float z, bool recalculate)
{
    setOrigin(kyVec3(x, y, z), recalculate);
}

bool kyTransform::getOrigin(kyVec3& origin) const
{
    return kyTransformGetComponent(m_origin, kyTransformZero, origin);
}

bool kyTransform::getOrigin(float& x, float& y, float& z) const
{
    return kyTransformGetComponent(m_origin, kyTransformZero, x, y, z);
}

// Axes within the tolerance of the unit axes are stored as absent, which spares calculateTransform
// a matrix inversion. The axes form B, whose inverse is needed, so they must be linearly
// independent.
void kyTransform::setBaseAxis(const kyVec3& x, const kyVec3& y, const kyVec3& z, bool recalculate)
{
    const kyVec3 given[3] = {x, y, z};
    bool unit = true;
    for (unsigned int a = 0; a < 3 && unit; ++a) {
        for (unsigned int c = 0; c < 3; ++c) {
            const float expected = a == c ? 1.0f : 0.0f;
            // Written so that a NaN counts as not unit.
            if (!(std::fabs(given[a][c] - expected) <= kyTransformTolerance)) {
                unit = false;
                break;
            }
        }
    }
    if (unit)
        m_baseAxis.reset();
    else if (m_baseAxis)
        *m_baseAxis = BaseAxes{x, y, z};
    else
        m_baseAxis = std::make_unique<BaseAxes>(BaseAxes{x, y, z});
    if (recalculate)
        calculateTransform(true);
}

bool kyTransform::getBaseAxis(kyVec3& x, kyVec3& y, kyVec3& z) const
{
    if (!m_baseAxis) {
        x = kyVec3(1.0f, 0.0f, 0.0f);
        y = kyVec3(0.0f, 1.0f, 0.0f);
        z = kyVec3(0.0f, 0.0f, 1.0f);
        return false;
    }
    x = m_baseAxis->x;
    y = m_baseAxis->y;
    z = m_baseAxis->z;
    return true;
}

// Turns the rotation into HPR by looking at where it takes the z axis (d) and the y axis (u). A
// quarter turn taking z to x gives d = (1, 0, 0) and u = (0, 1, 0), hence heading 90, pitch 0 and
// roll 0. Scale and translation stay.
void kyTransform::setRotation(const kyVec3& axis, float angle)
{
    kyMatrix4 r;
    kyGetRotationMatrix(r, axis, angle);
    const kyVec3 d = kyTransformNormalized(r.transformVector(kyVec3(0.0f, 0.0f, 1.0f)));
    const kyVec3 u = kyTransformNormalized(r.transformVector(kyVec3(0.0f, 1.0f, 0.0f)));
    // Rounding can leave d.y slightly beyond 1, for which asin would give NaN.
    const double pitch = std::asin(std::clamp(static_cast<double>(-d.y), -1.0, 1.0));
    double heading;
    double roll;
    // When d points almost straight up or down, heading and roll turn about the same axis. The
    // whole turn is then put into the heading, read from u, as d.x and d.z are too small to tell
    // it.
    if (std::fabs(d.y) > 0.99999f) {
        heading = std::atan2(static_cast<double>(-u.x * d.y), static_cast<double>(-u.z * d.y));
        roll = 0.0;
    } else {
        heading = std::atan2(static_cast<double>(d.x), static_cast<double>(d.z));
        roll = std::atan2(static_cast<double>(d.x * u.z - d.z * u.x), static_cast<double>(u.y));
    }
    storeHPR(static_cast<float>(heading * kyTransformDegrees), static_cast<float>(pitch * kyTransformDegrees),
             static_cast<float>(roll * kyTransformDegrees));
}

void kyTransform::setDirection(const kyVec3& direction, float roll, const kyVec3& up)
{
    const float length = direction.length();
    // A zero direction says nothing about orientation, so the old HPR stays.
    if (length == 0.0f)
        return;
    const kyVec3 d = direction / length;
    // Removes the part of up along d, so that u is perpendicular to d and measures roll alone.
    const kyVec3 u = kyTransformNormalized(up - d * up.dot(d));
    const double pitch = std::asin(std::clamp(static_cast<double>(-d.y), -1.0, 1.0));
    double heading;
    double storedRoll;
    if (std::fabs(d.y) != 1.0f) {
        heading = std::atan2(static_cast<double>(d.x), static_cast<double>(d.z));
        // The roll that brings the y axis to up, plus the caller's roll in degrees. Direction (0,
        // 0, 5) with up (0, 1, 0) and roll 30 gives heading 0, pitch 0 and roll 30.
        storedRoll = std::atan2(static_cast<double>(d.x * u.z - d.z * u.x), static_cast<double>(u.y)) *
                         kyTransformDegrees + roll;
    } else {
        heading = std::atan2(static_cast<double>(-u.x * d.y), static_cast<double>(-u.z * d.y));
        storedRoll = roll;
    }
    storeHPR(static_cast<float>(heading * kyTransformDegrees), static_cast<float>(pitch * kyTransformDegrees),
             static_cast<float>(storedRoll));
}

// --- Direct matrices and relative operations ----------------------------------------

void kyTransform::setTransform(const kyMatrix4& matrix)
{
    // With any part stored the early return is not taken even for an equal matrix, because the
    // parts still have to be freed.
    if (!m_scale && !m_hpr && !m_translation && kyTransformNear(matrix, m_matrix))
        return;
    m_matrix = matrix;
    if (kyTransformNear(matrix, kyGetUnitMatrix()))
        m_transformFlags &= static_cast<unsigned char>(~TRANSFORM_ACTIVE);
    else
        m_transformFlags |= TRANSFORM_ACTIVE;
    // The parts no longer describe the matrix. Origin and base axes stay, since applyRelative uses
    // them as the pivot of later operations.
    m_scale.reset();
    m_hpr.reset();
    m_translation.reset();
    calculateMaxScale();
    setDirtyNodeData(true);
    updateID();
}

void kyTransform::accumulate(const kyMatrix4& m)
{
    // Multiplied from the left, m acts after the present matrix, in the parent's space and without
    // regard to the pivot.
    setTransform(m * m_matrix);
}

// Carries out d around the pivot, as O·B·d·B⁻¹·O⁻¹ in front of the present matrix. With origin (1,
// 0, 0), half a turn about z takes (3, 0, 0) to 2, then -2, then -1 on the x axis. The result goes
// through setTransform, so the stored parts are freed.
void kyTransform::applyRelative(const kyMatrix4& d)
{
    kyMatrix4 m = d;
    kyMatrix4 factor;
    // The base axes go on first and the origin around them, the same nesting as in
    // calculateTransform.
    if (m_baseAxis) {
        const kyMatrix4 axes = kyTransformAxisMatrix(m_baseAxis->x, m_baseAxis->y, m_baseAxis->z);
        kyMatrix4 inverse;
        axes.inverse(inverse);
        m = axes * m * inverse;
    }
    if (m_origin) {
        kyGetTranslationMatrix(factor, *m_origin);
        kyMatrix4 back;
        kyGetTranslationMatrix(back, -*m_origin);
        m = factor * m * back;
    }
    setTransform(m * m_matrix);
}

void kyTransform::rotate(const kyVec3& axis, float angle)
{
    kyMatrix4 d;
    kyGetRotationMatrix(d, axis, angle);
    applyRelative(d);
}

void kyTransform::rotateHPR(float h, float p, float r)
{
    kyMatrix4 d;
    kyGetRotationMatrix(d, h, p, r);
    applyRelative(d);
}

// Acts after the present matrix and so also scales its translation: without a pivot, a matrix that
// moves by (5, 0, 0) moves by (10, 0, 0) after scale(2, 2, 2).
void kyTransform::scale(float x, float y, float z)
{
    kyMatrix4 d;
    kyGetScaleMatrix(d, x, y, z);
    applyRelative(d);
}

// The origin cancels out for a pure translation, but base axes do not: translate(2, 0, 0) moves by
// twice the base x axis.
void kyTransform::translate(float x, float y, float z)
{
    kyMatrix4 d;
    kyGetTranslationMatrix(d, x, y, z);
    applyRelative(d);
}

// With matrix false the parts are freed while the matrix stays, so it stands as if set directly,
// and no change is announced.
void kyTransform::reset(bool matrix, bool pivot)
{
    if (matrix) {
        updateID();
        m_maxScale = 1.0f;
        m_matrix.makeIdentity();
        setDirtyNodeData(true);
        m_transformFlags &= static_cast<unsigned char>(~TRANSFORM_ACTIVE);
    }
    m_hpr.reset();
    m_translation.reset();
    m_scale.reset();
    // Dropping the pivot needs no recomposition here, as no scale, HPR or translation is left for
    // it to act on.
    if (pivot) {
        m_baseAxis.reset();
        m_origin.reset();
    }
}

// Without a pivot, contents with centre (4, 0, 0) and radius 2 get scale 0.5 and then translation
// (-2, 0, 0), which makes the sphere a unit one around the origin.
void kyTransform::unitScale()
{
    // The old matrix has to go first, or the measured sphere would include it. The pivot is kept.
    reset(true, false);
    updateNodeData(false);
    const float radius = getBoundaryRadius();
    // Contents without extent are only centred, which avoids dividing by zero.
    if (radius > 0.0f) {
        setScale(1.0f / radius, 1.0f / radius, 1.0f / radius);
        updateNodeData(false);
    }
    // Read after the second update, since the translation is composed after the scale and has to
    // cancel the scaled centre.
    const kyVec3 c = getBoundaryCenter();
    setTranslation(-c.x, -c.y, -c.z);
}

// Overrides the value derived from the matrix until the next calculateMaxScale. A value other than
// 1 also marks the transform active; 1 leaves the mark as it is.
void kyTransform::setMaxScale(const float& scale)
{
    if (scale == m_maxScale)
        return;
    m_maxScale = scale;
    if (scale != 1.0f)
        m_transformFlags |= TRANSFORM_ACTIVE;
    updateID();
    setDirtyNodeData(true);
}

// With accumulation off, preTraverseAction puts this matrix in place of the model view instead of
// multiplying, so the transforms above have no effect on the subtree.
void kyTransform::useAccumulatedTransform(bool on)
{
    if (on)
        m_transformFlags |= TRANSFORM_ACCUMULATE;
    else
        m_transformFlags &= static_cast<unsigned char>(~TRANSFORM_ACCUMULATE);
    updateID();
    setForceRecursiveIncludeBoundary(!on);
}

// --- Spheres and extents ------------------------------------------------------------

void kyTransform::updateNode()
{
    // Rebuilds the sphere from the children, each taken through the matrix, with the maximum scale
    // passed along for its radius.
    resetBoundary();
    bool childWithoutRadius = false;
    for (const Node* link = getNodeList().getFirstNode(); link; link = link->m_next) {
        kyNode* child = link->m_item;
        includeBoundary(child, &m_matrix, m_maxScale);
        if (!child->kyBoundary::useRadius())
            childWithoutRadius = true;
    }
    // The radius is given up only when a child has none and the union is zero too. One child
    // without radius beside others that add up to radius 5 leaves it in use.
    useRadius(!(childWithoutRadius && getBoundaryRadius() == 0.0f));
}

bool kyTransform::getVisibilityExtent(kyVec3& min, kyVec3& max) const
{
    kyVec3 low, high;
    // Without an extent of the group, min and max are left untouched.
    if (!kyGroup::getVisibilityExtent(low, high))
        return false;
    // All eight corners: a rotated box reaches beyond the images of two.
    for (unsigned int corner = 0; corner < 8; ++corner) {
        // The bits of corner choose high or low for x, y and z: corner 5 is (high.x, low.y,
        // high.z).
        const kyVec3 p((corner & 1) ? high.x : low.x, (corner & 2) ? high.y : low.y, (corner & 4) ? high.z : low.z);
        const kyVec3 q = multiply(m_matrix, p);
        // The first image starts the box, so no artificial limits are needed.
        if (corner == 0) {
            min = q;
            max = q;
            continue;
        }
        min = kyVec3(std::min(min.x, q.x), std::min(min.y, q.y), std::min(min.z, q.z));
        max = kyVec3(std::max(max.x, q.x), std::max(max.y, q.y), std::max(max.z, q.z));
    }
    return true;
}

// --- Accumulated queries ------------------------------------------------------------

kyMatrix4 kyTransform::getAccumTransform(kyNode* node)
{
    // Iterative up the first-parent chain: parent matrices go in front. A
    // recursive group may put a node above itself: the walk ends at the
    // first node met twice.
    kyMatrix4 result;
    // The node's own matrix counts too. For a scale S below a translation T, result is S after the
    // first step and T·S after the second. A null node gives the unchanged start value.
    std::unordered_set<const kyNode*> met;
    for (kyNode* walk = node; walk && met.insert(walk).second; walk = walk->getParentGroupList().getFirst()) {
        if (walk->isOfType(kyTransform::getClassType()))
            result = static_cast<kyTransform*>(walk)->m_matrix * result;
    }
    return result;
}

// The node itself is the first candidate. The set ends the walk on a cycle, and null is returned
// when no transform is met.
kyTransform* kyTransform::getClosestTransform(kyNode* node)
{
    std::unordered_set<const kyNode*> met;
    for (kyNode* walk = node; walk && met.insert(walk).second; walk = walk->getParentGroupList().getFirst()) {
        if (walk->isOfType(kyTransform::getClassType()))
            return static_cast<kyTransform*>(walk);
    }
    return nullptr;
}

// --- Records ------------------------------------------------------------------------

void kyTransform::write(kySerializeAdapter* adapter)
{
    // The order of the fields is the record's layout: read takes them in the same order and
    // getDataSize adds up the same sizes, so the three must change together.
    kyGroup::write(adapter);
    for (unsigned int i = 0; i < 16; ++i)
        kyGraphStream::put(adapter, m_matrix[i]);
    // Adapters below version 13 expect 5 more bytes here, a byte and a number chosen by the sign
    // of the determinant, which is negative for a mirroring matrix.
    if (adapter->getAdapterVersion() < 13) {
        kyGraphStream::put(adapter, static_cast<unsigned char>(1));
        kyGraphStream::put(adapter, m_matrix.determinant() >= 0.0f ? 0x901u : 0x900u);
    }
    kyGraphStream::put(adapter, m_maxScale);
    kyGraphStream::put(adapter, m_baseID);
    kyTransformPutComponent(adapter, m_hpr);
    kyTransformPutComponent(adapter, m_scale);
    kyTransformPutComponent(adapter, m_translation);
    kyTransformPutComponent(adapter, m_origin);
    kyGraphStream::put(adapter, static_cast<unsigned char>(m_baseAxis ? 1 : 0));
    if (m_baseAxis) {
        kyTransformPutVec(adapter, m_baseAxis->x);
        kyTransformPutVec(adapter, m_baseAxis->y);
        kyTransformPutVec(adapter, m_baseAxis->z);
    }
    // Writes the bare flag bit rather than 0 or 1; read takes any nonzero byte as set.
    kyGraphStream::put(adapter, static_cast<unsigned char>(m_transformFlags & TRANSFORM_ACCUMULATE));
    kyGraphStream::put(adapter, static_cast<unsigned char>((m_transformFlags & TRANSFORM_ACTIVE) ? 1 : 0));
}

void kyTransform::read(kySerializeAdapter* adapter)
{
    kyGroup::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    // 16 floats of 4 bytes. A shorter remainder leaves the matrix as it was instead of filling
    // part of it.
    if (adapter->length() >= 64) {
        for (unsigned int i = 0; i < 16; ++i)
            kyGraphStream::take(adapter, m_matrix[i]);
    }
    // Read to get past them and then dropped, so that the following fields are found at their
    // place.
    if (adapter->getAdapterVersion() < 13) {
        unsigned char legacy = 0;
        unsigned int winding = 0;
        kyGraphStream::take(adapter, legacy);
        kyGraphStream::take(adapter, winding);
    }
    // The maximum scale is taken from the record and the matrix is not recomposed, since a
    // directly set matrix could not be recovered from the parts.
    kyGraphStream::take(adapter, m_maxScale);
    kyGraphStream::take(adapter, m_baseID);
    kyTransformTakeComponent(adapter, m_hpr, kyTransformZero);
    kyTransformTakeComponent(adapter, m_scale, kyTransformOne);
    kyTransformTakeComponent(adapter, m_translation, kyTransformZero);
    kyTransformTakeComponent(adapter, m_origin, kyTransformZero);
    unsigned char present = 0;
    kyGraphStream::take(adapter, present);
    if (!present) {
        m_baseAxis.reset();
    } else {
        // Starts from the unit axes, so a record without the vectors still leaves usable ones.
        if (!m_baseAxis)
            m_baseAxis = std::make_unique<BaseAxes>(
                BaseAxes{kyVec3(1.0f, 0.0f, 0.0f), kyVec3(0.0f, 1.0f, 0.0f), kyVec3(0.0f, 0.0f, 1.0f)});
        // Three vectors of 12 bytes, taken together or not at all, so old and new axes are not
        // mixed.
        if (adapter->length() >= 36) {
            kyTransformTakeVec(adapter, m_baseAxis->x);
            kyTransformTakeVec(adapter, m_baseAxis->y);
            kyTransformTakeVec(adapter, m_baseAxis->z);
        }
    }
    // A missing accumulate byte counts as 0; a missing active byte repeats
    // the last flag byte read.
    unsigned char accumulate = 0;
    kyGraphStream::take(adapter, accumulate);
    unsigned char active = accumulate;
    kyGraphStream::take(adapter, active);
    m_transformFlags = static_cast<unsigned char>((accumulate ? TRANSFORM_ACCUMULATE : 0) |
                                                  (active ? TRANSFORM_ACTIVE : 0));
    // A new base ID came with the record, so its warning may appear again.
    m_baseIDReported = false;
    setDirtyNodeData(true);
}

// 163 is the size with every part present: matrix 64, maximum scale and base ID 8, four components
// of 13, axes 37 and two flag bytes. Absent parts are then taken off while their presence bytes
// stay. With only a translation the result is 163 - 36 - 36 = 91.
unsigned int kyTransform::getDataSize(kySerializeAdapter* adapter) const
{
    unsigned int size = kyGroup::getDataSize(adapter) + 163u;
    // Without an adapter the size is that of the layout from version 13 on.
    if (adapter && adapter->getAdapterVersion() < 13)
        size += 5u;
    for (const std::unique_ptr<kyVec3>* component : {&m_hpr, &m_scale, &m_translation, &m_origin}) {
        if (!*component)
            size -= 12u;
    }
    if (!m_baseAxis)
        size -= 36u;
    return size;
}

// --- Debug output -------------------------------------------------------------------

void kyTransform::debugOutput(kyString base, kyString indent, kyDebugFlags flags)
{
    kyGroup::debugOutput(base, indent, flags);
    if (!(flags & DEBUG_TRANSFORM_DETAILS))
        return;
    const kyString lead = base + indent;
    if (m_hpr)
        kyTransformLine(lead, "%s[H ,P ,R ]:%10.4f,%10.4f,%10.4f", *m_hpr);
    if (m_translation)
        kyTransformLine(lead, "%s[Tx,Ty,Tz]:%10.4f,%10.4f,%10.4f", *m_translation);
    if (m_scale)
        kyTransformLine(lead, "%s[Sx,Sy,Sz]:%10.4f,%10.4f,%10.4f", *m_scale);
    if (m_origin)
        kyTransformLine(lead, "%s[Ox,Oy,Oz]:%10.4f,%10.4f,%10.4f", *m_origin);
    if (m_baseAxis) {
        const BaseAxes& a = *m_baseAxis;
        // The axes are the columns of the base matrix, so each printed line gathers one coordinate
        // of all three.
        kyTransformLine(lead, "%sBase [Xx,Yx,Zx]:%10.4f,%10.4f,%10.4f", kyVec3(a.x.x, a.y.x, a.z.x));
        kyTransformLine(lead, "%s     [Xy,Yy,Zy]:%10.4f,%10.4f,%10.4f", kyVec3(a.x.y, a.y.y, a.z.y));
        kyTransformLine(lead, "%s     [Xz,Yz,Zz]:%10.4f,%10.4f,%10.4f", kyVec3(a.x.z, a.y.z, a.z.z));
    }
    // The matrix is left out when it is the identity within the tolerance, even if parts have been
    // printed.
    if (kyTransformNear(m_matrix, kyGetUnitMatrix()))
        return;
    // Stored by columns but printed by rows: row 0 shows elements 0, 4, 8 and 12, with the
    // translation in the last column.
    for (unsigned int row = 0; row < 4; ++row) {
        kyMessage::message(KY_MESSAGE_DEBUG,
                           row == 0 ? "%s[Matrix]:  %10.4f,%10.4f,%10.4f,%10.4f"
                                    : "%s           %10.4f,%10.4f,%10.4f,%10.4f",
                           lead, static_cast<double>(m_matrix[row]), static_cast<double>(m_matrix[4 + row]),
                           static_cast<double>(m_matrix[8 + row]), static_cast<double>(m_matrix[12 + row]));
    }
}

// --- The transform stack ------------------------------------------------------------

void kyTransform::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    // postTraverseAction makes the same test, so pushes and pops match as long as the active state
    // does not change between the two calls.
    if (!isActive() || !action->isTransformTraverser())
        return;
    kyContextTransforms& t = context->getTransforms();
    // Must come before the model view and the scale are changed, because it saves their present
    // values.
    const unsigned int index = pushTransformStack(context);
    // The one matrix product of the push, inline on the traversal's path.
    if (m_transformFlags & TRANSFORM_ACCUMULATE) {
        kyTransformStackProduct(t.m_modelView, m_matrix);
        context->setCurrentMaxScale(context->getCurrentMaxScale() * m_maxScale);
    } else {
        // Without accumulation the matrix and scale replace those from above; the saved ones come
        // back with the pop.
        t.m_modelView = m_matrix;
        context->setCurrentMaxScale(m_maxScale);
    }
    // Copies the finished model view and scale, so it has to follow both branches.
    recordTransformStack(context, index, getUpdateID());
    // Base IDs count from 1; 0 means that the transform is no base. The path value used there has
    // just been brought up to date.
    if (m_baseID != 0)
        fillTransformBase(context, index);
    // The scale has changed, so whatever was derived from its inverse must be worked out again.
    context->setInverseMaxScaleStale(true);
}

// Saves four values on four stacks, which popTransformStack takes off together. It returns the
// index under which the caller must then record the new state.
unsigned int kyTransform::pushTransformStack(kyContext* context)
{
    kyContextTransforms& t = context->getTransforms();
    t.m_matrixStack.push(t.m_modelView);
    t.m_scaleStack.push(context->getCurrentMaxScale());
    t.m_pathValueStack.push(t.m_pathValue);
    t.m_indexStack.push(static_cast<unsigned int>(context->getTransformIndex()));
    // Indices go up and are not given back by a pop. With base 0, two siblings get 1 and 2, so the
    // first one's matrix stays recorded after its subtree is left.
    const unsigned int index = t.m_nextIndex++;
    context->setTransformIndex(static_cast<int>(index));
    return index;
}

void kyTransform::recordTransformStack(kyContext* context, unsigned int index, unsigned int updateID)
{
    kyContextTransforms& t = context->getTransforms();
    t.m_matrices[index] = t.m_modelView;
    t.m_scales[index] = context->getCurrentMaxScale();
    // Sums the update IDs from the root down: IDs 4 and 7 on a path give 11, and a rise in either
    // changes the value for everything below. kySeedTransform uses it as part of its random index.
    t.m_pathValue += updateID;
    t.m_pathValues[index] = t.m_pathValue;
}

// Restores the place before the matching push. The arrays filled by recordTransformStack and the
// next index are left alone, since activateIndex refers to them later.
void kyTransform::popTransformStack(kyContext* context)
{
    kyContextTransforms& t = context->getTransforms();
    context->setTransformIndex(static_cast<int>(t.m_indexStack.pop()));
    t.m_modelView = t.m_matrixStack.pop();
    context->setCurrentMaxScale(t.m_scaleStack.pop());
    t.m_pathValue = t.m_pathValueStack.pop();
    context->setInverseMaxScaleStale(true);
}

// Notes for a base transform which index holds its matrix and whether its path has changed. With
// start 8 and base ID 3 the record is number 10.
void kyTransform::fillTransformBase(kyContext* context, unsigned int index)
{
    kyContextTransforms& t = context->getTransforms();
    if (m_baseID > t.m_numberOfBases) {
        // A file can carry such an ID: reported once, then the transform acts
        // as one without base ID and the traversal goes on.
        if (!m_baseIDReported) {
            m_baseIDReported = true;
            kyMessage::message(KY_MESSAGE_WARNING,
                               "Current max number of transform bases (%d>%d) are exceeded in kyTransform %s (0x%x)",
                               static_cast<int>(m_baseID), static_cast<int>(t.m_numberOfBases), getName(),
                               static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(this)));
        }
        // Leaves the records untouched, as the index would lie outside this range of bases.
        return;
    }
    const unsigned int start = static_cast<unsigned int>(context->getTransformBaseIndex());
    kyTransformBaseRecord& record = t.m_baseRecords[start + m_baseID - 1];
    record.m_transformIndex = index;
    // A differing path value means that this transform or one above it has changed. The mark is
    // set here and not taken back for an unchanged path.
    if (record.m_updateID != t.m_pathValue) {
        record.m_updateID = t.m_pathValue;
        record.m_changed = 1;
    }
    // The first record of the range also carries the sum over its bases, so a single number can
    // show a change in any of them.
    t.m_baseRecords[start].m_updateIDTotal += t.m_pathValue;
}

void kyTransform::postTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!isActive() || !action->isTransformTraverser())
        return;
    popTransformStack(context);
}

void kyTransform::setCurrentMaxScale(kyContext* context, float scale)
{
    // The maximum scale is a length, so a mirroring scale of -2 counts as 2.
    context->setCurrentMaxScale(std::fabs(scale));
}

// Prepares the context for a traversal from the root. The base slot stands for the scene itself,
// with its transform, its scale and path value 0, so geometry without a transform above it has a
// valid index too.
void kyTransform::resetIndex(kyContext* context)
{
    kyContextTransforms& t = context->getTransforms();
    const unsigned int base = t.m_baseTransformIndex;
    t.m_modelView = context->getSceneTransform();
    context->setTransformIndex(static_cast<int>(base));
    t.m_nextIndex = base + 1;
    // Matches no index, so the next getCurrentInvertedTransform computes the inverse anew.
    t.m_inverseIndex = 0xFFFFFFFFu;
    t.m_matrices[base] = t.m_modelView;
    t.m_pathValue = 0;
    t.m_pathValues[base] = 0;
    context->setCurrentMaxScale(t.m_sceneScale);
    t.m_scales[base] = t.m_sceneScale;
    // No matrix counts as loaded now, so the next activateIndex does load one.
    context->setActiveTransformIndex(-1);
    context->setInverseMaxScaleStale(true);
}

// Goes back to the base slot and restarts the numbering, so a pass that meets the same transforms
// in the same order gets the same indices. Recorded matrices, scales and path values are not
// rewritten.
void kyTransform::resetPostIndex(kyContext* context)
{
    kyContextTransforms& t = context->getTransforms();
    t.m_modelView = context->getSceneTransform();
    context->setTransformIndex(static_cast<int>(t.m_baseTransformIndex));
    t.m_nextIndex = t.m_baseTransformIndex + 1;
}

// Keeps two indices apart: the current one, to which the context's model view belongs, and the
// active one, whose matrix was last loaded into the graphics state. Either may already be right
// while the other is not.
void kyTransform::activateIndex(kyContext* context, unsigned int index)
{
    kyContextTransforms& t = context->getTransforms();
    if (index != static_cast<unsigned int>(context->getTransformIndex())) {
        // In the compiled case the scene transform is put in front of the recorded matrix;
        // otherwise the recorded one is used as it is.
        if (context->getCompiled())
            t.m_modelView = context->getSceneTransform() * t.m_matrices[index];
        else
            t.m_modelView = t.m_matrices[index];
        context->setTransformIndex(static_cast<int>(index));
        context->setCurrentMaxScale(t.m_scales[index]);
        context->setInverseMaxScaleStale(true);
    }
    // Skips the load when consecutive calls use the same transform.
    if (index == static_cast<unsigned int>(context->getActiveTransformIndex()))
        return;
    kyLoadMatrix(t.m_modelView);
    context->setActiveTransformIndex(static_cast<int>(index));
    // The inverse is passed on just for shader version 1.0, and only if the program has a place
    // for it; a negative location means that there is none.
    if (kyGraphicsEngine::getShaderVersion() == 1.0f && t.m_modelViewInverseLocation >= 0)
        kyGraphicsAbstractionLayer::imp_kyUniformMatrix4fv(t.m_modelViewInverseLocation, 1, 0,
                                                           getCurrentInvertedTransform(context).data());
}

// Inverts on demand and remembers for which index, so repeated calls at the same place cost one
// inversion. The reference points into the context and its matrix is overwritten by a later call
// at another index, so a caller that needs it longer must copy it.
kyMatrix4& kyTransform::getCurrentInvertedTransform(kyContext* context)
{
    kyContextTransforms& t = context->getTransforms();
    const unsigned int index = static_cast<unsigned int>(context->getTransformIndex());
    if (t.m_inverseIndex != index) {
        t.m_modelView.inverse(t.m_inverseModelView);
        t.m_inverseIndex = index;
    }
    return t.m_inverseModelView;
}

namespace {
/// The object-stream factory, registered when the library is loaded.
const bool s_kyTransformFactoryRegistered = (kyObject::registerFactoryObject(new kyTransform), true);
} // namespace
