#ifndef KYFOGINFO_H
#define KYFOGINFO_H

#include "kyGraphExport.h"
#include "kyRGBA.h"

/// Fog modes (the graphics library's values).
enum kyFogMode : unsigned int {
    KY_FOG_LINEAR = 0x2601,
    KY_FOG_EXP = 0x0800,
    KY_FOG_EXP2 = 0x0801,
};

/// The fog of an environment, and of the render context's current, saved and
/// recorded fog values: whether fog is used, mode, colour, density, start and
/// end. A plain record copied by value; the colour is kept as floats, so that
/// sending it only reads it.
struct KYGRAPH_EXPORT kyFogInfo
{
    /// No fog; linear from 0 to 1, density 1, colour (0.4, 0.4, 0.5, 1).
    kyFogInfo();

    /// Fog off: disables GL_FOG and sends nothing else. Fog on: enables
    /// GL_FOG and sends mode, colour, density, start and end.
    void activate() const;

    unsigned char m_useFog;
    kyFogMode m_mode;
    kyRGBA m_colour;
    float m_density;
    float m_start;
    float m_end;
};

#endif
