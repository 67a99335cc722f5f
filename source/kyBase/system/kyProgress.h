#ifndef KYPROGRESS_H
#define KYPROGRESS_H

#include "kyBaseExport.h"
#include "kyMutex.h"
#include "kyString.h"

/// A receiver of progress reports (a percentage and a text). A sink is
/// installed for one thread or as the process-wide default; activated sinks
/// stack, and a sink can pass a report down to the one it replaced. Its
/// onProgress runs under the progress lock held for reading, so it must be
/// thread-safe and must not install or replace sinks.
class KYBASE_EXPORT kyProgressInterface
{
public:
    kyProgressInterface();
    /// A copy starts inactive.
    kyProgressInterface(const kyProgressInterface& other);
    kyProgressInterface& operator=(const kyProgressInterface& other);
    /// Deactivates the sink if it is active.
    virtual ~kyProgressInterface();

    /// One report; nothing here.
    virtual void onProgress(unsigned char percentage, const char* text);

    /// Makes this sink current: for the calling thread when the thread has a
    /// sink of its own, else as the process-wide default. Nothing when active.
    void activateProgressInterface();
    /// Restores the sink that was current before activation. Deactivate in
    /// the reverse order of activation, on the activating thread.
    void deactivateProgressInterface();
    /// Passes a report to the sink this one replaced (when active).
    void routeProgress(unsigned char percentage, const char* text);

    bool isActive() const { return (m_flags & ACTIVE) != 0; }

private:
    enum : unsigned char { ACTIVE = 1, THREAD_SINK = 2 };

    kyProgressInterface* m_previous;
    unsigned char m_flags;
};

/// The built-in default sink: a one-line progress display on standard
/// output, "\r<text>:Progress <n>%\t\t", ended by a newline at 100 percent. A
/// report with the percentage and the first character of the last one is not
/// shown again.
class KYBASE_EXPORT kyDefaultProgressInterface : public kyProgressInterface
{
public:
    kyDefaultProgressInterface();
    ~kyDefaultProgressInterface() override;

    void onProgress(unsigned char percentage, const char* text) override;

private:
    kyMutex m_mutex;
    kyString m_lastText;
    unsigned int m_lastPercentage;
};

/// The progress router: hands a report to the calling thread's sink, or to
/// the process-wide default sink.
class KYBASE_EXPORT kyProgress
{
public:
    static void progress(unsigned char percentage, const char* text);
    /// The calling thread's sink, or null (the default sink is not returned).
    static kyProgressInterface* getProgressInterface();
    /// Installs a sink for the calling thread (null: the thread uses the
    /// default sink again); returns the thread's previous sink. A thread's
    /// entry leaves the table when the thread ends.
    static kyProgressInterface* setProgressInterface(kyProgressInterface* sink);
    /// Replaces the process-wide default sink; returns the previous one.
    static kyProgressInterface* setDefaultProgressInterface(kyProgressInterface* sink);
};

#endif
