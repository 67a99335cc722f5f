#ifndef KYGRAPHICSENGINE_OPENGL_H
#define KYGRAPHICSENGINE_OPENGL_H

#include "kyGraphicsEngine.h"
#include "kySystemExport.h"

class kyActiveRenderContext;

/// The system's OpenGL graphics engine, entered as engine type 2.
///
/// activate installs the system's render-context factory
/// (kyActiveRenderContext_OpenGL_Win32), makes the default render context
/// (window-less) current on the calling thread, looks up the platform entry
/// points and fills the whole graphics layer: the graph's loader
/// (kyPlatformLoadGraphics) first, then the linked library's OpenGL 1.1
/// entries and the error texts, then the decisions of applyCapabilities. On
/// success no context is current on the calling thread afterwards, the
/// default context is gone and s_currentEngine is this engine. Throws
/// kyFatalError "No platform implementation for OpenGL" (no default
/// context), "Failed to initialize OpenGL Context" (it cannot be made
/// current) or "Failed to initialize OpenGL Engine" (the platform entry
/// points fail); the context is dropped then and the factory stays.
/// deactivate and the destructor only clear s_currentEngine when it is this
/// engine.
class KYSYSTEM_EXPORT kyGraphicsEngine_OpenGL : public kyGraphicsEngine
{
public:
    kyGraphicsEngine_OpenGL() = default;

    void activate() override;

    /// The engine's decisions from what the current context reports, read
    /// through the layer's imp_kyGetString, imp_kyGetIntegerv and
    /// imp_kyGetError, with extension entry points looked up through
    /// context's getProcAddress: the version (the first number after any
    /// non-digits, as a 32-bit float), renderer, vendor (NVIDIA before ATI,
    /// ATI only as a word of its own), extensions (the library's followed by
    /// context's platform string, no separator), maximum texture size, the
    /// capability flags with their messages (case-sensitive substring tests
    /// of the extension names) and the groups' entry points, each group's
    /// flag set only when all of its entry points were found. Without
    /// multitexture one texture unit and two entries that do nothing; without
    /// range drawing kyDrawRangeElementsFallback. Flags are only set here:
    /// useEngine clears them before an activation.
    static void applyCapabilities(kyActiveRenderContext& context);

protected:
    /// The factory activate installs (a new kyActiveRenderContext_OpenGL_Win32).
    virtual kyActiveRenderContext* createFactory();
};

/// Creates the process's OpenGL engine and enters it as engine type 2, when
/// there is none yet.
KYSYSTEM_EXPORT void kyCreateOpenGLEngine();
/// Deletes the process's OpenGL engine and clears its registry slot, so that
/// selecting type 2 before the next kyCreateOpenGLEngine is "not implemented"
/// instead of reaching a deleted object.
KYSYSTEM_EXPORT void kyDestroyOpenGLEngine();
/// The process's OpenGL engine; null outside kyCreateOpenGLEngine and
/// kyDestroyOpenGLEngine.
KYSYSTEM_EXPORT kyGraphicsEngine_OpenGL* kyGetOpenGLEngine();

#endif
