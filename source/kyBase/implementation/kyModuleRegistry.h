#ifndef KYMODULEREGISTRY_H
#define KYMODULEREGISTRY_H

// The process-wide module registry shared by the registry, invocation and
// package files of kyModule.

#include "kyMemory.h"
#include "kyModule.h"
#include "kyMutex.h"
#include "kyRefDict.h"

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
    /// dictionary. Guarded by the lock; forgotten whenever the module
    /// dictionary changes (forgetLastInvoked), so it never outlives the
    /// dictionary's reference.
    kyModule* lastInvoked = nullptr;
    kyString lastInvokedName;
    void forgetLastInvoked() { lastInvoked = nullptr; }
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
