#ifndef KYWINDOW_H
#define KYWINDOW_H

#include "kyEvent.h"
#include "kyInputProvider.h"
#include "kyKeyValue.h"
#include "kyList.h"
#include "kyMutex.h"
#include "kyNameInterface.h"
#include "kyNotifyManager.h"
#include "kyRefPointer.h"
#include "kyRenderBase.h"
#include "kyString.h"
#include "kySystemExport.h"
#include "kyXY.h"

#include <memory>

class kyGraphicsFormat;
struct kyDisplayMode;

/// The system's on-screen render target: an X window with its own OpenGL
/// context (GLX), a renderer of the scene seen through its camera, a source
/// of key and mouse input for the attached input interfaces, and a
/// notification receiver.
///
/// Windows belong to the thread that makes them: the thread's first window
/// opens the thread's connection to the X server, whose events arrive as
/// window messages in the thread's queue and reach the windows when the
/// application's loop dispatches them (kyApplication::run, poll). A handle is
/// the X window id in a void*; a device context is the thread's connection
/// (a Display*). The first window activates the OpenGL graphics engine and
/// the OpenAL audio engine when none is active.
///
/// Failures: no X server for the thread's connection throws the fatal error
/// "Internal Error::Couldn't register window class !\n", a window that cannot
/// be made "Internal Error::Couldn't create window handle !\n", a render
/// context that cannot be made "Internal Error::Couldn't create Rendering
/// Context !"; the window made so far is destroyed first.
class KYSYSTEM_EXPORT kyWindow : public kyRenderBase,
                                 public kyInputProvider,
                                 public kyNotifyInterface,
                                 public kyNameInterface,
                                 public kyMutex
{
    KY_DECLARE_TYPE()
public:
    /// The signature of createDefaultWindow, for setDefaultWindowCreator.
    typedef kyWindow* (*Creator)(const kyString& title, void* parent, kyGraphicsFormat* format, bool show);

    /// For a host that supplies the device context (its connection) to
    /// render into.
    kyWindow(const kyString& title, void* parent, void* deviceContext, kyGraphicsFormat* format, bool show);
    /// The window's own device context. No format: the process default.
    explicit kyWindow(const kyString& title = kyString("Tolvane3D"), void* parent = nullptr,
                      kyGraphicsFormat* format = nullptr, bool show = true);
    /// deleteContext; a window that quits on close stops the application.
    ~kyWindow() override;

    /// The installed creator's window, else a window of the second
    /// constructor.
    static kyWindow* createDefaultWindow(const kyString& title = kyString("Tolvane3D"), void* parent = nullptr,
                                         kyGraphicsFormat* format = nullptr, bool show = true);
    /// Installs creator (null uninstalls) and returns the one before.
    static Creator setDefaultWindowCreator(Creator creator);
    /// The first window of the list with that name, else null.
    static kyWindow* getWindow(const kyString& name);
    /// The first window of the list with that handle, else null (the second
    /// handle takes no part).
    static kyWindow* getWindow(void* handle, void* unused);
    /// Every window of the process, oldest first (no references held).
    static const kyList<kyWindow>& getWindowList();

    /// refreshWindow's answer.
    bool refresh() override;
    void onNotify(kyNotifyManager* manager, kyRefPointer<kyNotifyMessage>& message,
                  unsigned long long sender) override;

    /// One frame: render, load progress, swap, error reports. False when
    /// the window did not refresh (wrong thread, hidden, re-entered, zero
    /// size, no render context or one that cannot be made current).
    virtual bool refreshWindow();
    virtual void onCommand(int id, int code);
    /// Escape stops the application while getStopApplicationOnESC holds
    /// (answering true); anything else goes to the input interfaces.
    virtual bool onKey(kyKeyValue key, kyKeyState state, int x, int y);
    virtual void onMouseMove(int x, int y);
    virtual void onMouseWheel(int delta, int x, int y);
    virtual void onShow();
    virtual void onHide();
    virtual void onSize(unsigned int width, unsigned int height);
    virtual void onPosition(int x, int y);
    virtual void onFocus();
    virtual void onLostFocus();
    virtual void onClose();
    virtual bool onMouseCursor();
    virtual bool quitOnClose();
    /// Offers the message to the input interfaces, then hands it to the
    /// parent's procedure when routing is on, else to the window system.
    virtual long long defaultWndProc(void* handle, unsigned int message, unsigned long long wParam,
                                     long long lParam);

    void show();
    void hide();
    void setTitle(const kyString& title);
    void setPosition(int x, int y);
    void setSize(unsigned int width, unsigned int height);
    void setFocus();
    void setForeground();
    /// Nothing to lock on X11: the focus is the window manager's.
    void lockForeground(bool lock);
    /// A refresh timer of 1000 / rate milliseconds (none for 0 or less).
    void setRefreshRate(float rate);
    float getRefreshRate() const { return m_refreshRate; }
    /// The refresh timer's interval in milliseconds, 0 without a timer.
    unsigned int getRefreshInterval() const { return m_refreshTimer ? m_refreshInterval : 0; }

    void setCaptureMouse(bool capture);
    /// Only while the mouse is captured.
    void setHideMouse(bool hide);
    void setMousePosition(unsigned int x, unsigned int y);
    kyXY<int> getMousePosition() const { return m_mousePosition; }
    kyXY<int> getCenterMousePosition() const;
    int getCaptureCount() const { return m_captureCount; }
    int getCursorHideCount() const { return m_cursorHideCount; }

    void setEnableSwap(const bool& on) { m_enableSwap = on; }
    const bool& getEnableSwap() const { return m_enableSwap; }
    void setIncludeSwapInDraw(const bool& on) { m_includeSwapInDraw = on; }
    const bool& getIncludeSwapInDraw() const { return m_includeSwapInDraw; }
    void setStopApplicationOnESC(const bool& on) { m_stopApplicationOnESC = on; }
    const bool& getStopApplicationOnESC() const { return m_stopApplicationOnESC; }
    void setSwapInterval(const int& interval) { m_swapInterval = interval; }
    const int& getSwapInterval() const { return m_swapInterval; }
    void doQuitOnClose(bool on) { m_quitOnClose = on; }
    void useInputProvider(bool on) { m_useInputProvider = on; }
    void routeToParentWindowProc(bool on) { m_routeToParent = on; }
    void showDynamicLoadProgress(bool on) { m_showDynamicLoadProgress = on; }
    void setScreenWidth(unsigned int width) { m_screenWidth = width; }
    unsigned int getScreenWidth() const { return m_screenWidth; }
    /// Lets other threads refresh the window; answers the permission before.
    bool allowMultiThreadRender(bool allow);
    bool isShown() const { return m_shown; }
    bool hasParentProcedure() const { return m_parentWindowProc != nullptr; }

    /// The external events: stored with a reference (the one held before is
    /// released); the getters answer the stored event itself.
    void setExternalRenderEvent(kyEvent* event);
    void setExternalSwapEvent(kyEvent* event);
    kyRefPointer<kyEvent> getExternalRenderEvent() const;
    kyRefPointer<kyEvent> getExternalSwapEvent() const;
    /// Seconds; negative, NaN and values from 4294967.295 on store
    /// 4294967.295 (wait without limit).
    void setMaxRenderWaitTime(double seconds);
    void setMaxSwapWaitTime(double seconds);
    double getMaxRenderWaitTime() const { return m_maxRenderWaitTime; }
    double getMaxSwapWaitTime() const { return m_maxSwapWaitTime; }

    void* getHandle() const { return m_handle; }
    void* getWindowContext() const { return m_windowContext; }
    void* getWinContext() const { return m_windowContext; }
    void* getDeviceContext() const { return m_deviceContext; }
    kyGraphicsFormat* getFormat() const { return m_format.get(); }
    kyXY<int> getPosition() const { return m_position; }
    kyXY<unsigned int> getSize() const { return m_size; }

    /// Releases the window system's resources; the object lives on.
    void deleteContext();

    /// The procedure of every window: finds the window of handle and lets it
    /// handle the message; a handle without window goes to the window system.
    static long long windowProcedure(void* handle, unsigned int message, unsigned long long wParam,
                                     long long lParam);

private:
    kyWindow(const kyWindow&) = delete;
    kyWindow& operator=(const kyWindow&) = delete;

    void setupDefaultSettings();
    void construct(const kyString& title, void* parent, kyGraphicsFormat* format, bool show, bool ownDevice);
    void* createHandle(const kyString& title, void* parent, unsigned int width, unsigned int height, bool popup);
    bool searchFullScreenMode();
    void destroyAfterFailure();
    long long handleMessage(void* handle, unsigned int message, unsigned long long wParam, long long lParam);
    long long handleKeyMessage(void* handle, unsigned int message, unsigned long long wParam, long long lParam);
    long long handleButton(void* handle, unsigned int message, unsigned long long wParam, long long lParam,
                           kyKeyValue key, kyKeyState state);
    void drawLoadProgress(kyContext* context, unsigned int pending);
    void stopRefreshTimer();
    bool frame(kyContext* context);

    bool m_includeSwapInDraw;
    int m_swapInterval;
    bool m_stopApplicationOnESC;
    bool m_enableSwap;
    long long (*m_parentWindowProc)(void*, unsigned int, unsigned long long, long long);
    bool m_routeToParent;
    bool m_refreshTimer;
    unsigned int m_refreshInterval = 0;
    float m_refreshRate;
    std::unique_ptr<kyDisplayMode> m_savedDisplayMode;
    std::unique_ptr<kyDisplayMode> m_fullScreenMode;
    kyXY<int> m_mousePosition;
    int m_captureCount;
    int m_cursorHideCount;
    void* m_handle;
    void* m_parentHandle;
    void* m_windowContext;
    void* m_deviceContext;
    /// Whether the device context is the window's own (second constructor).
    bool m_ownDeviceContext = true;
    unsigned int m_screenWidth;
    kyXY<unsigned int> m_size;
    kyXY<int> m_position;
    kyRefPointer<kyGraphicsFormat> m_format;
    bool m_shown;
    bool m_quitOnClose;
    bool m_ownsHandle;
    bool m_useInputProvider;
    bool m_showDynamicLoadProgress;
    bool m_refreshing;
    kyRefPointer<kyEvent> m_externalRenderEvent;
    kyRefPointer<kyEvent> m_externalSwapEvent;
    double m_maxRenderWaitTime;
    double m_maxSwapWaitTime;

    static bool s_shiftHeld;
    static bool s_controlHeld;
};

#endif
