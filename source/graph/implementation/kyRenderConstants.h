#ifndef KYRENDERCONSTANTS_H
#define KYRENDERCONSTANTS_H

// The graphics enumerants the renderers, cameras and the render action pass
// (those the state and texture code do not already name).

#include "implementation/kyGraphicsConstants.h"
#include "implementation/kyStateConstants.h"
#include "implementation/kyTextureConstants.h"

constexpr unsigned int KY_GL_MODELVIEW = 0x1700;
constexpr unsigned int KY_GL_PROJECTION = 0x1701;
constexpr unsigned int KY_GL_SMOOTH = 0x1D01;
constexpr unsigned int KY_GL_NORMALIZE = 0x0BA1;
constexpr unsigned int KY_GL_SCISSOR_TEST = 0x0C11;
constexpr unsigned int KY_GL_BACK_LEFT = 0x0402;
constexpr unsigned int KY_GL_BACK_RIGHT = 0x0403;
constexpr unsigned int KY_GL_EQUAL = 0x0202;
constexpr unsigned int KY_GL_LESS = 0x0201;
constexpr unsigned int KY_GL_DEPTH_CLAMP_NV = 0x864F;
constexpr unsigned int KY_GL_COLOR_BUFFER_BIT = 0x4000;
constexpr unsigned int KY_GL_DEPTH_BUFFER_BIT = 0x0100;
constexpr unsigned int KY_GL_STENCIL_BUFFER_BIT = 0x0400;

#endif
