// The render context of an X window on GLX: configurations chosen with
// glXChooseFBConfig through the shared lowering of kyPixelFormatChooser,
// restricted to the window's visual, and a context that shares nothing.
#include "platform/kyActiveRenderContext_OpenGL_GLX.h"

#include "kyContext.h"
#include "kyGraphicsEngine.h"
#include "kyGraphicsFormat.h"
#include "kyPixelFormatChooser.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <vector>

// Picks a GLX visual or framebuffer configuration for a graphics format and runs a context on an X
// window that already exists. chooseVisual and createFor both hand the format to a
// kyGlxPixelFormatChooser; createFor also gives it the new object, into which createContext writes
// the finished context. s_glxExtensionsReady decides for the whole process whether the choice goes
// through configurations or classic visuals, so initPlatformExtensions should not run between the
// two steps of one window, or they would choose by different routes. Only contexts made by
// createFor are owned, and destroyContext destroys only those.
KY_DEFINE_TYPE(kyActiveRenderContext_OpenGL_GLX, kyActiveRenderContext);

namespace {

// Takes the display and the drawable, so the interval belongs to one window and no context has to
// be current.
typedef void (*kyGlxSwapIntervalExt)(Display*, GLXDrawable, int);
// Takes the interval alone: it acts on the context that is current on the calling thread.
typedef int (*kyGlxSwapIntervalMesa)(unsigned int);

/// The swap-control entry points, set by initPlatformExtensions.
kyGlxSwapIntervalExt s_glxSwapIntervalExt = nullptr;
// Both pointers may be set at once; setSwapInterval then prefers the EXT one while the object has
// a display and a window.
kyGlxSwapIntervalMesa s_glxSwapIntervalMesa = nullptr;
/// Whether initPlatformExtensions ran: until then windows take the classic
/// visual choice (glXChooseVisual), afterwards the configuration choice
/// with its lowering (glXChooseFBConfig).
bool s_glxExtensionsReady = false;

/// The X errors of one stretch of calls go to a handler that notes them
/// instead of the default one, which ends the process (a BadMatch of a
/// context that does not fit the window would).
class kyGlxErrorTrap
{
public:
    // Traps must follow one another and never nest: s_error is shared, so an inner trap would
    // clear what the outer one has noted. createFor closes its trap in a block of its own before
    // createContext opens the next.
    explicit kyGlxErrorTrap(Display* display) : m_display(display)
    {
        s_error = 0;
        m_previous = XSetErrorHandler(&kyGlxErrorTrap::note);
    }
    // X requests are buffered and their errors come back later. The sync brings in the errors of
    // the trapped calls while note is still installed; restored too early, the previous handler
    // would get them.
    ~kyGlxErrorTrap()
    {
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    /// Whether an error came so far (after a round trip).
    bool failed()
    {
        XSync(m_display, False);
        return s_error != 0;
    }

private:
    // Keeps only the code of the latest error. Xlib ignores the returned value, and the call that
    // failed simply goes on.
    static int note(Display*, XErrorEvent* event)
    {
        s_error = event->error_code;
        return 0;
    }
    static inline int s_error = 0;
    Display* m_display;
    int (*m_previous)(Display*, XErrorEvent*);
};

// Finds name as a whole word in a space-separated list; a null list has none. A plain substring
// search would be wrong: GLX_EXT_swap_control also begins GLX_EXT_swap_control_tear, but there the
// next character is '_' and not a space or the end, so the search moves on behind the hit.
bool kyGlxHasExtension(const char* extensions, const char* name)
{
    const std::size_t length = std::strlen(name);
    for (const char* at = extensions; at && (at = std::strstr(at, name)) != nullptr; at += length) {
        const bool starts = at == extensions || at[-1] == ' ';
        const bool ends = at[length] == ' ' || at[length] == '\0';
        if (starts && ends)
            return true;
    }
    return false;
}

} // namespace

/// The GLX answers to the choice: the first configuration of the sorted
/// list that has a visual (the window's, when one is given). A format with a
/// transparent colour takes only 32-bit visuals with alpha, which the
/// compositor blends.
class kyGlxPixelFormatChooser : public kyPixelFormatChooser
{
public:
    // A visual of 0 accepts any visual, and a null target stops before a context is made;
    // chooseVisual passes both.
    kyGlxPixelFormatChooser(Display* display, int screen, VisualID visual, bool transparent,
                            kyActiveRenderContext_OpenGL_GLX* target)
        : m_display(display), m_screen(screen), m_visual(visual), m_transparent(transparent), m_target(target),
          m_config(nullptr), m_chosen(0)
    {
    }

    // Translates the key and value pairs into a GLX attribute list, asks for the matching
    // configurations and keeps the first usable one. Keys without a case are dropped.
    kyPixelFormatOutcome choose(const int* attributes) override
    {
        std::vector<int> list = {GLX_X_RENDERABLE, True, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_X_VISUAL_TYPE,
                                 GLX_TRUE_COLOR};
        // The end mark stands where a key would, so only keys are compared with it and a value may
        // be any number.
        for (const int* pair = attributes; *pair != KY_PIXEL_END; pair += 2) {
            const int value = pair[1];
            switch (pair[0]) {
            // The value of this pair is not read: its presence alone asks for a configuration that
            // can draw to windows.
            case KY_PIXEL_DRAW_TO_WINDOW: list.insert(list.end(), {GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT}); break;
            case KY_PIXEL_STEREO: list.insert(list.end(), {GLX_STEREO, value ? True : False}); break;
            case KY_PIXEL_DOUBLE_BUFFER: list.insert(list.end(), {GLX_DOUBLEBUFFER, value ? True : False}); break;
            case KY_PIXEL_RED_BITS: list.insert(list.end(), {GLX_RED_SIZE, value}); break;
            case KY_PIXEL_GREEN_BITS: list.insert(list.end(), {GLX_GREEN_SIZE, value}); break;
            case KY_PIXEL_BLUE_BITS: list.insert(list.end(), {GLX_BLUE_SIZE, value}); break;
            case KY_PIXEL_ALPHA_BITS: list.insert(list.end(), {GLX_ALPHA_SIZE, value}); break;
            case KY_PIXEL_DEPTH_BITS: list.insert(list.end(), {GLX_DEPTH_SIZE, value}); break;
            case KY_PIXEL_STENCIL_BITS: list.insert(list.end(), {GLX_STENCIL_SIZE, value}); break;
            case KY_PIXEL_ACCUM_RED_BITS: list.insert(list.end(), {GLX_ACCUM_RED_SIZE, value}); break;
            case KY_PIXEL_ACCUM_GREEN_BITS: list.insert(list.end(), {GLX_ACCUM_GREEN_SIZE, value}); break;
            case KY_PIXEL_ACCUM_BLUE_BITS: list.insert(list.end(), {GLX_ACCUM_BLUE_SIZE, value}); break;
            case KY_PIXEL_ACCUM_ALPHA_BITS: list.insert(list.end(), {GLX_ACCUM_ALPHA_SIZE, value}); break;
            case KY_PIXEL_SAMPLE_BUFFERS: list.insert(list.end(), {GLX_SAMPLE_BUFFERS, value}); break;
            case KY_PIXEL_SAMPLES: list.insert(list.end(), {GLX_SAMPLES, value}); break;
            default: break; // OpenGL, acceleration and RGBA are in the list already
            }
        }
        if (m_transparent)
            list.insert(list.end(), {GLX_ALPHA_SIZE, 8});
        // GLX reads the list up to None, so everything must be added before this line.
        list.push_back(None);
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(m_display, m_screen, list.data(), &count);
        if (!configs)
            return KY_PIXEL_FORMAT_NONE;
        m_config = nullptr;
        // The list comes sorted with the best match first, so the scan stops at the first hit.
        // With visuals 0, 0x9d and 0x21 in the list, a window of visual 0x21 gets the third
        // configuration, while a choice without a window takes the second.
        for (int i = 0; i < count && !m_config; ++i) {
            int visual = 0;
            // A visual id of 0 marks a configuration without an X visual, for instance one for
            // pbuffers only; no window can be made with it.
            if (glXGetFBConfigAttrib(m_display, configs[i], GLX_VISUAL_ID, &visual) != Success || visual == 0)
                continue;
            // Alpha bits in the configuration are not enough: the visual itself must be 32 bits
            // deep, or the window has no alpha channel to blend with.
            if (m_transparent && !hasDepth32(configs[i]))
                continue;
            if (m_visual == 0 || static_cast<VisualID>(visual) == m_visual) {
                m_config = configs[i];
                m_chosen = static_cast<VisualID>(visual);
            }
        }
        // Frees only the array. The configuration handles belong to the display connection, so
        // m_config stays usable.
        XFree(configs);
        return m_config ? KY_PIXEL_FORMAT_FOUND : KY_PIXEL_FORMAT_NONE;
    }

    // Reads the real sizes of m_config into counts, so choose must have found a configuration
    // before. The chain stops at the first query that fails; the counts after it keep their old
    // values and the answer is false.
    bool describe(kyPixelFormatCounts& counts, bool withSamples) override
    {
        const auto get = [this](int attribute, int& value) {
            return glXGetFBConfigAttrib(m_display, m_config, attribute, &value) == Success;
        };
        bool ok = get(GLX_DOUBLEBUFFER, counts.doubleBuffer) && get(GLX_STEREO, counts.stereo) &&
                  get(GLX_RED_SIZE, counts.red) && get(GLX_GREEN_SIZE, counts.green) &&
                  get(GLX_BLUE_SIZE, counts.blue) && get(GLX_ALPHA_SIZE, counts.alpha) &&
                  get(GLX_DEPTH_SIZE, counts.depth) && get(GLX_STENCIL_SIZE, counts.stencil) &&
                  get(GLX_ACCUM_RED_SIZE, counts.accumRed) && get(GLX_ACCUM_GREEN_SIZE, counts.accumGreen) &&
                  get(GLX_ACCUM_BLUE_SIZE, counts.accumBlue) && get(GLX_ACCUM_ALPHA_SIZE, counts.accumAlpha);
        // Without withSamples the two sample counts are left as the caller set them.
        if (ok && withSamples)
            ok = get(GLX_SAMPLE_BUFFERS, counts.sampleBuffers) && get(GLX_SAMPLES, counts.samples);
        return ok;
    }

    /// The configuration choice matched the window's visual already; the
    /// classic choice fits only a window of the visual it chose.
    bool apply() override { return !m_visualInfo || m_visual == 0 || m_chosen == m_visual; }

    // The classic route: asks glXChooseVisual for the descriptor's sizes and, on success,
    // overwrites the descriptor with what the visual really has. On failure the descriptor is
    // unchanged.
    kyPixelFormatOutcome chooseDescriptor(kyPixelDescriptor& descriptor) override
    {
        // In this older list GLX_RGBA stands alone, without a value, while the sizes are pairs. A
        // descriptor that asks for composition gets at least 8 alpha bits: 0 becomes 8, and 8
        // stays 8.
        std::vector<int> list = {GLX_RGBA, GLX_RED_SIZE, descriptor.red, GLX_GREEN_SIZE, descriptor.green,
                                 GLX_BLUE_SIZE, descriptor.blue, GLX_ALPHA_SIZE,
                                 (descriptor.flags & KY_DESCRIPTOR_SUPPORT_COMPOSITION) && descriptor.alpha < 8
                                     ? 8
                                     : descriptor.alpha,
                                 GLX_DEPTH_SIZE, descriptor.depth, GLX_STENCIL_SIZE, descriptor.stencil,
                                 GLX_ACCUM_RED_SIZE, descriptor.accumRed, GLX_ACCUM_GREEN_SIZE, descriptor.accumGreen,
                                 GLX_ACCUM_BLUE_SIZE, descriptor.accumBlue, GLX_ACCUM_ALPHA_SIZE,
                                 descriptor.accumAlpha};
        // Flags such as this one count by being present. A True or False after them, as choose
        // writes it, would be read as the next attribute.
        if (descriptor.flags & KY_DESCRIPTOR_DOUBLE_BUFFER)
            list.push_back(GLX_DOUBLEBUFFER);
        if (descriptor.flags & KY_DESCRIPTOR_STEREO)
            list.push_back(GLX_STEREO);
        list.push_back(None);
        // Frees the visual of an earlier call, whose pointer the next line overwrites.
        releaseVisual();
        m_visualInfo = glXChooseVisual(m_display, m_screen, list.data());
        if (!m_visualInfo)
            return KY_PIXEL_FORMAT_NONE;
        m_chosen = m_visualInfo->visualid;
        // An attribute that cannot be read counts as 0.
        const auto get = [this](int attribute) {
            int value = 0;
            glXGetConfig(m_display, m_visualInfo, attribute, &value);
            return value;
        };
        // The flags are rebuilt from the visual, so a request for stereo or double buffering that
        // was not met no longer shows.
        descriptor.flags = KY_DESCRIPTOR_DRAW_TO_WINDOW | KY_DESCRIPTOR_SUPPORT_OPENGL |
                           (get(GLX_DOUBLEBUFFER) ? KY_DESCRIPTOR_DOUBLE_BUFFER : 0u) |
                           (get(GLX_STEREO) ? KY_DESCRIPTOR_STEREO : 0u);
        descriptor.red = get(GLX_RED_SIZE);
        descriptor.green = get(GLX_GREEN_SIZE);
        descriptor.blue = get(GLX_BLUE_SIZE);
        descriptor.alpha = get(GLX_ALPHA_SIZE);
        // Alpha is left out of the sum: 8, 8, 8 and alpha 8 give 24.
        descriptor.colorBits = descriptor.red + descriptor.green + descriptor.blue;
        descriptor.depth = get(GLX_DEPTH_SIZE);
        descriptor.stencil = get(GLX_STENCIL_SIZE);
        descriptor.accumRed = get(GLX_ACCUM_RED_SIZE);
        descriptor.accumGreen = get(GLX_ACCUM_GREEN_SIZE);
        descriptor.accumBlue = get(GLX_ACCUM_BLUE_SIZE);
        descriptor.accumAlpha = get(GLX_ACCUM_ALPHA_SIZE);
        // Unlike colorBits this sum includes alpha: four accumulation sizes of 16 give 64.
        descriptor.accumBits =
            descriptor.accumRed + descriptor.accumGreen + descriptor.accumBlue + descriptor.accumAlpha;
        return KY_PIXEL_FORMAT_FOUND;
    }

    ~kyGlxPixelFormatChooser() override { releaseVisual(); }

    // Makes the context by the route that made the choice: a kept m_visualInfo means the classic
    // one, otherwise m_config is used. It shares no objects with another context and asks for
    // direct rendering.
    bool createContext() override
    {
        if (!m_target)
            return true; // the visual step makes no context
        kyGlxErrorTrap trap(m_display);
        GLXContext made = m_visualInfo ? glXCreateContext(m_display, m_visualInfo, nullptr, True)
                                       : glXCreateNewContext(m_display, m_config, GLX_RGBA_TYPE, nullptr, True);
        // GLX can return a context although the server refused it, so failed comes first and waits
        // for the server's answer. A context made in spite of an error is destroyed while the trap
        // is still open, which also catches errors of that call.
        if (trap.failed() || !made) {
            if (made)
                glXDestroyContext(m_display, made);
            return false;
        }
        // From here the target holds the context; createFor marked it as owned beforehand, so its
        // destroyContext will free it.
        m_target->m_context = made;
        return true;
    }

    // Set by either route; 0 until a choice has succeeded.
    VisualID chosen() const { return m_chosen; }

private:
    // May be called repeatedly, since the pointer is cleared after the free.
    void releaseVisual()
    {
        if (m_visualInfo)
            XFree(m_visualInfo);
        m_visualInfo = nullptr;
    }

    // A depth of 32 is typically 24 bits of colour and 8 of alpha. A configuration without visual
    // information counts as not deep.
    bool hasDepth32(GLXFBConfig config) const
    {
        XVisualInfo* info = glXGetVisualFromFBConfig(m_display, config);
        const bool deep = info && info->depth == 32;
        if (info)
            XFree(info);
        return deep;
    }

    Display* m_display;
    int m_screen;
    VisualID m_visual;
    bool m_transparent;
    kyActiveRenderContext_OpenGL_GLX* m_target;
    GLXFBConfig m_config;
    VisualID m_chosen;
    // Not null only after a successful classic choice; apply and createContext tell the two routes
    // apart by it.
    XVisualInfo* m_visualInfo = nullptr;
};

kyActiveRenderContext_OpenGL_GLX::kyActiveRenderContext_OpenGL_GLX()
    : kyActiveRenderContext(), m_display(nullptr), m_window(0), m_context(nullptr), m_owned(false)
{
}

kyActiveRenderContext_OpenGL_GLX::~kyActiveRenderContext_OpenGL_GLX()
{
    destroyContext();
}

void* kyActiveRenderContext_OpenGL_GLX::defaultDisplay()
{
    // Opened once, on the first call. A failed attempt is kept as well: later calls return null
    // without trying again.
    static Display* const display = XOpenDisplay(nullptr);
    return display;
}

// Runs the choice with no window visual and no target, so no context results. The caller should go
// on with the changed format, which createFor takes next.
unsigned long kyActiveRenderContext_OpenGL_GLX::chooseVisual(void* display, int screen, kyGraphicsFormat& format)
{
    if (!display)
        return 0;
    kyGlxPixelFormatChooser chooser(static_cast<Display*>(display), screen, 0, format.useTransparentColor() != 0,
                                    nullptr);
    const bool chosen = s_glxExtensionsReady
                            ? chooser.chooseFormat(nullptr, format, kyGraphicsEngine::has_multisample() != 0)
                            : chooser.chooseClassic(nullptr, format);
    if (!chosen)
        return 0;
    return chooser.chosen();
}

// Reads the window's screen and visual from the server, then chooses only among configurations
// that fit that visual. The caller owns the returned object; the window must outlive its use.
kyActiveRenderContext_OpenGL_GLX* kyActiveRenderContext_OpenGL_GLX::createFor(kyContext* context,
                                                                              kyGraphicsFormat& format,
                                                                              unsigned long window, void* display)
{
    Display* x = static_cast<Display*>(display);
    if (!x || !window)
        return nullptr;
    XWindowAttributes attributes;
    {
        kyGlxErrorTrap trap(x);
        // A window id that no longer exists raises an X error, which would end the process under
        // the default handler; the trap turns it into a null result.
        if (!XGetWindowAttributes(x, window, &attributes) || trap.failed())
            return nullptr;
    }
    kyActiveRenderContext_OpenGL_GLX* made = new kyActiveRenderContext_OpenGL_GLX;
    made->m_display = x;
    made->m_window = window;
    // Set before the choice, so that the delete on failure also destroys a context that was
    // already made.
    made->m_owned = true;
    kyGlxPixelFormatChooser chooser(x, XScreenNumberOfScreen(attributes.screen), XVisualIDFromVisual(attributes.visual),
                                    format.useTransparentColor() != 0, made);
    const bool chosen = s_glxExtensionsReady
                            ? chooser.chooseFormat(context, format, kyGraphicsEngine::has_multisample() != 0)
                            : chooser.chooseClassic(context, format);
    if (!chosen) {
        delete made;
        return nullptr;
    }
    return made;
}

bool kyActiveRenderContext_OpenGL_GLX::makeCurrent()
{
    if (!m_context)
        return false;
    return glXMakeCurrent(static_cast<Display*>(m_display), m_window, static_cast<GLXContext>(m_context)) == True;
}

// Detaches whatever context is current on this thread, not just this object's own. An object
// without a display borrows that of the current context; when there is none either, the answer is
// false.
bool kyActiveRenderContext_OpenGL_GLX::releaseCurrent()
{
    Display* display = m_display ? static_cast<Display*>(m_display) : glXGetCurrentDisplay();
    return display && glXMakeCurrent(display, None, nullptr) == True;
}

void kyActiveRenderContext_OpenGL_GLX::swapBuffers()
{
    if (m_display && m_window)
        glXSwapBuffers(static_cast<Display*>(m_display), m_window);
}

void kyActiveRenderContext_OpenGL_GLX::setSwapInterval(unsigned int interval)
{
    // Windows set their interval every frame: only a change goes to the server.
    if (static_cast<long long>(interval) == m_swapInterval)
        return;
    // Noted even when no entry point exists. The field is wider than unsigned int so that its
    // start value of -1 equals no interval: 0xFFFFFFFF becomes 4294967295 here.
    m_swapInterval = interval;
    // The display and drawable are needed only for the EXT call; the MESA one relies on this
    // context being current.
    if (s_glxSwapIntervalExt && m_display && m_window)
        s_glxSwapIntervalExt(static_cast<Display*>(m_display), m_window, static_cast<int>(interval));
    else if (s_glxSwapIntervalMesa)
        s_glxSwapIntervalMesa(interval);
}

void* kyActiveRenderContext_OpenGL_GLX::getProcAddress(const kyString& name)
{
    return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name.getString())));
}

kyString kyActiveRenderContext_OpenGL_GLX::getExtensionString()
{
    // Works on an object without a display too, through the process's own connection, so
    // extensions can be read before a window exists.
    Display* display = static_cast<Display*>(m_display ? m_display : defaultDisplay());
    const char* text = display ? glXQueryExtensionsString(display, DefaultScreen(display)) : nullptr;
    return text ? kyString(text) : kyString();
}

bool kyActiveRenderContext_OpenGL_GLX::initPlatformExtensions()
{
    // The look-up hands out a stub for any name: the extension string decides.
    const kyString extensions = getExtensionString();
    const char* text = extensions.getString();
    // Each run sets both pointers anew, to null where the extension is absent, so nothing stays
    // from an earlier display.
    s_glxSwapIntervalExt = kyGlxHasExtension(text, "GLX_EXT_swap_control")
                               ? reinterpret_cast<kyGlxSwapIntervalExt>(getProcAddress("glXSwapIntervalEXT"))
                               : nullptr;
    s_glxSwapIntervalMesa = kyGlxHasExtension(text, "GLX_MESA_swap_control")
                                ? reinterpret_cast<kyGlxSwapIntervalMesa>(getProcAddress("glXSwapIntervalMESA"))
                                : nullptr;
    // Set even when neither extension was found: it switches the way of choosing, not the swap
    // control.
    s_glxExtensionsReady = true;
    return true;
}

void kyActiveRenderContext_OpenGL_GLX::forgetPlatformExtensions()
{
    s_glxSwapIntervalExt = nullptr;
    s_glxSwapIntervalMesa = nullptr;
    s_glxExtensionsReady = false;
}

bool kyActiveRenderContext_OpenGL_GLX::platformExtensionsReady()
{
    return s_glxExtensionsReady;
}

// Leaves the object empty, so a second call does nothing. Handles taken through setNativeHandles
// are only forgotten, not destroyed.
void kyActiveRenderContext_OpenGL_GLX::destroyContext()
{
    if (m_owned && m_context) {
        Display* display = static_cast<Display*>(m_display);
        // GLX keeps a destroyed context alive while it is current: release it first.
        if (glXGetCurrentContext() == static_cast<GLXContext>(m_context))
            glXMakeCurrent(display, None, nullptr);
        glXDestroyContext(display, static_cast<GLXContext>(m_context));
    }
    m_display = nullptr;
    m_window = 0;
    m_context = nullptr;
    m_owned = false;
}

kyActiveRenderContext* kyActiveRenderContext_OpenGL_GLX::create(kyContext*, kyGraphicsFormat*, void*, void*, void*,
                                                                void*, void*)
{
    return nullptr;
}

void kyActiveRenderContext_OpenGL_GLX::getNativeHandles(void** window, void** display, void** context)
{
    // Null out-pointers are skipped. The handles are lent: ownership stays with this object.
    if (window)
        *window = reinterpret_cast<void*>(static_cast<std::uintptr_t>(m_window));
    if (display)
        *display = m_display;
    if (context)
        *context = m_context;
}

void kyActiveRenderContext_OpenGL_GLX::setNativeHandles(void* window, void* display, void* context)
{
    // A new drawable has the server's default interval.
    m_swapInterval = -1;
    // Must come before the assignments, because destroyContext clears all three handles. After an
    // owned context, a handle passed as null therefore ends up empty instead of keeping its old
    // value.
    if (m_owned && (window || display || context))
        destroyContext();
    if (window)
        m_window = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(window));
    if (display)
        m_display = display;
    // m_owned is false by now if anything was passed, so a context taken here is never destroyed
    // by this object.
    if (context)
        m_context = context;
}
