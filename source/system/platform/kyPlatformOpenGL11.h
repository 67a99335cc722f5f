#ifndef KYPLATFORMOPENGL11_H
#define KYPLATFORMOPENGL11_H

/// One function of the OpenGL library: its name without the "gl" prefix and
/// its address.
struct kyPlatformOpenGLFunction
{
    const char* name;
    void* address;
};

/// The 130 OpenGL 1.1 functions the graphics layer takes from the linked
/// library, in the order they are filled in (Begin first, Finish last).
const kyPlatformOpenGLFunction* kyPlatformOpenGL11Functions(unsigned int& count);

/// The linked library's glPolygonOffset (OpenGL 1.1, filled by the engine
/// after its version test).
void* kyPlatformOpenGLPolygonOffset();

#endif
