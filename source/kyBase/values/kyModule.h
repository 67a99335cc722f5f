#ifndef KYMODULE_H
#define KYMODULE_H

#include "kyArray.h"
#include "kyBaseExport.h"
#include "kyDynamicEvent.h"
#include "kyDynamicInvokeInterface.h"
#include "kyLibReference.h"
#include "kyMutex.h"
#include "kyRefPointer.h"
#include "kyString.h"
#include "kyThreadSafeReference.h"

class kySerializeAdapter;

/// The void value (kyDynamicTypeVoidValue's own object), fetched from the
/// library once per program: the argument defaults below read it without a
/// call each.
inline const kyDynamicType& kyModuleVoidArgument()
{
    static const kyDynamicType& s_void = kyDynamicTypeVoidValue();
    return s_void;
}

/// Shorthand for the ten argument values of the invocation functions.
#define KY_DYNAMIC_ARGUMENTS_DECL                                                                      \
    const kyDynamicType &a0 = kyModuleVoidArgument(), const kyDynamicType &a1 = kyModuleVoidArgument(), \
          const kyDynamicType &a2 = kyModuleVoidArgument(), const kyDynamicType &a3 = kyModuleVoidArgument(), \
          const kyDynamicType &a4 = kyModuleVoidArgument(), const kyDynamicType &a5 = kyModuleVoidArgument(), \
          const kyDynamicType &a6 = kyModuleVoidArgument(), const kyDynamicType &a7 = kyModuleVoidArgument(), \
          const kyDynamicType &a8 = kyModuleVoidArgument(), const kyDynamicType &a9 = kyModuleVoidArgument()


/// What a module hears from the registry.
enum kyModuleEvent : unsigned int
{
    /// Once per module: when it is registered, or at the first getModule that
    /// finds it registered without having had it.
    KY_MODULE_EVENT_LOAD = 0,
    /// From unLoad and unLoadModules, before the module leaves the registry.
    KY_MODULE_EVENT_UNLOAD = 1
};

/// A plug-in module: an object whose methods are called through the dynamic
/// invoke interface and whose events reach listeners through the dynamic
/// event interface, kept in one process-wide registry under its module name
/// and its class name (each entry holds one reference).
///
/// A module library is a shared library that defines its instance with
/// KY_MODULE (below). getModule loads it by name, takes the instance over
/// and registers it; a program registers its own instances with
/// registerModuleInstance.
///
/// Module names are normalised before they are registered: the text after
/// the last "/", of that the text after the last backslash, of that the text
/// before the first "." (so a/b\c.d.e becomes c).
///
/// Locking: one recursive module lock guards the registry; every registry
/// operation holds it for its whole run except getClass. onEvent runs under
/// it, and so do module methods called by invokeClassMethodSpec,
/// invokeClassStringParamsMethod, invokeModuleStringParamsMethod,
/// invokeModuleAutoTest by name and invokeAutoTest (invokeModuleMethod calls
/// the method without it). A module method may use the registry on its own
/// thread; one that waits for another thread that needs the registry deadlocks.
class KYBASE_EXPORT kyModule : public kyDynamicInvokeInterface,
                               public kyDynamicEventInterface,
                               public kyThreadSafeReference
{
    KY_DECLARE_TYPE()

public:
    kyModule();
    /// Parks the library the module came from (kyLibReference::delayReference)
    /// before releasing it, so the library stays mapped while its code ends.
    ~kyModule() override;

    /// A registry event (nothing here).
    virtual void onEvent(kyModuleEvent event);
    /// The module itself, so that event users can hold the sender by reference.
    kyReference* getBaseClassReference() override;
    /// The module itself: a module is shared, never copied.
    kyReference* clone() const override;

    /// Delivers the unload event and takes the module out of both
    /// dictionaries (which may destroy it). A module that is not registered
    /// only receives the event.
    void unLoad();

    kyString getClassName() const;
    kyString getModuleName() const;
    /// The library the instance came from (no reference taken); null for
    /// instances registered in-process.
    kyLibReference* getLibReference() const { return m_library.get(); }
    /// A mutex for the module class's own use; the registry never locks it.
    kyMutex& getModuleMutex() { return m_moduleMutex; }

    // --- Registry ---------------------------------------------------------

    /// The registered module of name (normalised), with its load event
    /// delivered when it had none; otherwise loads its library: prefix + name,
    /// with ".so" when the name has no ".", resolved against TOLVANE_PATH and
    /// tried with the "lib" prefix, then left to the loader's own search.
    /// Null on failure with one warning (unless silent):
    ///   "Couldn't load module %s (%s)" (name, the loader's text),
    ///   "Module '<name>' is not a TolvaneSDK kyModule",
    ///   "Module '<name>' has no Module class '<class>'",
    ///   "Module '<name>' has no instanced Module class '<class>'".
    /// A loaded instance is registered with reference count 2 and its
    /// library's instance pointer is set to null.
    static kyModule* getModule(kyString name, bool silent = false);
    /// Registers module under the normalised module name and the class name
    /// unless the module dictionary holds moduleName exactly as given; with
    /// deliverLoadEvent the load event goes out when the module had none.
    static void registerModuleInstance(kyModule* module, kyString moduleName, kyString className,
                                       bool deliverLoadEvent = true);
    /// Put in front of every library name getModule loads.
    static void setPrefix(const kyString& prefix);
    /// True when name is registered (exactly as given) or its library (name +
    /// ".so") can be loaded; a library so loaded is unloaded at once.
    static bool existModule(const kyString& name);
    /// Whether the module dictionary holds this exact key.
    static bool isModuleLoaded(const kyString& name);
    /// Whether the class dictionary holds this key.
    static bool isClassLoaded(const kyString& className);
    /// The module registered under className; does not take the module lock.
    static kyModule* getClass(const kyString& className);
    static kyArray<kyString> getLoadedModuleNames();
    /// Obtains every module of a list: the value of the key text (environment,
    /// user key, global key) or, when that is empty, the text itself (except
    /// "TOLVANE_MODULES", which then gives 0). Items are separated by ";"
    /// when the list has one, else by ","; spaces around items are dropped;
    /// an empty item ends the splitting and the rest is tried as one name.
    /// Returns the number of modules obtained; warns "Some modules failed to
    /// load in %s" (unless silent) when any failed.
    static unsigned int loadModules(const kyString& text, bool silent = false);
    /// Delivers the unload event to every module and empties the registry.
    /// A call made while one runs (from onEvent) returns at once.
    static void unLoadModules();

    // --- Invocation (names and texts as the registry holds them) --------------

    /// "class:method" split at the first ":"; the error value "Class method
    /// syntax error in %s!" when either part is empty.
    static kyDynamicType invokeClassMethod(const kyString& classMethod, KY_DYNAMIC_ARGUMENTS_DECL);
    /// The method of the module registered under className ("Class (%s) not
    /// found !" otherwise); className "*" calls every module of the class
    /// dictionary that knows the method and returns their results as an
    /// "array" value (empty when none knows it).
    static kyDynamicType invokeClassMethodSpec(const kyString& className, const kyString& method,
                                               KY_DYNAMIC_ARGUMENTS_DECL);
    static kyDynamicType invokeClassStringParamsMethod(const kyString& className, const kyString& method,
                                                       const kyString& arguments);
    /// getModule(moduleName), then the method without the module lock;
    /// "Module (%s) not found !" when the module cannot be obtained.
    static kyDynamicType invokeModuleMethod(const kyString& moduleName, const kyString& method,
                                            KY_DYNAMIC_ARGUMENTS_DECL);
    static kyDynamicType invokeModuleStringParamsMethod(const kyString& moduleName, const kyString& method,
                                                        const kyString& arguments);

    // --- Self-tests (messages under the sender "AUTOTEST") ------------------

    /// Runs the self-test of every registered module: "Test OK" when every
    /// run returned it, else "Test FAIL".
    static kyDynamicType invokeAutoTest();
    /// The self-test of the module name; "Module (%s) not found !" when it
    /// cannot be obtained.
    static kyDynamicType invokeModuleAutoTest(const kyString& moduleName);
    /// Calls every method whose name starts with "test" (void arguments) and
    /// reports each verdict. Returns "Test OK" when every tested method
    /// returned "Test OK", else "Test FAIL" (a failed method, one that ended
    /// the run with "Test FAIL", one that threw, or one with another result).
    static kyDynamicType invokeModuleAutoTest(kyModule* module);

    /// Starts a process from a command line split by the usual quoting rules
    /// of command lines (white space separates, double quotes group, a
    /// backslash escapes a double quote), without a shell. With wait, waits
    /// for its end and stores its exit code (when exitCode is given; a
    /// process ended by a signal gives 128 + the signal number). Without
    /// wait the process runs on and is reaped when it ends. noWindow has no
    /// effect here. False when the process could not be started.
    static bool exec(const kyString& commandLine, bool wait = false, bool noWindow = true,
                     unsigned int* exitCode = nullptr);

    // --- Packages -------------------------------------------------------------

    /// Unpacks the entries of this build's platform (getPackagePlatform) of
    /// the package read from adapter into the cache folder and loads the
    /// module from there (see kyModule.cpp's package notes); null on failure.
    static kyModule* loadModulePackage(kySerializeAdapter* adapter);
    /// Puts the file at fileURL (under its name without folders) into the
    /// package at packageURL under platform; with create the package starts
    /// empty. True when the package was written.
    static bool updateModulePackage(const kyString& packageURL, const kyString& moduleName, const kyString& platform,
                                    const kyString& fileURL, bool create);
    /// The platform tag this build unpacks ("linux64" on x86-64 Linux).
    static kyString getPackagePlatform();
    /// The folder packages unpack into: TOLVANE_CACHE_PATH, or when that is
    /// unset a per-user folder readable by its owner only.
    static kyString getPackageCachePath();

private:
    kyModule(const kyModule&) = delete;
    kyModule& operator=(const kyModule&) = delete;

    friend struct kyModuleRegistryAccess;

    kyString m_className;
    kyString m_moduleName;
    kyMutex m_moduleMutex;
    unsigned char m_loadEventDelivered;
    kyRefPointer<kyLibReference> m_library;
};

/// The same without the defaults, for definitions.
#define KY_DYNAMIC_ARGUMENTS_DEF                                                                          \
    const kyDynamicType &a0, const kyDynamicType &a1, const kyDynamicType &a2, const kyDynamicType &a3,  \
        const kyDynamicType &a4, const kyDynamicType &a5, const kyDynamicType &a6, const kyDynamicType &a7, \
        const kyDynamicType &a8, const kyDynamicType &a9

// --- The module library contract -------------------------------------------
//
// A module library exports two data symbols with plain (unmangled) names:
//   "kymoduleinstancename"      a kyString holding the module class name;
//   "kymoduleinstance_<class>"  a kyRefPointer<kyModule> holding the instance.
// KY_MODULE(Class) defines both for a class derived from kyModule that has a
// default constructor; the two halves exist apart for libraries that need
// them apart.
#define KY_MODULE_SYMBOL __attribute__((visibility("default")))
#define KY_MODULE_CLASS_NAME(Class) \
    extern "C" {                    \
    KY_MODULE_SYMBOL kyString kymoduleinstancename(#Class); \
    }
#define KY_MODULE_INSTANCE(Class)                                                                         \
    extern "C" {                                                                                          \
    KY_MODULE_SYMBOL kyRefPointer<kyModule> kymoduleinstance_##Class(static_cast<kyModule*>(new Class)); \
    }
#define KY_MODULE(Class)        \
    KY_MODULE_CLASS_NAME(Class) \
    KY_MODULE_INSTANCE(Class)

#endif
