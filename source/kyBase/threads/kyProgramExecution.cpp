#include "kyProgramExecution.h"

#include "kyBodyGuard.h"
#include "kyCleanupReference.h"
#include "kyDirectory.h"
#include "kyError.h"
#include "kyKeyDatabase.h"
#include "kyMutex.h"
#include "kySerializeAdapter.h"
#include "kyTime.h"
#include "kyVersion.h"
#include "platform/kyPlatformCrash.h"
#include "platform/kyPlatformDebugInfo.h"
#include "platform/kyPlatformThread.h"
#include "platform/kyPlatformThreadControl.h"

#include <atomic>
#include <new>

KY_DEFINE_TYPE(kyStackItem, kyReference);

kyStackItem::kyStackItem() : m_line(0), m_offset(0) {}

kyStackItem::~kyStackItem() = default;

kyStackInfo::kyStackInfo(unsigned int firstFrame, unsigned int lastFrame, bool stripDirectories)
    : m_firstFrame(firstFrame), m_lastFrame(lastFrame), m_stripDirectories(stripDirectories ? 1 : 0)
{
}

kyStackInfo::~kyStackInfo() = default;

/// An open crash file: its descriptor and name.
class kyCrashFile
{
public:
    int m_file = -1;
    char m_name[256] = {};

    /// The text followed by one zero byte.
    void writeLine(const kyString& text)
    {
        if (m_file < 0)
            return;
        kyPlatformWriteCrashFile(m_file, text.getString(), text.length());
        const char zero = 0;
        kyPlatformWriteCrashFile(m_file, &zero, 1);
    }
};

namespace {

const char* const UNKNOWN = "unknown";

/// A guard key (environment first, then the user key, then the global key),
/// read at each use so that a change takes effect at the next fault.
bool kyGuardKeyIsYes(const char* key)
{
    return kyKeyDatabase::getDefaultUserKey(kyString(key), kyString("Yes")).yesNo();
}

struct FaultName
{
    unsigned int code;
    const char* name;
};

const FaultName s_faultNames[] = {
    {0x80000002u, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {0x80000003u, "EXCEPTION_BREAKPOINT"},
    {0x80000004u, "EXCEPTION_SINGLE_STEP"},
    {0xC0000005u, "EXCEPTION_ACCESS_VIOLATION"},
    {0xC0000025u, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    {0xC000008Cu, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008Du, "EXCEPTION_FLT_DENORMAL_OPERAND"},
    {0xC000008Eu, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {0xC000008Fu, "EXCEPTION_FLT_INEXACT_RESULT"},
    {0xC0000090u, "EXCEPTION_FLT_INVALID_OPERATION"},
    {0xC0000091u, "EXCEPTION_FLT_OVERFLOW"},
    {0xC0000092u, "EXCEPTION_FLT_STACK_CHECK"},
    {0xC0000093u, "EXCEPTION_FLT_UNDERFLOW"},
    {0xC0000094u, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {0xC0000095u, "EXCEPTION_INT_OVERFLOW"},
    {0xC0000096u, "EXCEPTION_PRIV_INSTRUCTION"},
};

const char* faultName(unsigned int code)
{
    for (const FaultName& entry : s_faultNames) {
        if (entry.code == code)
            return entry.name;
    }
    return nullptr;
}

/// The part of a path after its last directory separator.
kyString withoutDirectory(const char* path)
{
    const char* last = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\')
            last = p + 1;
    }
    return kyString(last);
}

/// The process-wide symbol manager: what a walk needs to read source files
/// and lines. Its search path (directories separated by ";") is built once,
/// when the manager is made: the current directory, the executable's
/// directory, the variables _NT_SYMBOL_PATH, _NT_ALTERNATE_SYMBOL_PATH and
/// SYSTEMROOT when set, and the key TOLVANE_DEBUG_SYMBOLS; it names the
/// directories searched for separate debug files. The debug-information
/// session serves the walks of ordinary calls, one at a time under the
/// stack-dump lock; a walk in a fault handler takes no lock and reads the
/// search path only (see walkStack).
class StackDumpManager
{
public:
    StackDumpManager();
    /// Closes the session.
    ~StackDumpManager();

    /// Cleared for good when the images of the process cannot be listed:
    /// frames then keep "unknown" files.
    bool m_available;
    /// Set at the first walk, which finds the debug-information reader.
    bool m_loaded;
    /// Set once the session has listed the images.
    bool m_symbolsInitialised;
    kyString m_searchPath;
    kyPlatformDebugSession* m_session;
};

std::atomic<StackDumpManager*> s_stackDumpManager{nullptr};

/// The stack-dump lock: guards making and tearing down the manager and the
/// session's lookups. Made on first use and never destroyed, so that walks
/// during unload still find it.
const kyMutex& stackDumpLock()
{
    static const kyMutex* lock = new kyMutex(false);
    return *lock;
}

kyString buildSymbolSearchPath()
{
    kyString path = kyGetCWD() + kyString(";");
    kyString urlBase, directory;
    kySerializeAdapter::getURLBaseEncoding(kyGetProcessName(), &urlBase, &directory, nullptr, nullptr);
    path += urlBase + directory + kyString(";");
    const char* const variables[] = {"_NT_SYMBOL_PATH", "_NT_ALTERNATE_SYMBOL_PATH", "SYSTEMROOT"};
    for (const char* name : variables) {
        const kyString value = kyGetEnvironmentVariable(kyString(name));
        if (value.length() != 0)
            path += value + kyString(";");
    }
    path += kyKeyDatabase::getUserKey(kyString("TOLVANE_DEBUG_SYMBOLS"), kyString(), 0, 1);
    const char* text = path.getString();
    unsigned int start = 0;
    unsigned int end = path.length();
    while (start < end && text[start] == ';')
        ++start;
    while (end > start && text[end - 1] == ';')
        --end;
    return kyString(text + start, static_cast<unsigned short>(end - start));
}

StackDumpManager::StackDumpManager()
    : m_available(true), m_loaded(false), m_symbolsInitialised(false), m_searchPath(buildSymbolSearchPath()),
      m_session(nullptr)
{
}

StackDumpManager::~StackDumpManager()
{
    kyPlatformCloseDebugSession(m_session);
}

/// The manager, made under the stack-dump lock when there is none yet.
StackDumpManager* stackDumpManager()
{
    StackDumpManager* manager = s_stackDumpManager.load(std::memory_order_acquire);
    if (!manager) {
        kyBodyGuard guard(stackDumpLock());
        manager = s_stackDumpManager.load(std::memory_order_relaxed);
        if (!manager) {
            manager = new StackDumpManager();
            s_stackDumpManager.store(manager, std::memory_order_release);
        }
    }
    return manager;
}

/// Tears the manager down when the level-0 clean-up references are released
/// or the library unloads; a later walk makes a new one.
class StackDumpManagerCleanup : public kyReference
{
public:
    ~StackDumpManagerCleanup() override
    {
        kyBodyGuard guard(stackDumpLock());
        delete s_stackDumpManager.exchange(nullptr, std::memory_order_acq_rel);
    }
};

kyCleanupReference s_stackDumpManagerCleanup(new StackDumpManagerCleanup, 0);

/// How long a fault handler waits for the source lines of its frames.
const unsigned int FAULT_LINES_MILLISECONDS = 10000;

/// Where the source lines of a walk go: the walk's items by frame index.
struct LineTarget
{
    kyStackItem** items;
    bool stripDirectories;
};

void setSourceLine(void* user, unsigned int index, const char* file, unsigned int line)
{
    const LineTarget* target = static_cast<const LineTarget*>(user);
    kyStackItem* item = target->items[index];
    item->m_file = target->stripDirectories ? withoutDirectory(file) : kyString(file);
    item->m_line = line;
}

/// Appends the calling thread's frames to info, starting at the frame of
/// address from (a fault's instruction), or at this function's caller when
/// from is null. In a fault handler the source lines are read by a child
/// process (kyPlatformLookUpLinesIsolated), so that a lock the faulting
/// thread may hold, the allocator's or the stack-dump lock, cannot stop the
/// report, and damaged debug information cannot fault this process again.
__attribute__((noinline)) bool walkStack(kyStackInfo* info, void* from, bool inFaultHandler)
{
    const unsigned int wanted = info->m_lastFrame >= 1023 ? 1024 : info->m_lastFrame + 1;
    void* frames[1024];
    kyStackItem* items[1024];
    bool startsAtFault = false;
    if (!from)
        from = __builtin_return_address(0);
    const unsigned int count = kyPlatformCaptureStack(frames, wanted, 0, from, &startsAtFault);
    if (count == 0)
        return false;
    startsAtFault = startsAtFault && inFaultHandler;
    char function[1024];
    char module[1024];
    const unsigned int first = info->m_firstFrame;
    for (unsigned int i = first; i < count; ++i) {
        kyStackItem* item = new kyStackItem();
        items[i - first] = item;
        info->append(item);
        unsigned long long offset = 0;
        kyPlatformDescribeAddress(frames[i], function, sizeof(function), module, sizeof(module), offset);
        item->m_function = function[0] ? kyString(function) : kyString(UNKNOWN);
        item->m_offset = function[0] ? offset : 0;
        // Set from the debug information below where it has them.
        item->m_file = UNKNOWN;
        item->m_line = 0;
        if (!module[0])
            item->m_module = UNKNOWN;
        else
            item->m_module = info->m_stripDirectories ? withoutDirectory(module) : kyString(module);
    }
    if (first >= count)
        return true;

    LineTarget target{items, info->m_stripDirectories != 0};
    const bool firstIsExact = startsAtFault && first == 0;
    if (inFaultHandler) {
        // The manager exists: kyExecuteProgram made it before the body ran,
        // and only library unload tears it down. Its search path does not
        // change while it lives.
        const StackDumpManager* manager = s_stackDumpManager.load(std::memory_order_acquire);
        kyPlatformLookUpLinesIsolated(manager ? manager->m_searchPath.getString() : "", frames + first, count - first,
                                      firstIsExact, FAULT_LINES_MILLISECONDS, setSourceLine, &target);
        return true;
    }
    kyBodyGuard guard(stackDumpLock());
    StackDumpManager* manager = stackDumpManager();
    if (!manager->m_available)
        return true;
    if (!manager->m_session) {
        manager->m_loaded = true;
        manager->m_session = kyPlatformOpenDebugSession(manager->m_searchPath.getString());
        if (!manager->m_session) {
            manager->m_available = false;
            return true;
        }
        manager->m_symbolsInitialised = true;
    }
    kyPlatformLookUpLines(manager->m_session, frames + first, count - first, firstIsExact, setSourceLine, &target);
    return true;
}

struct GuardContext
{
    kyProgramExecution* execution;
    kyStackInfo* info;
};

/// The fault path, on the faulting thread: report, walk, dump. The platform
/// layer then passes the fault on, which ends the process.
void reportFault(void* user, const kyPlatformFault& fault)
{
    GuardContext* context = static_cast<GuardContext*>(user);
    if (const char* name = faultName(fault.code))
        context->execution->onBaseException(kyFatalError(name, 0, KY_ENCODING_NONE));
    walkStack(context->info, fault.address, true);
    if (kyGuardKeyIsYes("TOLVANE_DUMP_EXCEPTION"))
        context->execution->onCrash(context->info);
}

class GuardScope
{
public:
    explicit GuardScope(GuardContext* context) : m_frame{reportFault, context, nullptr}
    {
        kyPlatformPushGuard(&m_frame);
    }
    ~GuardScope() { kyPlatformPopGuard(&m_frame); }

private:
    kyPlatformGuardFrame m_frame;
};

} // namespace

kyProgramExecution::kyProgramExecution() : m_crashFile(nullptr) {}

kyProgramExecution::kyProgramExecution(const kyProgramExecution& /*other*/) : m_crashFile(nullptr) {}

kyProgramExecution& kyProgramExecution::operator=(const kyProgramExecution& /*other*/)
{
    return *this;
}

kyProgramExecution::~kyProgramExecution()
{
    closeCrashFile();
}

kyCrashFile* kyProgramExecution::openCrashFile()
{
    if (!m_crashFile) {
        m_crashFile = new kyCrashFile;
        const kyString base = kyTime::now(false).asString("%4d_%02d_%02d__%02d_%02d_%02d");
        kyString where = base;
        if (isWorkingDirectoryServed()) {
            char folder[sizeof(m_crashFile->m_name) / 2];
            // No private folder: no file, rather than one a client could fetch.
            where = kyPlatformPrivateCrashFolder(folder, sizeof(folder)) ? kyString(folder) + base : kyString();
        }
        m_crashFile->m_file = where.isEmpty() ? -1
                                              : kyPlatformCreateCrashFile(where.getString(), m_crashFile->m_name,
                                                                          sizeof(m_crashFile->m_name));
    }
    return m_crashFile;
}

namespace {

/// Servers that serve the working directory now.
std::atomic<int> s_workingDirectoryServers{0};

} // namespace

void kyProgramExecution::serveWorkingDirectory(bool serving)
{
    s_workingDirectoryServers.fetch_add(serving ? 1 : -1, std::memory_order_acq_rel);
}

bool kyProgramExecution::isWorkingDirectoryServed()
{
    return s_workingDirectoryServers.load(std::memory_order_acquire) > 0;
}

void kyProgramExecution::closeCrashFile()
{
    if (!m_crashFile)
        return;
    kyCrashFile* file = m_crashFile;
    m_crashFile = nullptr;
    kyPlatformCloseCrashFile(file->m_file);
    const kyString text = kyString("Check dump file:") + kyString(file->m_name);
    kyPlatformCrashNotice("CrashDump generated", text.getString());
    delete file;
}

void kyProgramExecution::onBaseException(const kyBaseError& error)
{
    kyCrashFile* file = openCrashFile();
    const unsigned int thread = kyPlatformCurrentThreadId();
    const kyString text = error.getErrorString();
    file->writeLine(kyString::formatString("Thread %d threw exception ('%s') outside process()\r\n", thread, text));
}

void kyProgramExecution::onCrash(kyStackInfo* info)
{
    if (!info)
        return;
    kyCrashFile* file = openCrashFile();
    const kyString when = kyTime::now(false).asString("%4d-%02d-%02d %02d:%02d:%02d");
    const kyString version(kyGetVersionString_base());
    file->writeLine(kyString::formatString("------ Crash Dump generated %s - TolvaneSDK Ver:%s --------\r\n", when,
                                           version));
    int n = 0;
    for (kyList<kyStackItem>::Node* node = info->getFirstNode(); node; node = node->m_next, ++n) {
        const kyStackItem* item = node->m_item;
        if (!item)
            continue;
        file->writeLine(kyString::formatString("%d: In %s(+%d) file:%s line:%d module:%s\r\n", n, item->m_function,
                                               item->m_offset, item->m_file, item->m_line, item->m_module));
    }
    closeCrashFile();
}

void kyProgramExecution::checkBaseExceptions()
{
    try {
        onProgramExecution();
    } catch (const kyBaseError& error) {
        onBaseException(error);
        throw;
    } catch (const std::bad_alloc&) {
        onBaseException(kyFatalError("Out Of Memory [bad_alloc]", 0, KY_ENCODING_NONE));
        throw;
    }
}

void kyExecuteProgram(kyProgramExecution* execution)
{
    if (!execution)
        return;
    kyStackInfo info;
    stackDumpManager();
    GuardContext context{execution, &info};
    GuardScope scope(&context);
    try {
        execution->checkBaseExceptions();
    } catch (...) {
        // A thread being cancelled (kyThread::kill) unwinds through here.
        kyPlatformRethrowCancellation();
        // The thrower's frames are gone by now: the walk starts here.
        walkStack(&info, nullptr, false);
        if (kyGuardKeyIsYes("TOLVANE_DUMP_EXCEPTION"))
            execution->onCrash(&info);
        if (kyGuardKeyIsYes("TOLVANE_ROUTE_EXCEPTION"))
            throw;
    }
}

__attribute__((noinline)) bool kyGetStackInfo(kyStackInfo* info)
{
    if (!info)
        return false;
    const bool walked = walkStack(info, nullptr, false);
    // Keeps this frame on the stack during the walk: as a tail call the walk
    // would start at the caller and the list would not begin here.
    asm volatile("" ::: "memory");
    return walked;
}
