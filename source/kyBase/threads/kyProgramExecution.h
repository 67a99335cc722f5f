#ifndef KYPROGRAMEXECUTION_H
#define KYPROGRAMEXECUTION_H

#include "kyBaseExport.h"
#include "kyRefList.h"
#include "kyReference.h"
#include "kyString.h"

class kyBaseError;

/// One frame of a stack: the function that holds the frame's address, its
/// source file and line, the image (executable or library) and the distance
/// from the start of the function. Unknown parts are "unknown" (0 for numbers).
/// File and line come from the image's debug information, or from a separate
/// debug file found beside the image, in its ".debug" directory, under
/// /usr/lib/debug or in a directory of the symbol search path: the current
/// directory, the program's directory, the variables _NT_SYMBOL_PATH,
/// _NT_ALTERNATE_SYMBOL_PATH and SYSTEMROOT, and the key TOLVANE_DEBUG_SYMBOLS
/// (directories separated by ";", read once, at the first guarded run or
/// stack query of the process).
class KYBASE_EXPORT kyStackItem : public kyReference
{
    KY_DECLARE_TYPE()
public:
    kyStackItem();
    ~kyStackItem() override;

    kyString m_function;
    kyString m_file;
    unsigned int m_line;
    kyString m_module;
    unsigned long long m_offset;
};

/// The frames of a stack, innermost first. Frames with a walk index below
/// the first frame are not stored; the walk stops after the last frame. With
/// strip directories, file and module keep only the part after their last
/// directory separator.
class KYBASE_EXPORT kyStackInfo : public kyRefList<kyStackItem>
{
public:
    explicit kyStackInfo(unsigned int firstFrame = 0, unsigned int lastFrame = 100, bool stripDirectories = true);
    ~kyStackInfo() override;

    unsigned int m_firstFrame;
    unsigned int m_lastFrame;
    unsigned char m_stripDirectories;
};

class kyCrashFile;

/// A body that runs under the program-execution guard. Derived classes put
/// their work into onProgramExecution() and hand the object to
/// kyExecuteProgram.
///
/// Errors of the system (kyBaseError) and allocation failures that escape the
/// body are written to a crash file (onBaseException) and travel on. Any
/// exception that leaves the body gets a stack part in the crash file
/// (onCrash) unless the key TOLVANE_DUMP_EXCEPTION is "No", and is swallowed
/// when the key TOLVANE_ROUTE_EXCEPTION is "No". Hardware faults (invalid
/// memory access, division by zero, ...) are reported the same way on the
/// faulting thread and then always end the process: continuing after such a
/// fault is not sound.
///
/// Crash files are made in the current directory (in a private folder of the
/// temporary folder while a server serves the current directory), named by the time
/// ("2020_06_03__11_59_44_crash.txt"; a second report in the same second gets
/// "2020_06_03__11_59_44_2_crash.txt"), never through a link, readable by the
/// owner only. Each line is followed by one zero byte.
class KYBASE_EXPORT kyProgramExecution
{
public:
    kyProgramExecution();
    /// A copy starts without a crash file: a file belongs to one object and
    /// is closed exactly once.
    kyProgramExecution(const kyProgramExecution& other);
    /// Keeps this object's own crash file.
    kyProgramExecution& operator=(const kyProgramExecution& other);
    /// Closes a crash file that is still open and shows the crash notice.
    virtual ~kyProgramExecution();

    /// The guarded body.
    virtual void onProgramExecution() = 0;
    /// Writes the header and the frames of info into the crash file (opened
    /// when none is open), closes it and shows the crash notice. Nothing for null.
    virtual void onCrash(kyStackInfo* info);
    /// Writes "Thread %d threw exception ('%s') outside process()" into the
    /// crash file (opened when none is open); the file stays open.
    virtual void onBaseException(const kyBaseError& error);

    /// Runs onProgramExecution(); a kyBaseError or std::bad_alloc that
    /// escapes is reported to onBaseException and rethrown.
    void checkBaseExceptions();

    /// A server that serves the working directory to others calls
    /// serveWorkingDirectory(true) while it serves, and (false) when it
    /// stops: meanwhile crash files are made in the user's private crash
    /// folder of the temporary folder instead, so that no client can fetch
    /// one. Counted: the working directory is served while any server says so.
    static void serveWorkingDirectory(bool serving);
    /// True while any server serves the working directory.
    static bool isWorkingDirectoryServed();

private:
    kyCrashFile* openCrashFile();
    void closeCrashFile();

    kyCrashFile* m_crashFile;
};

/// Runs execution->onProgramExecution() on the calling thread under the
/// guard. Returns when the body returns or when an exception was swallowed
/// (TOLVANE_ROUTE_EXCEPTION "No"); otherwise the exception leaves this call.
/// Null is accepted and does nothing.
KYBASE_EXPORT void kyExecuteProgram(kyProgramExecution* execution);

/// Appends the calling thread's frames to info (not cleared first); the
/// first frame is this function itself. False when no frame can be read.
KYBASE_EXPORT bool kyGetStackInfo(kyStackInfo* info);

#endif
