/*
 * Runs the background threads that load and unload paged scene content. Requests enter through
 * queueLoader, wait in buckets ordered by key and leave through takeWork on the manager's thread,
 * where serve loads, unloads or drops them. process does this under the edit hold of the node
 * lock; load gives the hold up while content is read and prepared, then takes it again to attach
 * the result. The managers share one process-wide record: the active count, the binding position,
 * the unload counter, the render contexts and the mutex for exclusive loads.
 */
#include "kyDynamicLoaderManager.h"

#include "kyAttach.h"
#include "kyBodyGuard.h"
#include "kyContext.h"
#include "kyDbManager.h"
#include "kyDynamicLoader.h"
#include "kyError.h"
#include "kyGraphicsEngine.h"
#include "kyMessage.h"
#include "kyNodeLock.h"
#include "kyNodeOptimizer.h"
#include "kyPerformanceSection.h"
#include "kyRefList.h"
#include "kyState.h"
#include "kyTexture.h"
#include "kyThreadNodeDeallocator.h"
#include "kyTime.h"
#include "kyTimer.h"
#include "kyTransform.h"
#include "implementation/kyDynamicLoaderShared.h"
#include "platform/kyPlatformThreadExit.h"
#include "platform/kyPlatformThreadName.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

// The buckets sit in an ascending map, so this key puts unloads ahead of loads with ordinary
// priorities. takeWork also compares against it to keep the unload bucket in place.
const double kyDynamicLoaderManager::UNLOAD_KEY = -std::numeric_limits<double>::max();

namespace {

/// Entries of the access-timeout list checked per pass.
constexpr unsigned int kyLoaderTimeoutChecks = 1000;
/// Emptied buckets a manager keeps for reuse.
constexpr std::size_t kyLoaderRecycledBuckets = 100;
/// The longest an idle thread sleeps before its next timeout pass.
constexpr unsigned int kyLoaderIdleWaitMs = 100;

const kyMessageLevel kyLoaderThreadLevel = static_cast<kyMessageLevel>(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);

} // namespace

/// The process-wide part of the loader threads. Made when the library is
/// loaded; the managers are stopped and destroyed when it is unloaded.
struct kyDynamicLoaderManagers
{
    kyDynamicLoaderManagers()
    {
        for (unsigned int i = 0; i < kyDynamicLoaderManager::MAX_MANAGERS; ++i)
            m_managers[i] = new kyDynamicLoaderManager();
    }
    // Deleting a manager stops its thread first. This body runs before the members below are
    // destroyed, so a thread finishing its last request can still lock the mutexes here.
    ~kyDynamicLoaderManagers()
    {
        for (unsigned int i = 0; i < kyDynamicLoaderManager::MAX_MANAGERS; ++i)
            delete m_managers[i];
    }
    kyDynamicLoaderManagers(const kyDynamicLoaderManagers&) = delete;
    kyDynamicLoaderManagers& operator=(const kyDynamicLoaderManagers&) = delete;

    // A function-local static is built on first use, and C++ makes that initialization
    // thread-safe, so callers in other static initializers do not depend on the order of
    // initialization.
    static kyDynamicLoaderManagers& get()
    {
        static kyDynamicLoaderManagers s_managers;
        return s_managers;
    }

    kyDynamicLoaderManager* m_managers[kyDynamicLoaderManager::MAX_MANAGERS] = {};
    // Between 0 and MAX_MANAGERS. Atomic because it is read without a lock.
    std::atomic<unsigned char> m_active{1};
    kyMutex m_roundRobinMutex;
    // The position of the next binding, guarded by m_roundRobinMutex. It may exceed a count that
    // has been lowered since, so bindNext reduces it again before use.
    unsigned char m_next = 0;
    kyMutex m_preventMutex;
    // Counts nested preventUnload calls, guarded by m_preventMutex; unloading is allowed at 0.
    unsigned int m_prevent = 0;
    kyMutex m_contextMutex;
    kyRefList<kyContext> m_contexts;
    kyMutex m_exclusiveMutex;
};

namespace {
/// The ten managers exist from the library's load on.
const bool s_kyDynamicLoaderManagersMade = (kyDynamicLoaderManagers::get(), true);

/// Stops manager, waiting: a thread about to sleep holds the manager's lock
/// from its last look at the stop request until it waits, so the fire after
/// taking that lock once reaches it.
void kyLoaderStopThread(kyDynamicLoaderManager* manager, kyEvent& wakeUp)
{
    if (!manager || !manager->isValidMemory())
        return;
    // The request must be out before the lock is taken and given back, or the thread could check
    // for it, miss it and go to sleep. Without the fire an idle thread would notice only when its
    // timed wait runs out.
    manager->stop(false);
    wakeUp.waitLock();
    wakeUp.unLock();
    wakeUp.fire();
    manager->stop(true);
}

/// The count a binding divides by: an active count of 0 acts as 1.
unsigned char kyLoaderBindCount()
{
    // Read once into a local: with two reads the count could become 0 between the test and the
    // return, and bindNext would then divide by 0.
    const unsigned char active = kyDynamicLoaderManagers::get().m_active;
    return active == 0 ? 1 : active;
}

} // namespace

// The cursor is initialized from the access list, so m_accessList has to stay declared before
// m_cursor in the class.
kyDynamicLoaderManager::kyDynamicLoaderManager() : m_cursor(m_accessList.end())
{
    setThreadPriority(KY_THREAD_PRIORITY_BELOW_NORMAL);
}

kyDynamicLoaderManager::~kyDynamicLoaderManager()
{
    // The thread must have left before the lists go. Its own exit reopens them to loaders, so the
    // final clearing has to come last to keep them closed.
    kyLoaderStopThread(this, m_wakeUp);
    // Loaders that die with the lists must not come back to them.
    clearLists(true);
}

// --- Static control -------------------------------------------------------------

void kyDynamicLoaderManager::startManager(unsigned char index, bool all)
{
    kyDbManager::setKeepRetryLoading(true);
    kyDynamicLoaderManagers& managers = kyDynamicLoaderManagers::get();
    // With all set, index is ignored. A single index may also name a manager beyond the active
    // count, since getManager checks against MAX_MANAGERS.
    if (all) {
        for (unsigned char i = 0; i < managers.m_active; ++i)
            managers.m_managers[i]->run(false);
    } else if (kyDynamicLoaderManager* manager = getManager(index)) {
        manager->run(false);
    }
}

void kyDynamicLoaderManager::stopManager(unsigned char index, bool all)
{
    // The switch is process-wide, so stopping one manager clears it for the others too. The caller
    // must not hold the node lock: the thread takes its edit hold again before it looks at the
    // stop request, and this call waits for the thread.
    kyDbManager::setKeepRetryLoading(false);
    kyDynamicLoaderManagers& managers = kyDynamicLoaderManagers::get();
    if (all) {
        for (unsigned char i = 0; i < managers.m_active; ++i)
            kyLoaderStopThread(managers.m_managers[i], managers.m_managers[i]->m_wakeUp);
    } else if (kyDynamicLoaderManager* manager = getManager(index)) {
        kyLoaderStopThread(manager, manager->m_wakeUp);
    }
}

bool kyDynamicLoaderManager::isManagerRunning(unsigned char index)
{
    kyDynamicLoaderManager* manager = getManager(index);
    return manager && manager->isRunning(false);
}

kyDynamicLoaderManager* kyDynamicLoaderManager::getManager(unsigned char index)
{
    return index < MAX_MANAGERS ? kyDynamicLoaderManagers::get().m_managers[index] : nullptr;
}

void kyDynamicLoaderManager::setNumberOfActiveLoaders(unsigned char count)
{
    // A count of 200 is stored as 10. A count of 0 is stored as it is: startManager with all then
    // starts nothing, while new bindings still go to manager 0.
    kyDynamicLoaderManagers::get().m_active = std::min<unsigned char>(count, MAX_MANAGERS);
}

unsigned char kyDynamicLoaderManager::getNumberOfActiveLoaders()
{
    return kyDynamicLoaderManagers::get().m_active;
}

void kyDynamicLoaderManager::singleStepLoading()
{
    kyDynamicLoaderManagers& managers = kyDynamicLoaderManagers::get();
    for (unsigned char i = 0; i < managers.m_active; ++i) {
        kyDynamicLoaderManager* manager = managers.m_managers[i];
        // The thread is stopped first because m_singleStep is a plain bool that a running thread
        // reads and clears. A thread that was running empties its queues as it leaves, so its step
        // serves a request queued afterwards.
        kyLoaderStopThread(manager, manager->m_wakeUp);
        manager->m_singleStep = true;
        manager->run(false);
    }
}

bool kyDynamicLoaderManager::allIdle()
{
    // Looks at all ten managers, not just the active ones. A manager serving its last entry still
    // counts as busy, because its flag is set back only once takeWork returns nothing.
    for (const kyDynamicLoaderManager* manager : kyDynamicLoaderManagers::get().m_managers)
        if (manager && !manager->m_idle)
            return false;
    return true;
}

kyDynamicLoaderManager* kyDynamicLoaderManager::bindNext()
{
    kyDynamicLoaderManagers& managers = kyDynamicLoaderManagers::get();
    kyBodyGuard guard(managers.m_roundRobinMutex);
    const unsigned char count = kyLoaderBindCount();
    // With three active managers and m_next at 2, this picks manager 2 and stores 0. If the count
    // has meanwhile dropped to 2, the modulo turns the stored 2 into manager 0 and 1 is stored.
    const unsigned char index = static_cast<unsigned char>(managers.m_next % count);
    managers.m_next = static_cast<unsigned char>((index + 1) % count);
    return managers.m_managers[index];
}

void kyDynamicLoaderManager::shutDown()
{
    // The threads are stopped before the contexts are cleared, so the stopped ones no longer queue
    // textures or programs on them.
    stopManager(0, true);
    clearRenderContexts();
}

// --- Unloading ---------------------------------------------------------------------

void kyDynamicLoaderManager::preventUnload()
{
    kyDynamicLoaderManagers& managers = kyDynamicLoaderManagers::get();
    kyBodyGuard guard(managers.m_preventMutex);
    ++managers.m_prevent;
}

void kyDynamicLoaderManager::allowUnload()
{
    kyDynamicLoaderManagers& managers = kyDynamicLoaderManagers::get();
    kyBodyGuard guard(managers.m_preventMutex);
    // An unmatched call is ignored. Decrementing 0 would wrap the unsigned counter to a huge value
    // and block unloading.
    if (managers.m_prevent > 0)
        --managers.m_prevent;
}

bool kyDynamicLoaderManager::isUnloadAllowed()
{
    kyDynamicLoaderManagers& managers = kyDynamicLoaderManagers::get();
    kyBodyGuard guard(managers.m_preventMutex);
    return managers.m_prevent == 0;
}

// --- Pre-caching ---------------------------------------------------------------------

void kyDynamicLoaderManager::addRenderContext(kyContext* context)
{
    if (!context)
        return;
    kyDynamicLoaderManagers& managers = kyDynamicLoaderManagers::get();
    kyBodyGuard guard(managers.m_contextMutex);
    // A context listed twice would get each texture and state queued twice.
    if (!managers.m_contexts.contains(context))
        managers.m_contexts.append(context);
}

void kyDynamicLoaderManager::removeRenderContext(kyContext* context)
{
    kyDynamicLoaderManagers& managers = kyDynamicLoaderManagers::get();
    kyBodyGuard guard(managers.m_contextMutex);
    managers.m_contexts.remove(context);
}

void kyDynamicLoaderManager::clearRenderContexts()
{
    kyDynamicLoaderManagers& managers = kyDynamicLoaderManagers::get();
    kyBodyGuard guard(managers.m_contextMutex);
    managers.m_contexts.clear();
}

unsigned int kyDynamicLoaderManager::getNumberOfRenderContexts()
{
    kyDynamicLoaderManagers& managers = kyDynamicLoaderManagers::get();
    kyBodyGuard guard(managers.m_contextMutex);
    return managers.m_contexts.getSize();
}

void kyDynamicLoaderManager::preCacheTexture(kyTexture* texture)
{
    kyDynamicLoaderManagers& managers = kyDynamicLoaderManagers::get();
    // The lock is kept for the whole walk, so no context can be added or removed while the links
    // are followed.
    kyBodyGuard guard(managers.m_contextMutex);
    for (kyListNode<kyContext>* link = managers.m_contexts.getFirstNode(); link; link = link->m_next)
        link->m_item->getTexturePreCache().addTexture(texture);
}

void kyDynamicLoaderManager::preCacheProgram(kyState* state)
{
    kyDynamicLoaderManagers& managers = kyDynamicLoaderManagers::get();
    kyBodyGuard guard(managers.m_contextMutex);
    for (kyListNode<kyContext>* link = managers.m_contexts.getFirstNode(); link; link = link->m_next)
        link->m_item->getGFXProgramPreCache().addState(state);
}

// Walks the tree depth first. A group's children are handled before its own state is tested, so a
// group without a state still has its children pre-cached. load calls this without the edit hold,
// while the content is not yet attached.
void kyDynamicLoaderManager::preCacheNode(kyNode* node)
{
    if (!node)
        return;
    if (node->isGroupNode()) {
        kyGroup* group = static_cast<kyGroup*>(node);
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            preCacheNode(group->getNode(i));
    }
    kyState* state = node->getState();
    if (!state)
        return;
    for (unsigned int unit = 0; unit < state->getNumberOfTextures(); ++unit) {
        kyTexture* texture = state->getTexture(unit);
        // A state that already has its ID skips its textures, but its program can still be queued
        // after the loop.
        if (!texture || state->hasStateID())
            continue;
        texture->checkUpdateContextTexture(0);
        kyImage* image = texture->getImage();
        if (!image)
            continue;
        // Mipmaps are built here, on the calling thread, if the texture wants them, has none, and
        // either the graphics engine cannot generate them or the image has sub-images. This has to
        // precede the queuing below.
        if (texture->useMipMaps() && texture->getMipMaps().isEmpty() &&
            (!kyGraphicsEngine::has_auto_mipmap() || image->hasSubImage()))
            texture->createMipMaps(false, false);
        for (unsigned int consumer = 1; consumer <= 3; ++consumer)
            image->resetFeatureMask(0xFFFFFFFFu, consumer);
        preCacheTexture(texture);
    }
    if (state->getMode(0x800) == 0)
        preCacheProgram(state);
}

// --- Queues ---------------------------------------------------------------------------

bool kyDynamicLoaderManager::addRenderTimeoutHandler(kyDynamicLoader* loader)
{
    if (!loader)
        return false;
    kyBodyGuard guard(m_wakeUp);
    // m_accessListed mirrors membership in the list and changes under the manager's lock, which
    // saves a search for duplicates.
    if (loader->m_accessListed || m_clearing)
        return false;
    m_accessList.emplace_back(loader);
    loader->m_accessListed = true;
    m_cursor = m_accessList.end();
    return true;
}

unsigned int kyDynamicLoaderManager::getAccessListSize()
{
    kyBodyGuard guard(m_wakeUp);
    return static_cast<unsigned int>(m_accessList.size());
}

unsigned int kyDynamicLoaderManager::getQueuedRequests()
{
    kyBodyGuard guard(m_wakeUp);
    std::size_t count = 0;
    // Emptied buckets still in the map add 0. The entry being served is not counted, as takeWork
    // has already removed it.
    for (const auto& bucket : m_buckets)
        count += bucket.second.size();
    return static_cast<unsigned int>(count);
}

void kyDynamicLoaderManager::queueLoader(kyDynamicLoader* loader, double key)
{
    // A NaN priority would break the order of the buckets: it queues last.
    if (std::isnan(key))
        key = std::numeric_limits<double>::max();
    {
        kyBodyGuard guard(m_wakeUp);
        // While the lists are being cleared the request is dropped, and the caller is not told.
        if (m_clearing)
            return;
        BucketMap::iterator bucket = m_buckets.find(key);
        if (bucket == m_buckets.end()) {
            // Changing the key of an extracted map node avoids allocating a new one. Recycled
            // buckets are empty, because takeWork puts only empty ones aside, and the key was just
            // found missing, so the insertion succeeds.
            if (!m_recycled.empty()) {
                BucketMap::node_type reused = std::move(m_recycled.back());
                m_recycled.pop_back();
                reused.key() = key;
                bucket = m_buckets.insert(std::move(reused)).position;
            } else {
                bucket = m_buckets.emplace(key, Bucket()).first;
            }
        }
        bucket->second.emplace_back(loader);
        m_idle = false;
    }
    m_wakeUp.fire();
}

// A loader can be queued more than once and under several keys, so every bucket is searched. Each
// entry taken out also lowers the shared pending count.
void kyDynamicLoaderManager::removeLoader(kyDynamicLoader* loader)
{
    // Released outside the lock: the last reference may go with them.
    std::vector<Hold> released;
    m_wakeUp.waitLock();
    // clearLists has already moved the entries out and releases them without this lock, so a
    // loader dying there can get this far and return.
    if (m_clearing) {
        m_wakeUp.unLock();
        return;
    }
    if (loader->m_accessListed) {
        for (AccessList::iterator it = m_accessList.begin(); it != m_accessList.end(); ++it) {
            if (it->get() != loader)
                continue;
            // The copy keeps a reference alive past the erase, so the loader cannot be destroyed
            // while the manager's lock is held.
            released.push_back(*it);
            m_accessList.erase(it);
            // The cursor may stand on the erased entry, whose iterator is now invalid, so the next
            // pass starts at the front.
            m_cursor = m_accessList.end();
            break;
        }
        loader->m_accessListed = false;
    }
    kyDynamicLoaderShared& shared = kyDynamicLoaderShared::get();
    for (BucketMap::iterator bucket = m_buckets.begin(); bucket != m_buckets.end();) {
        Bucket& entries = bucket->second;
        const std::size_t before = entries.size();
        for (Bucket::iterator it = entries.begin(); it != entries.end();) {
            if (it->get() == loader) {
                released.push_back(*it);
                it = entries.erase(it);
                shared.decrementPending();
            } else {
                ++it;
            }
        }
        // Only a bucket that this call emptied is erased. One that was empty before stays for
        // takeWork to recycle or, under the unload key, to keep.
        if (before > 0 && entries.empty())
            bucket = m_buckets.erase(bucket);
        else
            ++bucket;
    }
    m_wakeUp.unLock();
    released.clear();
}

// Resumes after the cursor and wraps at the end. With 2,500 entries and none expiring, successive
// passes check entries 1 to 1,000, 1,001 to 2,000, then 2,001 to 2,500 and 1 to 500. The loaders
// found are returned, so the caller can act on them after this lock is released.
void kyDynamicLoaderManager::collectTimedOut(std::vector<Hold>& expired)
{
    kyBodyGuard guard(m_wakeUp);
    const unsigned long long now = kyContext::getCurrentRenderCount();
    const std::size_t checks = std::min<std::size_t>(m_accessList.size(), kyLoaderTimeoutChecks);
    for (std::size_t i = 0; i < checks && !m_accessList.empty(); ++i) {
        AccessList::iterator next = m_cursor == m_accessList.end() ? m_accessList.begin() : std::next(m_cursor);
        if (next == m_accessList.end())
            next = m_accessList.begin();
        kyDynamicLoader* loader = next->get();
        const unsigned long long last = loader->m_lastAccessRenderCount;
        // A last access of 0 never expires. With a last access at render 100 and a timeout of 10,
        // the content stays through render 110 and expires at 111.
        if (last == 0 || last + loader->m_accessTimeout >= now) {
            m_cursor = next;
            continue;
        }
        expired.push_back(*next);
        loader->m_accessListed = false;
        // Steps back to the predecessor before the erase, so the next turn lands on the entry
        // behind the erased one. For the first entry that is end(), which stands before the front.
        m_cursor = next == m_accessList.begin() ? m_accessList.end() : std::prev(next);
        m_accessList.erase(next);
    }
}

// The caller holds the manager's lock. With an empty unload bucket, an empty bucket 0.5 and two
// loaders in bucket 2.0, this keeps the first, recycles the second and returns the front of the
// third. A bucket emptied by this pop stays until a later call passes it.
kyDynamicLoaderManager::Hold kyDynamicLoaderManager::takeWork()
{
    for (BucketMap::iterator bucket = m_buckets.begin(); bucket != m_buckets.end();) {
        if (!bucket->second.empty()) {
            Hold loader(std::move(bucket->second.front()));
            bucket->second.pop_front();
            return loader;
        }
        if (bucket->first == UNLOAD_KEY) {
            ++bucket;
            continue;
        }
        // The iterator moves on before its bucket leaves the map; afterwards it could no longer be
        // used to continue the walk.
        BucketMap::iterator empty = bucket++;
        if (m_recycled.size() < kyLoaderRecycledBuckets)
            m_recycled.push_back(m_buckets.extract(empty));
        else
            m_buckets.erase(empty);
    }
    return Hold();
}

kyDynamicLoaderManager::Hold::Hold(kyDynamicLoader* loader) : m_loader(loader)
{
    if (m_loader)
        m_loader->ref();
}

kyDynamicLoaderManager::Hold::Hold(const Hold& other) : Hold(other.m_loader) {}

kyDynamicLoaderManager::Hold& kyDynamicLoaderManager::Hold::operator=(const Hold& other)
{
    // The new reference is taken before the old one is dropped at the end of scope, so assigning a
    // Hold to itself cannot free the loader.
    Hold copy(other);
    std::swap(m_loader, copy.m_loader);
    return *this;
}

kyDynamicLoaderManager::Hold& kyDynamicLoaderManager::Hold::operator=(Hold&& other) noexcept
{
    Hold taken(std::move(other));
    std::swap(m_loader, taken.m_loader);
    return *this;
}

kyDynamicLoaderManager::Hold::~Hold()
{
    if (m_loader)
        m_loader->unref();
}

void kyDynamicLoaderManager::clearLists(bool final)
{
    BucketMap buckets;
    std::vector<BucketMap::node_type> recycled;
    AccessList accessList;
    {
        kyBodyGuard guard(m_wakeUp);
        m_clearing = true;
        buckets.swap(m_buckets);
        recycled.swap(m_recycled);
        accessList.swap(m_accessList);
        // After the swap the old cursor belongs to the local list, so it must be set to the end of
        // the member list.
        m_cursor = m_accessList.end();
        for (const Hold& loader : accessList)
            loader->m_accessListed = false;
        m_idle = true;
    }
    // Loaders that die here find the lists being cleared and leave them be.
    buckets.clear();
    recycled.clear();
    accessList.clear();
    // Returning here leaves m_clearing set, which turns later queueLoader, addRenderTimeoutHandler
    // and removeLoader calls into no-ops.
    if (final)
        return;
    kyBodyGuard guard(m_wakeUp);
    m_clearing = false;
}

// --- The thread ---------------------------------------------------------------------

void kyDynamicLoaderManager::process()
{
    kyPlatformGraphSetThreadName("kyDynamicLoader");
    kySetPerformanceThreadName("kyDynamicLoader", getThreadID());
    kyMessage::message(kyLoaderThreadLevel, "Dynamic Loading Thread %x is activated",
                       static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(this)));
    kyDynamicLoaderShared& shared = kyDynamicLoaderShared::get();
    // The loop expects the edit hold at the top of each turn, so the idle branch, load and
    // failLoad all take it again after giving it up.
    kyNodeLock::waitLockEdit();
    shared.m_lastWorkTime = kyTime::systemSeconds();
    shared.m_avgWorkDelay = 0.0;
    try {
        for (;;) {
            if (isStopping(false))
                break;
            std::vector<Hold> expired;
            collectTimedOut(expired);
            for (const Hold& loader : expired)
                loader->setLoadState(0);
            expired.clear();

            m_wakeUp.waitLock();
            Hold loader = takeWork();
            if (!loader.get()) {
                // The count is cleared of requests no queue holds any more
                // only when no manager has work: with several loader threads
                // another one may still hold queued or running loads. Every
                // request is queued and served under the node lock, which
                // this thread holds here, so the flags cannot change meanwhile.
                m_idle = true;
                if (allIdle())
                    shared.m_pendingCount = 0;
                // The stop request is looked at under the manager's lock, which
                // the wait gives up: a stop or a request made meanwhile wakes it.
                releaseEditHold();
                if (!isStopping(false))
                    m_wakeUp.wait(kyLoaderIdleWaitMs, true);
                else
                    m_wakeUp.unLock();
                kyNodeLock::waitLockEdit();
                continue;
            }
            // The manager's lock must be free before serve: load takes it again through
            // addRenderTimeoutHandler, and other threads need it to queue requests during a long
            // load.
            m_wakeUp.unLock();
            const bool served = serve(loader.get());
            loader = Hold();
            // A failed load returns false, so a single step goes on to the next entry.
            if (served && m_singleStep) {
                m_singleStep = false;
                break;
            }
        }
    } catch (const kyBaseError& error) {
        error.reportError();
    } catch (...) {
        kyPlatformGraphRethrowCancellation();
    }
    // The lists are cleared while the edit hold is still kept, because m_idle is written under the
    // node lock.
    clearLists(false);
    releaseEditHold();
    kyMessage::message(kyLoaderThreadLevel, "Dynamic Loading Thread is deactivated");
}

// Decides by the loader's present request and state, not by those at queuing time. A loader queued
// for loading whose request has since gone back to 0 is still not loaded, matches neither case and
// is dropped.
bool kyDynamicLoaderManager::serve(kyDynamicLoader* loader)
{
    const unsigned char request = loader->m_request;
    const kyDynamicLoadingState state = loader->m_state;
    kyDynamicLoaderShared& shared = kyDynamicLoaderShared::get();
    if (request != 0 && state == KY_DYNAMIC_NOT_LOADED)
        return load(loader);
    if (request == 0 && (state == KY_DYNAMIC_LOADED || state == KY_DYNAMIC_LOAD_FAILED)) {
        if (!isUnloadAllowed())
            return true;
        loader->m_pending = false;
        loader->m_state = KY_DYNAMIC_NOT_LOADED;
        // Tests the copy taken on entry, as m_state has just been overwritten. A failed load
        // attached no content, so there is nothing to hand over and the loaded count stays.
        if (state == KY_DYNAMIC_LOADED) {
            // The nodes are handed over while getNode can still find them in the loader, then
            // detached. The deallocator's lock spans both steps.
            kyThreadNodeDeallocator::waitLock();
            for (unsigned int i = 0; i < loader->getNumberOfNodes(); ++i)
                kyThreadNodeDeallocator::deallocNode(loader->getNode(i), false);
            loader->removeAllNodes(false);
            kyThreadNodeDeallocator::unLock();
        }
        loader->onNodeLoadState(nullptr, KY_DYNAMIC_NOT_LOADED);
        shared.decrementPending();
        if (state == KY_DYNAMIC_LOADED)
            shared.decrementLoaded();
    }
    // A dropped request does not lower the pending count here; process resets that count once no
    // manager has work.
    return true;
}

bool kyDynamicLoaderManager::load(kyDynamicLoader* loader)
{
    kyDynamicLoaderShared& shared = kyDynamicLoaderShared::get();
    // Set before the edit hold is given up: another entry for this loader then finds it loading,
    // and serve starts no second load.
    loader->m_state = KY_DYNAMIC_LOADING;
    loader->m_pending = false;
    loader->onNodeLoadState(nullptr, KY_DYNAMIC_LOADING);
    const double now = kyTime::systemSeconds();
    // A moving average with a weight of one tenth for the new value: an average of 2 s and a new
    // gap of 10 s give 1 + 1.8 = 2.8 s.
    shared.m_avgWorkDelay = (now - shared.m_lastWorkTime) * 0.1 + shared.m_avgWorkDelay * 0.9;
    shared.m_lastWorkTime = now;

    // The settings are copied while the edit hold is still kept, since other threads may change
    // the loader once it is released.
    const kyString url = loader->getNodeURL();
    const unsigned long long flags = loader->m_inheritedFlags | loader->m_loadFlags | KY_DB_FLAG_NO_PROGRESS;
    const float scale = loader->m_scale;
    const float heading = loader->m_heading;
    const float pitch = loader->m_pitch;
    const float roll = loader->m_roll;
    const bool optimize = loader->m_useOptimizer;
    const kyNodeOptimizeLevel level = loader->m_optimizerFlags;
    const bool exclusive = loader->m_exclusive;
    if (loader->m_loadOnAccess)
        addRenderTimeoutHandler(loader);

    // Timing starts before the exclusive mutex is taken, so a wait for an exclusive load lowers
    // the measured speed.
    kyTimer stopwatch;
    releaseEditHold();
    kyRefPointer<kyNode> node;
    // Stays 0 when the load fails, so that releaseEditHold does not count the hold as an
    // attachment.
    double attachHoldStart = 0.0;
    try {
        unsigned int length = 0;
        {
            kyPerformanceBody section("_dynload");
            kyMutex& exclusiveMutex = kyDynamicLoaderManagers::get().m_exclusiveMutex;
            // An exclusive load holds the mutex throughout; any other load
            // only waits for a running exclusive one to end.
            exclusiveMutex.waitLock();
            if (!exclusive)
                exclusiveMutex.unLock();
            try {
                node = kyDbManager::loadDB(url, kyString(), flags, 0, kyString(), nullptr, &length);
            } catch (...) {
                if (exclusive)
                    exclusiveMutex.unLock();
                throw;
            }
            if (exclusive)
                exclusiveMutex.unLock();
        }
        const double seconds = stopwatch.getTime();
        const double sample = seconds > 0.0 ? length / seconds : 0.0;
        if (node && optimize) {
            kyNodeOptimizer optimizer;
            node = optimizer.optimize(node.get(), level);
        }
        // Runs after the optimizer, so what is queued belongs to the node that will be attached.
        if (node && shared.m_usePreCache)
            preCacheNode(node.get());
        // A scale of 0 means no scaling. With scale 0 and heading 90 the content is wrapped and
        // turned but keeps its size; with all four at 0 no transform is added.
        if (node && (scale != 0.0f || heading != 0.0f || pitch != 0.0f || roll != 0.0f)) {
            kyRefPointer<kyTransform> transform(new kyTransform(kyString()));
            transform->addNode(node.get());
            transform->setHPR(heading, pitch, roll);
            // The content is scaled by the factor itself: the transform's
            // scale set outright (a unit fit would scale by the content's
            // radius too).
            if (scale != 0.0f)
                transform->setScale(scale, scale, scale);
            node = transform.get();
        }
        // Done before the edit hold is taken again, so this work does not hold renders up.
        if (node)
            node->updateNodeData(false);
        // Both handlers below take the hold as well, because the attachment or failLoad that
        // follows needs it.
        kyNodeLock::waitLockEdit();
        attachHoldStart = kyTime::systemSeconds();
        // Scaled by the number of managers bound to: a sample of 1,000 with two managers and an
        // average of 500 gives 200 + 450 = 650. Steady samples of 1,000 would settle at 2,000.
        if (node)
            shared.m_avgLoadSpeed = sample * 0.1 * kyLoaderBindCount() + shared.m_avgLoadSpeed * 0.9;
    } catch (const kyBaseError& error) {
        // The request fails; the thread and its queue go on.
        error.reportError();
        node = nullptr;
        kyNodeLock::waitLockEdit();
    } catch (...) {
        kyPlatformGraphRethrowCancellation();
        kyMessage::message(KY_MESSAGE_WARNING, "Exception while loading '%s' for a dynamic loader", url);
        node = nullptr;
        kyNodeLock::waitLockEdit();
    }
    shared.decrementPending();
    if (!node) {
        failLoad(loader);
        return false;
    }
    if (loader->m_attachID != 0) {
        // The attach node goes outermost, above any transform, so it becomes the loader's direct
        // child.
        kyRefPointer<kyAttach> attach(new kyAttach(kyString()));
        attach->setAttachID(loader->m_attachID);
        attach->addNode(node.get());
        node = attach.get();
    }
    m_attachHoldStart = attachHoldStart;
    // The node is in before the state says so: a thread that reads the
    // state without the node lock then finds the node too.
    loader->addNode(node.get());
    loader->m_state = KY_DYNAMIC_LOADED;
    // Content with a radius of 0 leaves the forced setting in place.
    if (loader->m_clearForceLocalInclude && node->getBoundaryRadius() > 0.0f)
        loader->setForceLocalIncludeBoundary(false);
    loader->onNodeLoadState(node.get(), KY_DYNAMIC_LOADED);
    ++shared.m_loadCount;
    return true;
}

void kyDynamicLoaderManager::failLoad(kyDynamicLoader* loader)
{
    loader->m_state = KY_DYNAMIC_LOAD_FAILED;
    loader->onNodeLoadState(nullptr, KY_DYNAMIC_LOAD_FAILED);
    // Renders waiting for the lock go first.
    releaseEditHold();
    kyNodeLock::waitLockEdit();
}

void kyDynamicLoaderManager::releaseEditHold()
{
    // 0 marks a hold without an attachment. After one, the measured time runs until the next
    // release, so it includes a timeout pass or unloads served in between; the reset keeps it from
    // being counted twice.
    if (m_attachHoldStart != 0.0) {
        kyDynamicLoaderShared::get().addAttachHold(kyTime::systemSeconds() - m_attachHoldStart);
        m_attachHoldStart = 0.0;
    }
    kyNodeLock::unLock();
}
