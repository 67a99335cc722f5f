#include "kyProgramExecution.h"

#include "kyError.h"
#include "kyKeyDatabase.h"
#include "kyTime.h"
#include "kyVersion.h"
#include "platform/kyPlatformCrash.h"
#include "platform/kyPlatformThread.h"
#include "platform/kyPlatformThreadControl.h"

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

/// Appends the calling thread's frames to info, starting at the frame of
/// address from, or at this function's caller when from is null.
__attribute__((noinline)) bool walkStack(kyStackInfo* info, void* from)
{
    const unsigned int wanted = info->m_lastFrame >= 1023 ? 1024 : info->m_lastFrame + 1;
    void* frames[1024];
    if (!from)
        from = __builtin_return_address(0);
    const unsigned int count = kyPlatformCaptureStack(frames, wanted, 0, from);
    if (count == 0)
        return false;
    char function[1024];
    char module[1024];
    for (unsigned int i = info->m_firstFrame; i < count; ++i) {
        kyStackItem* item = new kyStackItem();
        info->append(item);
        unsigned long long offset = 0;
        kyPlatformDescribeAddress(frames[i], function, sizeof(function), module, sizeof(module), offset);
        item->m_function = function[0] ? kyString(function) : kyString(UNKNOWN);
        item->m_offset = function[0] ? offset : 0;
        // Source files and lines need debug information this walk does not read.
        item->m_file = UNKNOWN;
        item->m_line = 0;
        if (!module[0])
            item->m_module = UNKNOWN;
        else
            item->m_module = info->m_stripDirectories ? withoutDirectory(module) : kyString(module);
    }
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
    walkStack(context->info, fault.address);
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
        m_crashFile->m_file =
            kyPlatformCreateCrashFile(base.getString(), m_crashFile->m_name, sizeof(m_crashFile->m_name));
    }
    return m_crashFile;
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
    GuardContext context{execution, &info};
    GuardScope scope(&context);
    try {
        execution->checkBaseExceptions();
    } catch (...) {
        // A thread being cancelled (kyThread::kill) unwinds through here.
        kyPlatformRethrowCancellation();
        // The thrower's frames are gone by now: the walk starts here.
        walkStack(&info, nullptr);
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
    const bool walked = walkStack(info, nullptr);
    // Keeps this frame on the stack during the walk: as a tail call the walk
    // would start at the caller and the list would not begin here.
    asm volatile("" ::: "memory");
    return walked;
}
