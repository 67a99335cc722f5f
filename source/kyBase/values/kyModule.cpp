// The module object and the process-wide module registry: loading module
// libraries by name, in-process registration, loading lists of modules from
// configuration, queries and unloading.

#include "kyModule.h"

#include "implementation/kyLibraryLoad.h"
#include "implementation/kyModuleRegistry.h"
#include "platform/kyPlatformLibrary.h"

#include "kyBodyGuard.h"
#include "kyKeyDatabase.h"
#include "kyMessage.h"

#include <atomic>
#include <string>
#include <vector>

// Keeps the process-wide table of plug-in modules: it maps a requested name to a live module,
// loads the shared library when none is registered, and takes modules out again. A lookup tries
// the module dictionary first; on a miss the library is loaded, its exported instance is taken
// over, named, entered under module and class name, and then told of its load. The dictionaries
// and the cache of the last invoked module are shared state under one recursive lock. The cache
// must be forgotten before a module leaves the dictionaries, because a cached entry holds no
// reference of its own.
KY_DEFINE_TYPE(kyModule, kyReference);

// Null until the registry is built. The atomic is initialised at compile time, so it can be read
// even before this library's static objects are constructed.
std::atomic<kyModuleRegistry*> kyModuleRegistryBuilt{nullptr};

namespace {

/// The registry; the delayed library reference is built first, so that it
/// outlives the registry at exit (modules destroyed then park their libraries).
kyModuleRegistry& moduleRegistryInstance()
{
    // The outer static makes the lambda run once, even when several threads arrive together. The
    // release store publishes the pointer only after the registry is fully constructed.
    static kyModuleRegistry* s_registry = [] {
        kyLibReference::getDelayedLibReference();
        static kyModuleRegistry registry;
        kyModuleRegistryBuilt.store(&registry, std::memory_order_release);
        return &registry;
    }();
    return *s_registry;
}

// The comma expression forces the registry to be built during static initialisation of this
// library instead of at the first call; the bool only carries that side effect.
const bool s_moduleRegistryBuilt = (moduleRegistryInstance(), true);

/// Depth of unLoadModules; only the outermost call works (a call from an
/// unload event, or from another thread meanwhile, returns at once).
std::atomic<int> s_moduleUnloadDepth{0};

/// Whether the name holds no path or extension: its own normalised form.
bool moduleNameIsPlain(const kyString& name)
{
    for (const char* c = name.getString(); *c; ++c)
        if (*c == '/' || *c == '\\' || *c == '.')
            return false;
    return true;
}

// The folders are cut before the extension, so dots in folder names do no harm: "../lib.d/foo.so"
// first becomes "foo.so" and then "foo". A name that starts with a dot after its folders becomes
// empty.
kyString moduleNormalisedName(const kyString& name)
{
    // Most names are plain already: no copy then.
    if (moduleNameIsPlain(name))
        return name;
    std::string text(name.getString());
    std::size_t at = text.rfind('/');
    if (at != std::string::npos)
        text = text.substr(at + 1);
    at = text.rfind('\\');
    if (at != std::string::npos)
        text = text.substr(at + 1);
    at = text.find('.');
    if (at != std::string::npos)
        text = text.substr(0, at);
    return kyString(text.c_str());
}

// Strips the space character only; tabs stay. For " ab " first is 1 and last is 2, so two
// characters are kept. Text of nothing but spaces gives an empty string.
kyString moduleStripSpaces(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return kyString();
    const std::size_t last = text.find_last_not_of(' ');
    return kyString(text.substr(first, last - first + 1).c_str());
}

void moduleDeliverLoadEvent(kyModule* module)
{
    unsigned char& delivered = kyModuleRegistryAccess::loadEventDelivered(module);
    if (delivered)
        return;
    // Set before the event goes out: a handler that looks its own module up again would otherwise
    // get the event a second time, without end.
    delivered = 1;
    module->onEvent(KY_MODULE_EVENT_LOAD);
}

void moduleWarning(bool silent, const kyString& text)
{
    if (!silent)
        kyMessage::message(KY_MESSAGE_WARNING, "%s", text);
}

} // namespace

kyModuleRegistry& kyModuleRegistryBuild()
{
    return moduleRegistryInstance();
}

// --- The module object ---------------------------------------------------------

kyModule::kyModule() : m_moduleMutex(true), m_loadEventDelivered(0) {}

kyModule::~kyModule()
{
    // Parking takes its own reference first, so dropping m_library cannot bring the count to zero
    // here. The derived class's destructor code, which called this one, lies in the library and is
    // still returned to.
    if (m_library.valid()) {
        m_library->delayReference();
        m_library = nullptr;
    }
}

void kyModule::onEvent(kyModuleEvent /*event*/) {}

// The pointer carries no new reference; a caller that wants to keep the sender must take one.
kyReference* kyModule::getBaseClassReference()
{
    return static_cast<kyThreadSafeReference*>(this);
}

kyReference* kyModule::clone() const
{
    return const_cast<kyModule*>(this);
}

kyString kyModule::getClassName() const
{
    return m_className;
}

kyString kyModule::getModuleName() const
{
    return m_moduleName;
}

void kyModule::unLoad()
{
    kyModuleRegistry& r = kyModuleRegistryGet();
    kyBodyGuard guard(r.lock);
    // Sent while the module is still registered, so the handler can find itself in the registry.
    onEvent(KY_MODULE_EVENT_UNLOAD);
    // Copies: the second removal may destroy this module.
    const kyString className = m_className;
    const kyString moduleName = m_moduleName;
    // Has to precede the removals: retiring a cached entry that is in use takes a reference on the
    // module, which needs the module to be alive still. Nothing of this object may be touched
    // after the last removal.
    r.forgetLastInvoked();
    r.classes.remove(className, this);
    r.modules.remove(moduleName, this);
}

// --- Loading -------------------------------------------------------------------

kyModule* kyModuleLoadLibrary(const kyString& name, const kyString& fileName, bool searchPaths, bool silent)
{
    kyModuleRegistry& r = kyModuleRegistryGet();
    kyBodyGuard guard(r.lock);
    kyString loaderText;
    void* handle = kyLoadLibraryFile(fileName, searchPaths, &loaderText);
    if (!handle) {
        // The loader's text may hold "%1" where the name belongs. The search goes on behind the
        // inserted name, so a name that itself contains "%1" cannot make the loop endless. With
        // name "ab", "%1: bad" becomes "ab: bad" and the search resumes at 2.
        const std::string placeholder = "%1";
        std::string text(loaderText.getString());
        for (std::size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + name.length()))
            text.replace(at, placeholder.size(), name.getString());
        if (!silent)
            kyMessage::message(KY_MESSAGE_WARNING, "Couldn't load module %s (%s)", name, kyString(text.c_str()));
        return nullptr;
    }
    // The symbol is a data object, so the address found is that of the kyString itself and is not
    // called.
    const kyString* classSymbol = static_cast<const kyString*>(kyPlatformGetSymbol(handle, "kymoduleinstancename"));
    if (!classSymbol) {
        moduleWarning(silent, kyString("Module '") + name + "' is not a TolvaneSDK kyModule");
        kyPlatformFreeLibrary(handle);
        return nullptr;
    }
    const kyString className = *classSymbol;
    // The instance symbol depends on the class name: class Foo is looked up as
    // "kymoduleinstance_Foo".
    const kyString instanceName = kyString("kymoduleinstance_") + className;
    auto* instance = static_cast<kyRefPointer<kyModule>*>(kyPlatformGetSymbol(handle, instanceName.getString()));
    if (!instance) {
        moduleWarning(silent, kyString("Module '") + name + "' has no Module class '" + className + "'");
        kyPlatformFreeLibrary(handle);
        return nullptr;
    }
    // The pointer is null when the library was still mapped from an earlier load, since that load
    // has already taken the instance and cleared it. Only the handle obtained by this call is
    // given back.
    kyModule* module = instance->get();
    if (!module) {
        moduleWarning(silent, kyString("Module '") + name + "' has no instanced Module class '" + className + "'");
        kyPlatformFreeLibrary(handle);
        return nullptr;
    }
    // From here the library reference owns the handle, so no path below frees it. It is set before
    // registration so that the load event already sees it. The library's own pointer is cleared at
    // the end to break a cycle: the module keeps the library loaded, and the library's static
    // pointer would keep the module alive.
    kyModuleRegistryAccess::setLibrary(module, new kyLibReference(handle));
    kyModule::registerModuleInstance(module, name, className, true);
    kyMessage::message(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL, "Loaded module '%s' with module class '%s'",
                       module->getModuleName(), module->getClassName());
    // From here on the registry keeps the instance alive.
    *instance = nullptr;
    return module;
}

// Takes no lock itself; both callers hold the module lock. A module registered with
// deliverLoadEvent false gets its pending load event here.
kyModule* kyModuleFindRegistered(const kyString& name)
{
    kyModuleRegistry& r = kyModuleRegistryGet();
    // A plain name is looked up as it is: no normalised copy of it is made.
    kyModule* found = moduleNameIsPlain(name) ? r.modules.find(name) : r.modules.find(moduleNormalisedName(name));
    if (found)
        moduleDeliverLoadEvent(found);
    return found;
}

kyModule* kyModule::getModule(kyString name, bool silent)
{
    kyModuleRegistry& r = kyModuleRegistryGet();
    // Held across lookup and load, so two threads asking for the same new name do not both load
    // it.
    kyBodyGuard guard(r.lock);
    if (kyModule* found = kyModuleFindRegistered(name))
        return found;
    // A library parked by a destroyed module goes before another is loaded.
    kyLibReference::cleanUpDelayedLibReference();
    // The prefix goes in front of the whole name, folders included, and the dot test looks at the
    // name alone. With prefix "x_", "foo" becomes "x_foo.so" while "foo.bar" becomes "x_foo.bar".
    kyString fileName = r.prefix + name;
    if (!kyFileNameHasDot(name))
        fileName += kyLibraryExtension();
    return kyModuleLoadLibrary(name, fileName, true, silent);
}

void kyModule::registerModuleInstance(kyModule* module, kyString moduleName, kyString className,
                                      bool deliverLoadEvent)
{
    if (!module)
        return;
    kyModuleRegistry& r = kyModuleRegistryGet();
    kyBodyGuard guard(r.lock);
    // An existing entry wins: the new instance is neither named nor told of a load.
    if (r.modules.find(moduleName))
        return;
    const kyString normalised = moduleNormalisedName(moduleName);
    // The module stores the same strings that serve as dictionary keys; unLoad and unLoadModules
    // read them back to find the entries to remove.
    kyModuleRegistryAccess::setNames(module, normalised, className);
    r.forgetLastInvoked();
    r.modules.enter(normalised, module);
    r.classes.enter(className, module);
    // Comes last, so the handler runs with the module already findable under both names.
    if (deliverLoadEvent)
        moduleDeliverLoadEvent(module);
}

void kyModule::setPrefix(const kyString& prefix)
{
    kyModuleRegistry& r = kyModuleRegistryGet();
    kyBodyGuard guard(r.lock);
    r.prefix = prefix;
}

bool kyModule::existModule(const kyString& name)
{
    kyModuleRegistry& r = kyModuleRegistryGet();
    kyBodyGuard guard(r.lock);
    if (r.modules.find(name))
        return true;
    // This is a real load, so the library's static initialisers run even though only its presence
    // is asked for.
    void* handle = kyLoadLibraryFile(name + kyLibraryExtension(), true, nullptr);
    if (!handle)
        return false;
    kyPlatformFreeLibrary(handle);
    return true;
}

bool kyModule::isModuleLoaded(const kyString& name)
{
    kyModuleRegistry& r = kyModuleRegistryGet();
    kyBodyGuard guard(r.lock);
    return r.modules.find(name) != nullptr;
}

bool kyModule::isClassLoaded(const kyString& className)
{
    kyModuleRegistry& r = kyModuleRegistryGet();
    kyBodyGuard guard(r.lock);
    return r.classes.find(className) != nullptr;
}

kyModule* kyModule::getClass(const kyString& className)
{
    return kyModuleRegistryGet().classes.find(className);
}

kyArray<kyString> kyModule::getLoadedModuleNames()
{
    kyModuleRegistry& r = kyModuleRegistryGet();
    kyBodyGuard guard(r.lock);
    // The array is sized once; the lock keeps that size and the walk below in agreement.
    kyArray<kyString> names(r.modules.getSize());
    unsigned int i = 0;
    kyDictIterator<kyString, kyModule> walk(r.modules);
    while (auto* entry = walk.next())
        names[i++] = entry->getKey();
    return names;
}

unsigned int kyModule::loadModules(const kyString& text, bool silent)
{
    kyModuleRegistry& r = kyModuleRegistryGet();
    kyBodyGuard guard(r.lock);
    kyString value = kyKeyDatabase::getUserKey(text, kyString(), 0, 1);
    if (value.isEmpty()) {
        // This name is only ever a key; without the test an unset key would be tried as a module
        // called "TOLVANE_MODULES".
        if (text == kyString("TOLVANE_MODULES"))
            return 0;
        value = text;
    }
    std::string list(value.getString());
    // Chosen once for the whole list: "a,b;c" gives the two names "a,b" and "c".
    const char separator = list.find(';') != std::string::npos ? ';' : ',';
    unsigned int count = 0;
    bool failed = false;
    // One failure does not stop the list; the remaining items are still tried.
    auto obtain = [&](const kyString& item) {
        if (getModule(item, silent))
            ++count;
        else
            failed = true;
    };
    // An empty item (a leading or doubled separator) ends the splitting.
    for (std::size_t at = list.find(separator); at != std::string::npos && at > 0; at = list.find(separator)) {
        const std::string item = list.substr(0, at);
        list = list.substr(at + 1);
        obtain(moduleStripSpaces(item));
    }
    // Handles the last item, which no separator follows. With "a,,b" the loop obtains "a", stops
    // at the separator now at position 0, and ",b" is tried here as one name.
    obtain(moduleStripSpaces(list));
    if (failed && !silent)
        kyMessage::message(KY_MESSAGE_WARNING, "Some modules failed to load in %s", text);
    return count;
}

void kyModule::unLoadModules()
{
    // A counter is needed because the recursive lock would let a nested call on the same thread
    // straight through. DepthEnd is declared before the guard, so the count drops only after the
    // lock is released, also when an exception leaves.
    if (s_moduleUnloadDepth.fetch_add(1) > 0) {
        s_moduleUnloadDepth.fetch_sub(1);
        return;
    }
    struct DepthEnd
    {
        ~DepthEnd() { s_moduleUnloadDepth.fetch_sub(1); }
    } depthEnd;
    kyModuleRegistry& r = kyModuleRegistryGet();
    kyBodyGuard guard(r.lock);
    r.forgetLastInvoked();
    // Held while the modules go: a module's library is released only after
    // the next module has been taken out.
    kyRefPointer<kyLibReference> library;
    // Works from a list with its own references, because an unload event may change the dictionary
    // while the modules are gone through.
    std::vector<kyRefPointer<kyModule>> order;
    {
        kyDictIterator<kyString, kyModule> walk(r.modules);
        while (auto* entry = walk.next())
            order.emplace_back(entry->getItem());
    }
    for (kyRefPointer<kyModule>& held : order) {
        kyModule* module = held.get();
        const kyString moduleName = module->getModuleName();
        if (r.modules.find(moduleName) != module)
            continue; // taken out by an earlier module's event
        module->onEvent(KY_MODULE_EVENT_UNLOAD);
        r.classes.remove(module->getClassName(), module);
        // For library modules A then B, A's destruction parks library A while this variable still
        // holds it. Assigning library B drops that hold, and B's destruction then parks library B
        // in place of A.
        library = module->getLibReference();
        r.forgetLastInvoked();
        r.modules.remove(moduleName, module);
        // Drops the list's reference, usually the last, so the module is destroyed here and not
        // when the vector ends.
        held = nullptr;
    }
    // An event handler may have registered modules or filled the cache meanwhile; what is left
    // goes without an unload event.
    r.forgetLastInvoked();
    r.modules.clear();
    r.classes.clear();
    library = nullptr;
}
