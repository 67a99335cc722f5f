// Calls into registered modules by class, class:method and module name, the
// modules' self-test runs, and starting processes.

#include "kyModule.h"

#include "implementation/kyCommandLine.h"
#include "implementation/kyModuleRegistry.h"
#include "platform/kyPlatformProcess.h"
#include "platform/kyPlatformThreadControl.h"

#include "kyBodyGuard.h"
#include "kyDynamicArray.h"
#include "kyDynamicTypeArray.h"
#include "kyError.h"
#include "kyMessage.h"
#include "kyProgress.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace {

// Carries calls from a class or module name to a method of a registered module, runs the modules'
// self-tests and starts processes. invokeModuleMethod first tries a one-entry cache: the thread
// marks the entry in its own slot, checks that it is still cached and calls without the module
// lock. On a miss it finds or loads the module under the lock and calls through a reference. A
// replaced entry that some thread still marks is kept on a retired list, with a reference on its
// module, until the last mark is gone. The class calls and self-tests run under the recursive
// module lock.
const kyString& moduleAutoTestSender()
{
    // Allocated once and not deleted, so the text stays usable while static objects are destroyed
    // at exit.
    static const kyString* s_sender = new kyString("AUTOTEST");
    return *s_sender;
}

kyDynamicTypeError moduleNotFound(const kyString& name)
{
    return kyDynamicTypeError(kyString::formatString("Module (%s) not found !", name));
}

kyDynamicTypeError moduleClassNotFound(const kyString& name)
{
    return kyDynamicTypeError(kyString::formatString("Class (%s) not found !", name));
}

} // namespace

// --- The cache of the module found last ---------------------------------------

/// One thread's mark: the entry the thread is calling through, null when
/// none. Slots are never freed; a slot whose thread ended is taken by the
/// next new thread.
struct kyModuleCacheSlot
{
    // Written by the owning thread and read by threads that retire entries: an entry whose address
    // stands here must not be deleted.
    std::atomic<const kyModuleInvokeCache::Entry*> marked{nullptr};
    // Starts as true, so a new slot cannot be claimed by another thread as soon as it appears in
    // the list.
    std::atomic<bool> taken{true};
    // Since slots are not freed, the list can be walked without a lock.
    kyModuleCacheSlot* next = nullptr;
};

namespace {

struct ModuleCacheThreadState
{
    // Null until the thread's first cached call attaches one, and null again after the clean-up.
    kyModuleCacheSlot* slot;
    /// Set once the thread's clean-up ran: its calls then go the locked way.
    bool reaped;
    // Whether the reaper was already constructed for this thread.
    bool armed;
};

// Holds plain data with constant initial values and no destructor, so access needs no construction
// check; the initial-exec model also spares the call that looks up thread storage. The destructor
// lives in a separate object for this reason.
__attribute__((tls_model("initial-exec"))) thread_local ModuleCacheThreadState t_moduleCacheThread = {nullptr, false,
                                                                                                   false};

/// Gives the thread's slot back when the thread ends.
struct ModuleCacheThreadReaper
{
    // Does nothing by itself, but using the thread_local object makes the thread construct it, and
    // only a constructed object has its destructor run at thread end.
    void arm() {}
    ~ModuleCacheThreadReaper()
    {
        if (t_moduleCacheThread.slot)
            t_moduleCacheThread.slot->taken.store(false, std::memory_order_release);
        t_moduleCacheThread.slot = nullptr;
        // Destructors of other thread_local objects may still call modules after this one. The
        // flag stops them from attaching a new slot that nobody would give back.
        t_moduleCacheThread.reaped = true;
    }
};

thread_local ModuleCacheThreadReaper t_moduleCacheReaper;

} // namespace

kyModuleInvokeCache::kyModuleInvokeCache() = default;

kyModuleInvokeCache::~kyModuleInvokeCache()
{
    // The cached entry holds no reference on its module, so there is none to release.
    delete m_entry.load(std::memory_order_relaxed);
}

kyModuleCacheSlot* kyModuleInvokeCache::attachSlot()
{
    ModuleCacheThreadState& t = t_moduleCacheThread;
    if (t.reaped)
        return nullptr;
    kyModuleCacheSlot* slot = kyTakeThreadSlot(m_slots);
    t.slot = slot;
    if (!t.armed) {
        t.armed = true;
        t_moduleCacheReaper.arm();
    }
    return slot;
}

// Null means the caller must take the locked way. On success the caller owns the mark and has to
// pass it to leave once the call has ended.
const kyModuleInvokeCache::Entry* kyModuleInvokeCache::enter(const kyString& name, kyModuleCacheSlot*& mark)
{
    kyModuleCacheSlot* slot = t_moduleCacheThread.slot;
    if (!slot && !(slot = attachSlot()))
        return nullptr;
    // A call inside a call on this thread: the outer one holds the mark.
    if (slot->marked.load(std::memory_order_relaxed))
        return nullptr;
    const Entry* entry = m_entry.load(std::memory_order_acquire);
    if (!entry)
        return nullptr;
    // The mark must be visible before the entry is read again. The fence pairs with the one in
    // retire: either the retiring thread sees this mark, or the second load here sees that the
    // entry was replaced. Until that check passes the entry may already be deleted, so only its
    // address is used.
    slot->marked.store(entry, std::memory_order_relaxed);
    m_fences.frequent();
    // Still the cached entry after the mark: a registry that forgets it from
    // here on sees the mark. Its fields are read only then.
    if (m_entry.load(std::memory_order_acquire) == entry && entry->name == name) {
        mark = slot;
        return entry;
    }
    // Goes through leave instead of just clearing the mark, because a retiring thread may have
    // seen it in the meantime and put the entry on the retired list.
    leave(slot);
    return nullptr;
}

// Answers for the calling thread only; marks of other threads do not count.
bool kyModuleInvokeCache::marking() const
{
    const kyModuleCacheSlot* slot = t_moduleCacheThread.slot;
    return slot && slot->marked.load(std::memory_order_relaxed);
}

void kyModuleInvokeCache::leave(kyModuleCacheSlot* slot)
{
    // The release order makes everything the call did visible to a thread that sees the mark gone.
    // After the fence, either this thread sees the raised count or the retiring thread sees the
    // cleared mark, so one of them reclaims the entry. That may destroy the module on this thread.
    slot->marked.store(nullptr, std::memory_order_release);
    m_fences.frequent();
    if (m_retiredCount.load(std::memory_order_relaxed) != 0)
        reclaim();
}

void kyModuleInvokeCache::remember(kyModule* module, const kyString& name)
{
    // Reads the entry without a mark, which relies on the caller holding the module lock so that
    // no other thread retires it meanwhile. Module and name must both match: the same module under
    // another spelling replaces the entry.
    const Entry* current = m_entry.load(std::memory_order_relaxed);
    if (current && current->module == module && current->name == name)
        return;
    retire(m_entry.exchange(new Entry{module, name}, std::memory_order_acq_rel));
}

// Must run while the module is still registered, since retire may have to take a reference on it.
void kyModuleInvokeCache::forget()
{
    if (m_entry.load(std::memory_order_relaxed))
        retire(m_entry.exchange(nullptr, std::memory_order_acq_rel));
}

bool kyModuleInvokeCache::marked(const Entry* entry) const
{
    for (kyModuleCacheSlot* slot = m_slots.load(std::memory_order_acquire); slot; slot = slot->next)
        if (slot->marked.load(std::memory_order_acquire) == entry)
            return true;
    return false;
}

void kyModuleInvokeCache::retire(const Entry* entry)
{
    if (!entry)
        return;
    // Every thread now sees the entry is no longer cached: a mark set after
    // this point fails its check, so the marks seen below are all there is.
    m_fences.rare();
    // No thread uses the entry and no reference was taken for it, so the entry alone is deleted.
    if (!marked(entry)) {
        delete entry;
        return;
    }
    // A call runs (or is about to) through the entry: its module is still
    // registered, and keeps a reference until the last mark goes.
    entry->module->ref();
    {
        // The reference is taken before the entry enters the list, because another thread's
        // reclaim may find it there and release that reference at once.
        const std::lock_guard<std::mutex> hold(m_retiredLock);
        m_retired.push_back(entry);
        m_retiredCount.fetch_add(1, std::memory_order_relaxed);
    }
    // A thread that left before it could see the count is seen here.
    m_fences.rare();
    reclaim();
}

void kyModuleInvokeCache::reclaim()
{
    std::vector<const Entry*> released;
    {
        const std::lock_guard<std::mutex> hold(m_retiredLock);
        // A freed place is filled with the last element and i stays put, so the moved element is
        // checked next. With A, B, C and only A unmarked, C moves to index 0 and is tested before
        // B.
        for (std::size_t i = 0; i < m_retired.size();) {
            if (marked(m_retired[i])) {
                ++i;
                continue;
            }
            released.push_back(m_retired[i]);
            m_retired[i] = m_retired.back();
            m_retired.pop_back();
        }
        // Stored under the lock so that it agrees with the list; leave reads it without the lock
        // to skip this work when nothing is retired.
        m_retiredCount.store(static_cast<unsigned int>(m_retired.size()), std::memory_order_relaxed);
    }
    // Outside the lock: the last reference destroys the module.
    for (const Entry* entry : released) {
        // Read out first, since the entry is deleted before the module is released.
        kyModule* module = entry->module;
        delete entry;
        module->unref();
    }
}

// --- Invocation ------------------------------------------------------------------

kyDynamicType kyModule::invokeClassMethod(const kyString& classMethod, KY_DYNAMIC_ARGUMENTS_DEF)
{
    const std::string text(classMethod.getString());
    const std::size_t colon = text.find(':');
    // Both parts must be non-empty: ":run" and "Foo:" are errors. Only the first colon splits, so
    // "Foo:a:b" calls method "a:b" of class "Foo".
    if (colon != std::string::npos && colon > 0 && colon + 1 < text.size()) {
        const kyString className(text.substr(0, colon).c_str());
        const kyString method(text.substr(colon + 1).c_str());
        return invokeClassMethodSpec(className, method, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    }
    return kyDynamicTypeError(kyString::formatString("Class method syntax error in %s!", classMethod));
}

kyDynamicType kyModule::invokeClassMethodSpec(const kyString& className, const kyString& method,
                                              KY_DYNAMIC_ARGUMENTS_DEF)
{
    kyModuleRegistry& r = kyModuleRegistryGet();
    kyBodyGuard guard(r.lock);
    if (className == kyString("*")) {
        // Held for the walk: a method may change the registry.
        std::vector<kyRefPointer<kyModule>> modules;
        kyDictIterator<kyString, kyModule> walk(r.classes);
        while (auto* entry = walk.next())
            modules.emplace_back(entry->getItem());
        kyDynamicArray<kyDynamicType> results(10);
        for (kyRefPointer<kyModule>& module : modules) {
            // Looked up for each module, because an id found in one module says nothing about
            // another.
            const unsigned long long id = module->getMethodIID(method);
            if (id == KY_NO_METHOD_IID)
                continue;
            // Writing at the current size appends, so modules without the method leave no gap: if
            // the second of three lacks it, the results stand at 0 and 1.
            results[results.getSize()] = module->invokeMethod(id, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
        }
        return kyDynamicTypeArray(results);
    }
    kyModule* module = r.classes.find(className);
    if (!module)
        return moduleClassNotFound(className);
    // The method may unload its own module; this reference keeps the object alive until the call
    // returns.
    kyRefPointer<kyModule> hold(module);
    return module->invokeMethod(method, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

kyDynamicType kyModule::invokeClassStringParamsMethod(const kyString& className, const kyString& method,
                                                      const kyString& arguments)
{
    kyModuleRegistry& r = kyModuleRegistryGet();
    kyBodyGuard guard(r.lock);
    kyModule* module = r.classes.find(className);
    if (!module)
        return moduleClassNotFound(className);
    // Keeps the module alive should the method take it out of the registry.
    kyRefPointer<kyModule> hold(module);
    return module->invokeStringParamsMethod(method, arguments);
}

kyDynamicType kyModule::invokeModuleMethod(const kyString& moduleName, const kyString& method,
                                           KY_DYNAMIC_ARGUMENTS_DEF)
{
    kyModuleRegistry& r = kyModuleRegistryGet();
    kyModuleCacheSlot* mark = nullptr;
    // No reference is taken on this path; the mark stands in for it. Leave clears the mark on a
    // normal return and on an exception alike, after the result has been formed.
    if (const kyModuleInvokeCache::Entry* cached = r.lastInvoked.enter(moduleName, mark)) {
        // The module found last, marked for this thread for the length of
        // the call (see kyModuleInvokeCache), called without the module lock.
        struct Leave
        {
            kyModuleInvokeCache& cache;
            kyModuleCacheSlot* mark;
            ~Leave() { cache.leave(mark); }
        } leave{r.lastInvoked, mark};
        return cached->module->invokeMethod(method, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    }
    // Declared outside the locked block so that the reference taken under the lock outlasts it and
    // protects the unlocked call below.
    kyRefPointer<kyModule> module;
    {
        kyBodyGuard guard(r.lock);
        if (kyModule* found = kyModuleFindRegistered(moduleName)) {
            module = found;
            // Not from a call inside a cached call on this thread: the
            // outer call marks the entry a new one would replace.
            if (!r.lastInvoked.marking())
                r.rememberLastInvoked(found, moduleName);
        } else {
            // A module loaded here is not put in the cache; the next call finds it registered and
            // remembers it.
            module = getModule(moduleName, false);
        }
    }
    if (!module.valid())
        return moduleNotFound(moduleName);
    // Called without the module lock.
    return module->invokeMethod(method, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

kyDynamicType kyModule::invokeModuleStringParamsMethod(const kyString& moduleName, const kyString& method,
                                                       const kyString& arguments)
{
    // getModule locks again, which the recursive lock allows. Holding it here leaves no gap
    // between finding the module and taking the reference.
    kyBodyGuard guard(kyModuleRegistryGet().lock);
    kyRefPointer<kyModule> module(getModule(moduleName, false));
    if (!module.valid())
        return moduleNotFound(moduleName);
    return module->invokeStringParamsMethod(method, arguments);
}

kyDynamicType kyModule::invokeAutoTest()
{
    kyModuleRegistry& r = kyModuleRegistryGet();
    kyBodyGuard guard(r.lock);
    // A test may register or unload modules, so the run works on its own references and not on the
    // live dictionary.
    std::vector<kyRefPointer<kyModule>> modules;
    {
        kyDictIterator<kyString, kyModule> walk(r.modules);
        while (auto* entry = walk.next())
            modules.emplace_back(entry->getItem());
    }
    // Starts as passed and can only turn to failed. Every module is still run after a failure, and
    // an empty registry gives "Test OK".
    kyDynamicType result = kyDynamicTypeTestOK();
    for (kyRefPointer<kyModule>& module : modules)
        if (invokeModuleAutoTest(module.get()) != kyDynamicTypeTestOK())
            result = kyDynamicTypeTestFAIL();
    return result;
}

kyDynamicType kyModule::invokeModuleAutoTest(const kyString& moduleName)
{
    kyBodyGuard guard(kyModuleRegistryGet().lock);
    kyRefPointer<kyModule> module(getModule(moduleName, false));
    if (!module.valid())
        return moduleNotFound(moduleName);
    return invokeModuleAutoTest(module.get());
}

kyDynamicType kyModule::invokeModuleAutoTest(kyModule* module)
{
    if (!module)
        return moduleNotFound(kyString());
    const kyString& sender = moduleAutoTestSender();
    const kyString moduleName = module->getModuleName();
    kyMessage::message(sender, KY_MESSAGE_NOTICE, "------------------ AUTOTEST of %s -------------------",
                       moduleName);
    kyArray<kyDynamicMethodID> methods = module->queryAllMethodIID();
    const unsigned int count = methods.getSize();
    kyMessage::message(sender, KY_MESSAGE_DEBUG, "  Module has %d registered methods", count);
    const kyString progressText = kyString::formatString("AUTOTEST of Module %s", moduleName);
    bool passed = true;
    for (unsigned int i = 0; i < count; ++i) {
        const kyDynamicMethodID& method = methods[i];
        // The division is done in floating point and then cut: method 3 of 8 gives 37.5, shown as
        // 37. The value stays below 100 because i is less than count.
        kyProgress::progress(static_cast<unsigned char>(i * 100.0 / count), progressText.getString());
        kyMessage::message(sender, KY_MESSAGE_DEBUG, "  -----------------------------------------------------------");
        kyMessage::message(sender, KY_MESSAGE_DEBUG, "  Method Name    : %s", method.m_methodName);
        kyMessage::message(sender, KY_MESSAGE_DEBUG, "  Method ID      : %d", method.m_methodIID);
        kyMessage::message(sender, KY_MESSAGE_DEBUG, "  Method RAW     : 0x%x",
                           static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(method.m_directMethod)));
        const kyString* t = method.m_argumentTypes;
        kyMessage::message(sender, KY_MESSAGE_DEBUG, "  Method Arg Chk : %s,%s,%s,%s,%s,%s,%s,%s,%s,%s", t[0], t[1],
                           t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9]);
        // The details above are reported for every method, but only names starting with "test" go
        // on; "test" alone qualifies.
        if (method.m_methodName.left(4) != kyString("test") || method.m_methodName.length() < 4)
            continue;
        const kyDynamicType& v = kyDynamicTypeVoidValue();
        try {
            // Called by id with ten void values, so a test method has to work without real
            // arguments.
            const kyDynamicType result = module->invokeMethod(method.m_methodIID, v, v, v, v, v, v, v, v, v, v);
            if (result == kyDynamicTypeTestOK()) {
                kyMessage::message(sender, KY_MESSAGE_NOTICE, "  Method '%s' TESTED OK !", method.m_methodName);
            } else if (result == kyDynamicTypeTestFAIL()) {
                // This verdict ends the run and leaves the remaining methods untested, whereas an
                // error value, another result or an exception only marks the run as failed and
                // goes on.
                kyMessage::message(sender, KY_MESSAGE_NOTICE, "  Method '%s' FAILED with EXIT !", method.m_methodName);
                passed = false;
                break;
            } else if (result.is(kyDynTagError)) {
                kyMessage::message(sender, KY_MESSAGE_WARNING, "  Method '%s' FAILED - %s", method.m_methodName,
                                   kyDynamicTypeError(result).getError());
                passed = false;
            } else {
                kyMessage::message(sender, KY_MESSAGE_WARNING, "  Method '%s' FAILED - UNDEFINED RESULT",
                                   method.m_methodName);
                passed = false;
            }
        } catch (const kyBaseError& error) {
            kyMessage::message(sender, KY_MESSAGE_WARNING, "  KY EXCEPTION in Method '%s' - %s", method.m_methodName,
                               error.getErrorString());
            passed = false;
        } catch (...) {
            // Comes before the report: with glibc, cancelling a thread unwinds it as an exception
            // that catch (...) also catches, and that must not be swallowed as a failed test.
            kyPlatformRethrowCancellation();
            kyMessage::message(sender, KY_MESSAGE_WARNING, "  FATAL EXCEPTION in Method '%s'", method.m_methodName);
            passed = false;
        }
    }
    // A module without test methods passes, since nothing has cleared the flag.
    return passed ? kyDynamicTypeTestOK() : kyDynamicTypeTestFAIL();
}

bool kyModule::exec(const kyString& commandLine, bool wait, bool /*noWindow*/, unsigned int* exitCode)
{
    // The text is split here and not by a shell, so pipes, wildcards and variables in it get no
    // special treatment.
    const std::vector<std::string> arguments = kySplitCommandLine(commandLine.getString());
    return kyPlatformStartProcess(arguments, wait, exitCode);
}
