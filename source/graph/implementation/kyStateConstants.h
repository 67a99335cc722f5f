/*
 * Names OpenGL values for blending, tests, polygon modes, client arrays and buffers as typed
 * constants that need no OpenGL header.
 */
#ifndef KYSTATECONSTANTS_H
#define KYSTATECONSTANTS_H

// Graphics-library enumerants the render-state activation sends (beside
// those the textures and materials send).

#include "implementation/kyTextureConstants.h"

constexpr unsigned int KY_GL_ZERO = 0;
constexpr unsigned int KY_GL_ONE = 1;
constexpr unsigned int KY_GL_GREATER = 0x0204;
// Same value as KY_GL_ALWAYS in the included texture constants; the name must differ, because
// defining one constant twice in a translation unit does not compile.
constexpr unsigned int KY_GL_ALWAYS_FUNC = 0x0207;
constexpr unsigned int KY_GL_SRC_ALPHA = 0x0302;
constexpr unsigned int KY_GL_ONE_MINUS_SRC_ALPHA = 0x0303;
constexpr unsigned int KY_GL_FRONT = 0x0404;
constexpr unsigned int KY_GL_BACK = 0x0405;
constexpr unsigned int KY_GL_LINE_STIPPLE = 0x0B24;
constexpr unsigned int KY_GL_CULL_FACE = 0x0B44;
constexpr unsigned int KY_GL_ALPHA_TEST = 0x0BC0;
constexpr unsigned int KY_GL_POINT = 0x1B00;
constexpr unsigned int KY_GL_LINE = 0x1B01;
constexpr unsigned int KY_GL_FILL = 0x1B02;
constexpr unsigned int KY_GL_POLYGON_OFFSET_FILL = 0x8037;
// This and the next five are client-state arrays: OpenGL switches them with glEnableClientState,
// not glEnable.
constexpr unsigned int KY_GL_VERTEX_ARRAY = 0x8074;
constexpr unsigned int KY_GL_NORMAL_ARRAY = 0x8075;
constexpr unsigned int KY_GL_COLOR_ARRAY = 0x8076;
constexpr unsigned int KY_GL_INDEX_ARRAY = 0x8077;
constexpr unsigned int KY_GL_TEXTURE_COORD_ARRAY = 0x8078;
constexpr unsigned int KY_GL_EDGE_FLAG_ARRAY = 0x8079;
constexpr unsigned int KY_GL_COMPRESSED_RGBA_S3TC_DXT1 = 0x83F1;
// Base of a consecutive range: unit n is this plus n, so unit 3 is 0x84C3.
constexpr unsigned int KY_GL_TEXTURE0 = 0x84C0;
constexpr unsigned int KY_GL_ARRAY_BUFFER = 0x8892;
constexpr unsigned int KY_GL_ELEMENT_ARRAY_BUFFER = 0x8893;

#endif
