#ifndef KYMODULEREGISTRY_H
#define KYMODULEREGISTRY_H

// The process-wide module registry shared by the registry, invocation and
// package files of kyModule.

#include "implementation/kyThreadMarks.h"
#include "kyMemory.h"
#include "kyModule.h"
#include "kyMutex.h"
#include "kyRefDict.h"

#include <atomic>
#include <mutex>
#include <vector>

struct kyModuleCacheSlot;

/// The module invokeModuleMethod found last, shared by all threads without a
/// lock. A calling thread marks the cached entry in a slot of its own (a
/// plain store), checks that the entry is still the cached one, and keeps
/// the mark for the length of the call instead of taking a reference: the
/// module cannot go while the mark stands, because the registry, when it
/// forgets an entry, first makes sure every thread has seen that (a
/// process-wide barrier, or full fences on both sides where the system has
/// none), then looks at the marks: an entry still marked keeps a reference
/// to its module, taken by the registry, until the last thread marking it
/// has left (a leaving thread that finds entries so kept lets go of those
/// no thread marks any more). So a call writes no shared cache line, and
/// an unload never waits for a call to end.
/// A thread marks one entry at a time; a call made during another call on
/// the same thread goes the locked way.
class kyModuleInvokeCache
{
public:
    struct Entry
    {
        kyModule* module;
        kyString name;
    };

    kyModuleInvokeCache();
    ~kyModuleInvokeCache();
    kyModuleInvokeCache(const kyModuleInvokeCache&) = delete;
    kyModuleInvokeCache& operator=(const kyModuleInvokeCache&) = delete;

    /// The cached entry when its name equals name, marked for the calling
    /// thread (in mark) until leave; null (nothing marked) otherwise.
    const Entry* enter(const kyString& name, kyModuleCacheSlot*& mark);
    /// Ends the mark enter set.
    void leave(kyModuleCacheSlot* mark);
    /// Whether the calling thread marks an entry (is inside a cached call).
    bool marking() const;

    /// The caller holds the module lock; module is registered.
    void remember(kyModule* module, const kyString& name);
    /// The caller holds the module lock.
    void forget();

private:
    kyModuleCacheSlot* attachSlot();
    /// Called after the entry stopped being the cached one.
    void retire(const Entry* entry);
    bool marked(const Entry* entry) const;
    /// Lets go the retired entries no thread marks any more.
    void reclaim();

    std::atomic<const Entry*> m_entry{nullptr};
    std::atomic<kyModuleCacheSlot*> m_slots{nullptr};
    /// Entries forgotten while marked, each holding a reference to its module.
    std::mutex m_retiredLock;
    std::vector<const Entry*> m_retired;
    std::atomic<unsigned int> m_retiredCount{0};
    const kyThreadMarkFences m_fences;
};

/// The module lock, both dictionaries (100 buckets, no growth) and the prefix.
struct kyModuleRegistry
{
    kyMemCheck<kyMutex> lock{true};
    kyRefDict<kyString, kyModule> modules{100, false};
    kyRefDict<kyString, kyModule> classes{100, false};
    kyString prefix;
    /// The module invokeModuleMethod found last (registered, its load event
    /// delivered) and the name it was asked for, as given: a call under an
    /// equal name takes it without the module lock, normalising, hashing or
    /// walking the dictionary. Set and forgotten only by holders of the
    /// module lock, forgotten whenever the module dictionary changes and
    /// before the dictionary lets its reference go (forgetLastInvoked).
    kyModuleInvokeCache lastInvoked;
    /// The caller holds the module lock.
    void forgetLastInvoked() { lastInvoked.forget(); }
    /// The caller holds the module lock; module is registered under a key
    /// equal to name (or its normalised form).
    void rememberLastInvoked(kyModule* module, const kyString& name) { lastInvoked.remember(module, name); }
};

/// The registry once built, null before: read without a call or a guard by
/// the calls that take the registry on every invocation.
extern std::atomic<kyModuleRegistry*> kyModuleRegistryBuilt;
/// The registry, built on first use (so at the latest when the library loads).
kyModuleRegistry& kyModuleRegistryBuild();

/// The registry, built when the library loads.
inline kyModuleRegistry& kyModuleRegistryGet()
{
    if (kyModuleRegistry* r = kyModuleRegistryBuilt.load(std::memory_order_acquire))
        return *r;
    return kyModuleRegistryBuild();
}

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
