/*
 * Compile-time numbers naming lighting, fog and clip-plane state; each must equal its OpenGL value
 * exactly, since the driver sees only the number.
 */
#ifndef KYLIGHTCONSTANTS_H
#define KYLIGHTCONSTANTS_H

// The graphics-library enumerants of lights, clip planes, fog and the light
// model (values of the OpenGL headers, which the library does not include).

constexpr unsigned int KY_GL_LIGHTING = 0x0B50;
// Base of a consecutive range: light i is this plus i, so light 3 is 0x4003.
constexpr unsigned int KY_GL_LIGHT0 = 0x4000;
constexpr unsigned int KY_GL_LIGHT_AMBIENT = 0x1200;
constexpr unsigned int KY_GL_LIGHT_DIFFUSE = 0x1201;
constexpr unsigned int KY_GL_LIGHT_SPECULAR = 0x1202;
constexpr unsigned int KY_GL_POSITION = 0x1203;
constexpr unsigned int KY_GL_SPOT_DIRECTION = 0x1204;
constexpr unsigned int KY_GL_SPOT_EXPONENT = 0x1205;
constexpr unsigned int KY_GL_SPOT_CUTOFF = 0x1206;
constexpr unsigned int KY_GL_CONSTANT_ATTENUATION = 0x1207;
constexpr unsigned int KY_GL_LINEAR_ATTENUATION = 0x1208;
constexpr unsigned int KY_GL_QUADRATIC_ATTENUATION = 0x1209;

constexpr unsigned int KY_GL_LIGHT_MODEL_LOCAL_VIEWER = 0x0B51;
constexpr unsigned int KY_GL_LIGHT_MODEL_TWO_SIDE = 0x0B52;
constexpr unsigned int KY_GL_LIGHT_MODEL_AMBIENT = 0x0B53;
constexpr unsigned int KY_GL_LIGHT_MODEL_COLOR_CONTROL = 0x81F8;
// A value for KY_GL_LIGHT_MODEL_COLOR_CONTROL, not a parameter name.
constexpr unsigned int KY_GL_SEPARATE_SPECULAR_COLOR = 0x81FA;

// Also a base: plane 2 is 0x3002.
constexpr unsigned int KY_GL_CLIP_PLANE0 = 0x3000;

constexpr unsigned int KY_GL_FOG = 0x0B60;
constexpr unsigned int KY_GL_FOG_DENSITY = 0x0B62;
// Start and end matter only in linear fog mode; the exponential modes use the density instead.
constexpr unsigned int KY_GL_FOG_START = 0x0B63;
constexpr unsigned int KY_GL_FOG_END = 0x0B64;
constexpr unsigned int KY_GL_FOG_MODE = 0x0B65;
constexpr unsigned int KY_GL_FOG_COLOR = 0x0B66;

#endif
