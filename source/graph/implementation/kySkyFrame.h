#ifndef KYSKYFRAME_H
#define KYSKYFRAME_H

// The camera-centred frame the sky box and the sky layer draw in, and the
// head of their records (orientation and, in older streams, the legacy
// front-face fields).

#include "kyMatrix.h"
#include "kySerializeAdapter.h"
#include "kyVec.h"

class kyContext;

namespace kySkyFrame {

/// The camera position: translation of the inverse view matrix, divided by
/// its w when w is not 1.
kyVec3 cameraPosition(kyContext* context);
/// The camera's height above the ground point along the frame's up axis.
float cameraHeight(const kyMatrix4& orientation, const kyVec3& groundPoint, const kyVec3& eye);
/// Pushes the matrix, loads view x translation(eye) x orientation and, with
/// a finite far plane where the engine clamps depth, enables depth
/// clamping; true when it did.
bool begin(kyContext* context, const kyVec3& eye, const kyMatrix4& orientation);
/// Pops the matrix, ends depth clamping when begin enabled it, and forgets
/// the applied state (the faces' states were applied directly).
void end(kyContext* context, bool clamped);

/// 16 floats; below version 13 also the legacy byte 1 and the front face
/// word (0x901 for a determinant >= 0, else 0x900).
void putOrientation(kySerializeAdapter* adapter, const kyMatrix4& orientation);
/// The orientation when 64 bytes remain; the legacy fields are dropped.
void takeOrientation(kySerializeAdapter* adapter, kyMatrix4& orientation);
/// 5 below version 13, else 0.
unsigned int legacySize(kySerializeAdapter* adapter);

} // namespace kySkyFrame

#endif
