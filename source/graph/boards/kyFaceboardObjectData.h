#ifndef KYFACEBOARDOBJECTDATA_H
#define KYFACEBOARDOBJECTDATA_H

/// The record of one faceboard: size and aspect packed into one float
/// ((float)(int)(size x 1000) x 100 + aspect), then heading, pitch and roll
/// in radians. Laid out as every board record (four packed floats), which is
/// how the faceboard stores it in its object set.
struct kyFaceboardObjectData
{
    float m_sizeAspect = 100001.0f;
    float m_heading = 0.0f;
    float m_pitch = 0.0f;
    float m_roll = 0.0f;

    float* values() { return &m_sizeAspect; }
    const float* values() const { return &m_sizeAspect; }
};

static_assert(sizeof(kyFaceboardObjectData) == 4 * sizeof(float), "a board record is four packed floats");

#endif
