#include "kyLibReference.h"

#include "implementation/kyLibraryLoad.h"
#include "platform/kyPlatformLibrary.h"

#include "kyBodyGuard.h"
#include "kyCleanupReference.h"
#include "kyDirectory.h"
#include "kyError.h"
#include "kyMemory.h"
#include "kyMessage.h"
#include "kyThread.h"
#include "kyVersion.h"

namespace {

/// Released with the base library's references (level 0) or at unload:
/// releases the parked library.
class CleanUpLibReference : public kyReference
{
public:
    ~CleanUpLibReference() override { kyLibReference::cleanUpDelayedLibReference(); }
};

/// The parked reference, its lock and the clean-up holder. Built while the
/// library loads; at exit the holder goes first (releasing the parked
/// library while the lock lives), then the lock, whose marker tells late
/// callers that the state is gone.
struct LibReferenceDelay
{
    kyMemCheck<kyMutex> lock;
    kyLibReference* delayed = nullptr;
    kyCleanupReference cleanup{nullptr, 0};

    LibReferenceDelay() { cleanup = new CleanUpLibReference; }
};

LibReferenceDelay& libReferenceDelay()
{
    static LibReferenceDelay s_delay;
    return s_delay;
}

const bool s_libReferenceDelayBuilt = (libReferenceDelay(), true);

/// The name with "lib" before its file part, or empty when it has it already.
kyString libReferenceWithPrefix(const kyString& name)
{
    const std::string text(name.getString());
    const std::size_t slash = text.find_last_of("/\\");
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (text.compare(start, 3, "lib") == 0)
        return kyString();
    return kyString((text.substr(0, start) + "lib" + text.substr(start)).c_str());
}

} // namespace

void* kyLoadLibraryFile(const kyString& fileName, bool searchPaths, kyString* errorText)
{
    kyString names[2] = {fileName, libReferenceWithPrefix(fileName)};
    kyString resolved[2];
    kyString firstError;
    // Files found (on the search paths, or exactly as named) first.
    for (int i = 0; i < 2; ++i) {
        if (names[i].isEmpty())
            continue;
        resolved[i] = searchPaths ? kyDirectory::getExtendedFileName(names[i]) : names[i];
        if (resolved[i].isEmpty() || !kyPlatformLibraryFileExists(resolved[i].getString()))
            continue;
        if (void* handle = kyPlatformLoadLibrary(resolved[i].getString()))
            return handle;
        if (firstError.isEmpty())
            firstError = kyPlatformLibraryError();
    }
    // Then the loader's own search (system folders, LD_LIBRARY_PATH).
    if (searchPaths) {
        for (int i = 0; i < 2; ++i) {
            if (names[i].isEmpty() || resolved[i].isEmpty() || kyPlatformLibraryFileExists(resolved[i].getString()))
                continue;
            if (void* handle = kyPlatformLoadLibrary(resolved[i].getString()))
                return handle;
            if (firstError.isEmpty())
                firstError = kyPlatformLibraryError();
        }
    }
    if (errorText)
        *errorText = firstError.isEmpty() ? kyString("no such library") : firstError;
    return nullptr;
}

kyLibReference::kyLibReference(void* handle) : m_handle(handle) {}

kyLibReference::kyLibReference(kyString name) : m_handle(nullptr)
{
    if (!kyFileNameHasDot(name))
        name += kyLibraryExtension();
    try {
        m_handle = kyLoadLibraryFile(name, true, nullptr);
    } catch (const kyBaseError& error) {
        kyMessage::message(KY_MESSAGE_FATAL, "Thread %d threw exception ('%s') outside library '%s'",
                           kyThread::getThreadID(), error.getErrorString(), name);
        m_handle = nullptr;
    } catch (...) {
        kyMessage::message(KY_MESSAGE_FATAL, "Thread %d threw unknown exception outside library '%s'",
                           kyThread::getThreadID(), name);
        m_handle = nullptr;
    }
}

kyLibReference::~kyLibReference()
{
    kyPlatformFreeLibrary(m_handle);
}

kyReference* kyLibReference::clone() const
{
    return const_cast<kyLibReference*>(this);
}

void kyLibReference::delayReference()
{
    LibReferenceDelay& d = libReferenceDelay();
    if (!d.lock.isValidMemory())
        return;
    kyBodyGuard guard(d.lock);
    if (getRef() == 0 || d.delayed == this)
        return;
    ref();
    kyLibReference* previous = d.delayed;
    d.delayed = this;
    if (previous)
        previous->unref();
}

void kyLibReference::cleanUpDelayedLibReference()
{
    LibReferenceDelay& d = libReferenceDelay();
    if (!d.lock.isValidMemory())
        return;
    kyBodyGuard guard(d.lock);
    kyLibReference* previous = d.delayed;
    d.delayed = nullptr;
    if (previous)
        previous->unref();
}

kyLibReference* kyLibReference::getDelayedLibReference()
{
    LibReferenceDelay& d = libReferenceDelay();
    if (!d.lock.isValidMemory())
        return nullptr;
    kyBodyGuard guard(d.lock);
    return d.delayed;
}

// The library references of kyVersion.h: they are made here, with the class
// they return, so that the version functions need nothing above the core.
kyLibReference* kyGetLibReference_base()
{
    return new kyLibReference(kyPlatformLoadOwnLibrary());
}

kyLibReference* kyGetLibReferenceOf(const void* address)
{
    return new kyLibReference(kyPlatformLoadLibraryOf(address));
}
