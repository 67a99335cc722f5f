// The application context's handles: dlopen of no file gives the main
// program, and the display is the process-wide connection the GLX contexts
// already share, so that the application and its windows talk to one server
// over one connection.
#include "platform/kyPlatformAppContext.h"

#include "platform/kyActiveRenderContext_OpenGL_GLX.h"

#include <dlfcn.h>

void* kyPlatformExecutableHandle()
{
    static void* const handle = dlopen(nullptr, RTLD_LAZY);
    return handle;
}

void* kyPlatformDefaultDisplay()
{
    return kyActiveRenderContext_OpenGL_GLX::defaultDisplay();
}
