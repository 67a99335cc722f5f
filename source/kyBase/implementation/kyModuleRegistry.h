#ifndef KYMODULEREGISTRY_H
#define KYMODULEREGISTRY_H

// The process-wide module registry shared by the registry, invocation and
// package files of kyModule.

#include "kyMemory.h"
#include "kyModule.h"
#include "kyMutex.h"
#include "kyRefDict.h"

#include <atomic>
#include <mutex>
#include <thread>

/// The module lock, both dictionaries (100 buckets, no growth) and the prefix.
struct kyModuleRegistry
{
    kyMemCheck<kyMutex> lock{true};
    kyRefDict<kyString, kyModule> modules{100, false};
    kyRefDict<kyString, kyModule> classes{100, false};
    kyString prefix;
    /// The module invokeModuleMethod found last (registered, its load event
    /// delivered) and the name it was asked for, as given: a call under an
    /// equal name takes it without normalising, hashing or walking the
    /// dictionary. Guarded by lastInvokedLock alone, so that such a call
    /// neither takes nor waits for the module lock (a module method running
    /// under it elsewhere). Set and forgotten only by holders of the module
    /// lock, forgotten whenever the module dictionary changes and before
    /// the dictionary lets its reference go (forgetLastInvoked): a module
    /// read here is still in the dictionary, so its reference can be taken
    /// under lastInvokedLock.
    kyModule* lastInvoked = nullptr;
    kyString lastInvokedName;
    /// A short lock over the two fields above: held for a name comparison
    /// and a reference count only, never around a call. Taken inside the
    /// module lock, never the other way round.
    class LastInvokedLock
    {
    public:
        void lock()
        {
            while (m_held.exchange(true, std::memory_order_acquire)) {
                while (m_held.load(std::memory_order_relaxed))
                    std::this_thread::yield();
            }
        }
        void unlock() { m_held.store(false, std::memory_order_release); }

    private:
        std::atomic<bool> m_held{false};
    };
    LastInvokedLock lastInvokedLock;
    /// The caller holds the module lock.
    void forgetLastInvoked()
    {
        const std::lock_guard<LastInvokedLock> hold(lastInvokedLock);
        lastInvoked = nullptr;
    }
    /// The caller holds the module lock; module is registered under a key
    /// equal to name (or its normalised form).
    void rememberLastInvoked(kyModule* module, const kyString& name)
    {
        const std::lock_guard<LastInvokedLock> hold(lastInvokedLock);
        lastInvoked = module;
        lastInvokedName = name;
    }
};

/// The registry, built when the library loads.
kyModuleRegistry& kyModuleRegistryGet();

/// What the registry files change on a module.
struct kyModuleRegistryAccess
{
    static unsigned char& loadEventDelivered(kyModule* module) { return module->m_loadEventDelivered; }
    static void setNames(kyModule* module, const kyString& moduleName, const kyString& className)
    {
        module->m_moduleName = moduleName;
        module->m_className = className;
    }
    static void setLibrary(kyModule* module, kyLibReference* library) { module->m_library = library; }
};

/// The registered module of name (normalised), with its load event
/// delivered when it had none; null when none is registered. Nothing is
/// loaded. The caller holds the registry lock.
kyModule* kyModuleFindRegistered(const kyString& name);

/// Loads a module library from the exact path (no search, no prefix) and
/// registers its instance under name; getModule's steps from loading on.
kyModule* kyModuleLoadLibrary(const kyString& name, const kyString& fileName, bool searchPaths, bool silent);

#endif
