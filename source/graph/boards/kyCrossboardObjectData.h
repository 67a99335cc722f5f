#ifndef KYCROSSBOARDOBJECTDATA_H
#define KYCROSSBOARDOBJECTDATA_H

/// The record of one board object: size, then heading, pitch and roll in
/// radians. Exactly four packed floats: the graph bridge hands out the array
/// and the drawing uploads it raw as one four-float vertex attribute.
struct kyCrossboardObjectData
{
    float m_size = 1.0f;
    float m_heading = 0.0f;
    float m_pitch = 0.0f;
    float m_roll = 0.0f;

    float* values() { return &m_size; }
    const float* values() const { return &m_size; }
};

static_assert(sizeof(kyCrossboardObjectData) == 4 * sizeof(float), "a board record is four packed floats");
static_assert(alignof(kyCrossboardObjectData) == alignof(float), "a board record is four packed floats");

#endif
