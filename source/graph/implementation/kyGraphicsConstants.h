#ifndef KYGRAPHICSCONSTANTS_H
#define KYGRAPHICSCONSTANTS_H

// The graphics-library enumerants the graph library passes through
// kyGraphicsAbstractionLayer (values of the OpenGL headers, which the library
// does not include).

constexpr unsigned int KY_GL_NO_ERROR = 0;
constexpr unsigned int KY_GL_LEQUAL = 0x0203;
constexpr unsigned int KY_GL_CW = 0x0900;
constexpr unsigned int KY_GL_CCW = 0x0901;
constexpr unsigned int KY_GL_DEPTH_TEST = 0x0B71;
constexpr unsigned int KY_GL_DEPTH_WRITEMASK = 0x0B72;
constexpr unsigned int KY_GL_DEPTH_FUNC = 0x0B74;
constexpr unsigned int KY_GL_MODELVIEW_MATRIX = 0x0BA6;
constexpr unsigned int KY_GL_PROJECTION_MATRIX = 0x0BA7;
constexpr unsigned int KY_GL_MAX_TEXTURE_SIZE = 0x0D33;
constexpr unsigned int KY_GL_VENDOR = 0x1F00;
constexpr unsigned int KY_GL_RENDERER = 0x1F01;
constexpr unsigned int KY_GL_VERSION = 0x1F02;
constexpr unsigned int KY_GL_EXTENSIONS = 0x1F03;
constexpr unsigned int KY_GL_MAX_TEXTURE_UNITS = 0x84E2;
constexpr unsigned int KY_GL_SHADING_LANGUAGE_VERSION = 0x8B8C;

#endif
