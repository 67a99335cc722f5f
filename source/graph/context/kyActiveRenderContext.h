#ifndef KYACTIVERENDERCONTEXT_H
#define KYACTIVERENDERCONTEXT_H

#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyQueue.h"
#include "kyRefPointer.h"
#include "kyReference.h"
#include "kyString.h"
#include "kyThreadData.h"

class kyGraphicsFormat;

/// A platform graphics context (a window's OpenGL context, a pbuffer) that
/// can be made current on a thread. The implementations live with the
/// platform (the EGL one in the graph library's platform folder); they are
/// made through an installed factory object, so that the graph library
/// never names a platform.
///
/// pushCurrentContext and popCurrentContext switch a thread to a render
/// context and back: every thread has its own stack of the render contexts
/// that were current before.
class KYGRAPH_EXPORT kyActiveRenderContext : public kyReference
{
    KY_DECLARE_TYPE()
public:
    kyActiveRenderContext();
    ~kyActiveRenderContext() override;

    /// Makes the platform context current on the calling thread.
    virtual bool makeCurrent() = 0;
    /// Releases the calling thread's platform context.
    virtual bool releaseCurrent() = 0;
    virtual void swapBuffers() {}
    virtual void setSwapInterval(unsigned int interval);
    /// A graphics-library entry point, null when missing.
    virtual void* getProcAddress(const kyString& name) = 0;
    virtual kyString getExtensionString() = 0;
    /// Looks up the platform's own entry points (a context must be current);
    /// false when the platform cannot work.
    virtual bool initPlatformExtensions() = 0;
    /// Deletes the platform context (and what it owns).
    virtual void destroyContext() = 0;
    /// The factory method: a platform context for context in format, from
    /// five native handles passed through unchanged (their meaning is the
    /// implementation's).
    virtual kyActiveRenderContext* create(kyContext* context, kyGraphicsFormat* format, void* handle0, void* handle1,
                                          void* handle2, void* handle3, void* handle4) = 0;
    virtual void getNativeHandles(void** window, void** device, void** context) = 0;
    virtual void setNativeHandles(void* window, void* device, void* context) = 0;

    /// Pushes the thread's current render context (null too) on the thread's
    /// stack, binds this platform context to context, makes context current
    /// for the thread and returns makeCurrent's result (the render context
    /// is current for the thread whatever it says).
    bool pushCurrentContext(kyContext* context);
    /// Returns to the render context the matching push found: makes it
    /// current for the thread, then its platform context current, or (null,
    /// or none bound) releases this one. Unbalanced: the fatal error
    /// "kyQueue:pop out of data".
    bool popCurrentContext();

    /// Holds factory (releasing the one before); the same one again does
    /// nothing.
    static void installFactory(kyActiveRenderContext* factory);
    static bool hasFactory();
    static void unInstallFactory();
    /// The installed factory's create with the same arguments; null without
    /// a factory.
    static kyActiveRenderContext* createActiveRenderContext(kyContext* context, kyGraphicsFormat* format,
                                                            void* handle0, void* handle1, void* handle2,
                                                            void* handle3, void* handle4);

private:
    kyActiveRenderContext(const kyActiveRenderContext&) = delete;
    kyActiveRenderContext& operator=(const kyActiveRenderContext&) = delete;

    /// One stack of previous render contexts per thread.
    /// The calling thread's stack of m_previous, remembered in the thread for
    /// the object it served last (found by serial number, never reused), so
    /// that a push and pop on one object take no lock.
    kyQueue<kyRefPointer<kyContext>>& previousStack();

    kyThreadData<kyQueue<kyRefPointer<kyContext>>> m_previous;
    unsigned long long m_serial;
};

#endif
