/*
 * Supplies the OpenGL values for material, texture and pixel-upload calls as compile-time
 * constants. The compiler cannot check them against the real headers, so a mistyped digit shows up
 * only as a wrong or rejected call at run time.
 */
#ifndef KYTEXTURECONSTANTS_H
#define KYTEXTURECONSTANTS_H

// The graphics-library enumerants of materials, texture environments,
// coordinate generation and textures (values of the OpenGL headers, which
// the library does not include).

constexpr unsigned int KY_GL_FRONT_AND_BACK = 0x0408;
constexpr unsigned int KY_GL_COLOR_MATERIAL = 0x0B57;
constexpr unsigned int KY_GL_AMBIENT = 0x1200;
constexpr unsigned int KY_GL_DIFFUSE = 0x1201;
constexpr unsigned int KY_GL_SPECULAR = 0x1202;
constexpr unsigned int KY_GL_EMISSION = 0x1600;
constexpr unsigned int KY_GL_SHININESS = 0x1601;
constexpr unsigned int KY_GL_AMBIENT_AND_DIFFUSE = 0x1602;

constexpr unsigned int KY_GL_TEXTURE_ENV = 0x2300;
constexpr unsigned int KY_GL_TEXTURE_ENV_MODE = 0x2200;
constexpr unsigned int KY_GL_TEXTURE_ENV_COLOR = 0x2201;
constexpr unsigned int KY_GL_MODULATE = 0x2100;
// OpenGL uses this one value both as a texture environment mode and as the capability that
// switches framebuffer blending.
constexpr unsigned int KY_GL_BLEND = 0x0BE2;

constexpr unsigned int KY_GL_TEXTURE_1D = 0x0DE0;
constexpr unsigned int KY_GL_TEXTURE_2D = 0x0DE1;
constexpr unsigned int KY_GL_TEXTURE_3D = 0x806F;
constexpr unsigned int KY_GL_TEXTURE_BORDER_COLOR = 0x1004;
constexpr unsigned int KY_GL_TEXTURE_MAG_FILTER = 0x2800;
constexpr unsigned int KY_GL_TEXTURE_MIN_FILTER = 0x2801;
constexpr unsigned int KY_GL_TEXTURE_WRAP_S = 0x2802;
constexpr unsigned int KY_GL_TEXTURE_WRAP_T = 0x2803;
// Does not follow on from the S and T values, so it cannot be computed as KY_GL_TEXTURE_WRAP_S +
// 2.
constexpr unsigned int KY_GL_TEXTURE_WRAP_R = 0x8072;
constexpr unsigned int KY_GL_TEXTURE_COMPARE_MODE = 0x884C;
constexpr unsigned int KY_GL_TEXTURE_COMPARE_FUNC = 0x884D;
constexpr unsigned int KY_GL_GENERATE_MIPMAP = 0x8191;
// OpenGL answers this query only for a compressed image, so KY_GL_TEXTURE_COMPRESSED has to be
// asked first.
constexpr unsigned int KY_GL_TEXTURE_COMPRESSED_IMAGE_SIZE = 0x86A0;
constexpr unsigned int KY_GL_TEXTURE_COMPRESSED = 0x86A1;
constexpr unsigned int KY_GL_LINEAR = 0x2601;
constexpr unsigned int KY_GL_CLAMP_TO_EDGE = 0x812F;
constexpr unsigned int KY_GL_ALWAYS = 0x0207;

constexpr unsigned int KY_GL_UNPACK_SWAP_BYTES = 0x0CF0;
constexpr unsigned int KY_GL_UNPACK_LSB_FIRST = 0x0CF1;
constexpr unsigned int KY_GL_UNPACK_ROW_LENGTH = 0x0CF2;
constexpr unsigned int KY_GL_UNPACK_SKIP_ROWS = 0x0CF3;
constexpr unsigned int KY_GL_UNPACK_SKIP_PIXELS = 0x0CF4;
// OpenGL starts with 4: a row of three RGB byte pixels takes 9 bytes but is read as 12, so tightly
// packed rows need 1.
constexpr unsigned int KY_GL_UNPACK_ALIGNMENT = 0x0CF5;

constexpr unsigned int KY_GL_ALPHA = 0x1906;
constexpr unsigned int KY_GL_RGB = 0x1907;
constexpr unsigned int KY_GL_RGBA = 0x1908;
constexpr unsigned int KY_GL_LUMINANCE = 0x1909;
constexpr unsigned int KY_GL_LUMINANCE_ALPHA = 0x190A;
// Valid as an internal format only; OpenGL does not accept it as the format of the pixels handed
// in.
constexpr unsigned int KY_GL_INTENSITY = 0x8049;
constexpr unsigned int KY_GL_DEPTH_COMPONENT = 0x1902;

#endif
