#ifndef KYCAMERAFRUSTUM_H
#define KYCAMERAFRUSTUM_H

// The near plane of the perspective cameras (kyPerspCamera, kyScewCamera):
// its half width and half height, from fields of view or from the viewport.
#include <cmath>
#include <numbers>

namespace kyCameraFrustum {

/// n * tan(fov / 2) for a field of view in degrees.
inline float extent(float fov, float n)
{
    return std::tan(fov / 360.0f * std::numbers::pi_v<float>) * n;
}

/// The near plane at distance n for a frame of width x height pixels on a
/// screen screenWidth pixels wide: each half extent from its field of view
/// where one is set (not 0); else the half width is 0.3 n across the whole
/// screen (a screen width of 0 would make an infinite frustum: the viewport
/// stands in for it) and the half height follows the viewport's aspect. An
/// extent with nothing to derive it from (no pixels) keeps its value.
inline void fitNearPlane(float horizontalFOV, float verticalFOV, float n, unsigned int width, unsigned int height,
                         unsigned int screenWidth, float& halfWidth, float& halfHeight)
{
    const unsigned int screen = screenWidth ? screenWidth : width;
    if (horizontalFOV != 0.0f)
        halfWidth = extent(horizontalFOV, n);
    else if (screen)
        halfWidth = static_cast<float>(width) * n / static_cast<float>(screen) * 0.3f;
    if (verticalFOV != 0.0f)
        halfHeight = extent(verticalFOV, n);
    else if (width)
        halfHeight = static_cast<float>(height) * halfWidth / static_cast<float>(width);
}

} // namespace kyCameraFrustum

#endif
