#include "kyDynamicLoader.h"

#include "kyBodyGuard.h"
#include "kyContext.h"
#include "kyDbManager.h"
#include "kyDynamicLoaderGlobalInfoInterface.h"
#include "kyDynamicLoaderInfoInterface.h"
#include "kyDynamicLoaderManager.h"
#include "kyMessage.h"
#include "kyNodeDbInfo.h"
#include "kyNodeLock.h"
#include "kyPooledString.h"
#include "kyTime.h"
#include "kyTraverseAction.h"
#include "implementation/kyDynamicLoaderShared.h"
#include "implementation/kyGraphLocalFile.h"

#include <cmath>
#include <cstring>
#include <utility>

KY_DEFINE_TYPE(kyDynamicLoader, kyGroup);

namespace {

const char* const kyLoaderDirtyName = "_dirty";

/// Takes the node lock the way requests do: the render hold when the calling
/// thread holds the render lock (and not the edit lock), else the edit hold.
class kyLoaderNodeHold
{
public:
    kyLoaderNodeHold()
    {
        if (kyNodeLock::getLockedEditThreadID() != kyThread::getThreadID() && kyNodeLock::getThreadLockCount() > 0)
            kyNodeLock::waitLockRender();
        else
            kyNodeLock::waitLockEdit();
    }
    ~kyLoaderNodeHold() { kyNodeLock::unLock(); }
    kyLoaderNodeHold(const kyLoaderNodeHold&) = delete;
    kyLoaderNodeHold& operator=(const kyLoaderNodeHold&) = delete;
};

/// Subtracts 1 from counter, not below 0.
void kyLoaderDecrement(std::atomic<unsigned int>& counter)
{
    unsigned int value = counter.load();
    while (value > 0 && !counter.compare_exchange_weak(value, value - 1)) {
    }
}

} // namespace

kyDynamicLoaderShared& kyDynamicLoaderShared::get()
{
    // Never destroyed: loaders released at process end still count.
    static kyDynamicLoaderShared* const s_shared = new kyDynamicLoaderShared();
    return *s_shared;
}

void kyDynamicLoaderShared::decrementPending()
{
    kyLoaderDecrement(m_pendingCount);
}

void kyDynamicLoaderShared::decrementLoaded()
{
    kyLoaderDecrement(m_loadCount);
}

void kyDynamicLoaderShared::addAttachHold(double seconds)
{
    ++m_attachHolds;
    m_attachHoldSeconds.fetch_add(seconds);
    double longest = m_maxAttachHold;
    while (seconds > longest && !m_maxAttachHold.compare_exchange_weak(longest, seconds)) {
    }
}

kyDynamicLoader::kyDynamicLoader(const kyDynamicLoader& other)
    : kyGroup(other), m_attachID(other.m_attachID), m_loadPriority(other.m_loadPriority),
      m_nodeURL(other.getNodeURL()), m_scale(other.m_scale), m_heading(other.m_heading), m_pitch(other.m_pitch),
      m_roll(other.m_roll), m_loadFlags(other.m_loadFlags), m_optimizerFlags(other.m_optimizerFlags),
      m_exclusive(other.m_exclusive), m_loadOnAccess(other.m_loadOnAccess), m_preload(other.m_preload),
      m_clearForceLocalInclude(other.m_clearForceLocalInclude), m_accessTimeout(other.m_accessTimeout),
      m_forceEnableMask(other.m_forceEnableMask), m_forceDisableMask(other.m_forceDisableMask),
      m_useOptimizer(other.m_useOptimizer), m_inheritedFlags(other.m_inheritedFlags)
{
    // The copy's children are the group copy's: they are not this loader's
    // loaded content, so the copy starts with nothing requested in state 0,
    // unbound and unsubscribed (copied subscriber pointers would be unknown
    // to their subscribers).
}

kyDynamicLoader::~kyDynamicLoader()
{
    // A loader never bound to a loader thread is in none of its queues or
    // lists, and with its last reference gone nothing can bind it now: with
    // no subscriber left either, only its load count is given back, without
    // the node hold (a paging tree releases thousands of such loaders).
    // Whether subscribers are left is seen without taking the subscription
    // mutex when nobody holds it: the mutex's word is read with acquire, so
    // the list changes of the last hold given back are visible, and with the
    // last reference gone only a subscriber, which is listed, still reaches
    // the loader to lock it. A mutex some thread holds is waited for. A
    // loader whose last subscriber left through dropUnpublished is reached
    // by no other thread: its mutex is not looked at.
    bool released = false;
    if (!m_manager) {
        auto releaseLoaded = [this] {
            // Most such loaders never loaded: a plain read passes over them
            // without the locked exchange (no loader thread is left to set
            // the state, so it cannot become 1 between the two).
            kyDynamicLoadingState loaded = KY_DYNAMIC_LOADED;
            if (m_state.load(std::memory_order_acquire) == KY_DYNAMIC_LOADED &&
                m_state.compare_exchange_strong(loaded, KY_DYNAMIC_RELEASED))
                kyDynamicLoaderShared::get().decrementLoaded();
        };
        if ((m_unreached || !m_subscriptionMutex.isLocked()) && m_subscribers.isEmpty()) {
            releaseLoaded();
            released = true;
        } else {
            kyBodyGuard guard(m_subscriptionMutex);
            if (m_subscribers.isEmpty()) {
                releaseLoaded();
                released = true;
            }
        }
    }
    if (!released)
        releasePendingLoads();
    if (m_pooledURL)
        kyPooledString::release(m_pooledURL);
}

kyReference* kyDynamicLoader::clone() const
{
    return new kyDynamicLoader(*this);
}

bool kyDynamicLoader::releaseRefs()
{
    releasePendingLoads();
    return kyGroup::releaseRefs();
}

namespace {
/// Most URLs hold no backslash (nor a zero byte): they are kept as given.
bool kyLoaderURLAsGiven(const kyString& url)
{
    return !std::memchr(url.getString(), '\\', url.length()) && !std::memchr(url.getString(), 0, url.length());
}
} // namespace

bool kyDynamicLoader::poolsURL(unsigned short length) const
{
    return !m_pooledURL && length != 0 && m_nodeURL.isEmpty() && !m_nodeURL.isUnique();
}

void kyDynamicLoader::setNodeURL(kyString&& url)
{
    if (!kyLoaderURLAsGiven(url))
        setNodeURL(static_cast<const kyString&>(url));
    else if (m_pooledURL)
        *m_pooledURL = std::move(url);
    else
        m_nodeURL = std::move(url);
}

void kyDynamicLoader::setNodeURL(const kyString& url)
{
    if (kyLoaderURLAsGiven(url)) {
        if (m_pooledURL)
            *m_pooledURL = url;
        else if (url.isUnique() || !poolsURL(url.length()) || !(m_pooledURL = kyPooledString::make(url)))
            m_nodeURL = url;
        return;
    }
    std::string text(url.getString());
    for (char& c : text)
        if (c == '\\')
            c = '/';
    setNodeURL(kyString(text.c_str()));
}

void kyDynamicLoader::setNodeURL(const char* text, unsigned short length)
{
    if (std::memchr(text, '\\', length) || std::memchr(text, 0, length))
        setNodeURL(kyString(text, length));
    else
        setPlainNodeURL(text, length);
}

void kyDynamicLoader::setPlainNodeURL(const char* text, unsigned short length)
{
    if (!poolsURL(length) || !(m_pooledURL = kyPooledString::make(text, length)))
        setNodeURL(kyString(text, length));
}

void kyDynamicLoader::bindManager()
{
    if (!m_manager)
        m_manager = kyDynamicLoaderManager::bindNext();
}

bool kyDynamicLoader::useSpecificManager(unsigned char index)
{
    kyDynamicLoaderManager* manager = kyDynamicLoaderManager::getManager(index);
    if (!manager)
        return false;
    kyBodyGuard guard(m_subscriptionMutex);
    if (m_manager && m_manager != manager)
        return false;
    m_manager = manager;
    return true;
}

void kyDynamicLoader::setLoadState(const unsigned char& request)
{
    // The request is only written under the loader's mutex: one already in
    // place changes nothing, and is seen without the holds (a region tree
    // that goes asks every loader it never loaded to unload).
    if (request == m_request.load())
        return;
    kyLoaderNodeHold hold;
    // Render threads share the render hold: the loader's own mutex keeps
    // their requests apart.
    kyBodyGuard guard(m_subscriptionMutex);
    if (request == m_request)
        return;
    kyDynamicLoaderShared& shared = kyDynamicLoaderShared::get();
    const bool pending = !m_pending;
    m_pending = pending;
    if (pending)
        ++shared.m_pendingCount;
    else
        shared.decrementPending();
    bindManager();
    const kyDynamicLoadingState state = m_state;
    const bool present =
        state == KY_DYNAMIC_LOADED || state == KY_DYNAMIC_LOADING || state == KY_DYNAMIC_TRAVERSED;
    if (request != 0) {
        if (present) {
            if (m_pending) {
                m_pending = false;
                shared.decrementPending();
            }
            if (m_loadOnAccess && m_manager)
                m_manager->addRenderTimeoutHandler(this);
            m_request = request;
            return;
        }
        onNodeLoadState(nullptr, KY_DYNAMIC_QUEUED);
        // Stored before the entry is queued: a loader thread may look at it
        // as soon as it is.
        m_request = request;
        if (m_manager)
            m_manager->queueLoader(this, m_loadPriority);
        return;
    }
    if (!present) {
        onNodeLoadState(nullptr, KY_DYNAMIC_UNLOAD_NOT_LOADED);
        m_request = request;
        return;
    }
    m_request = request;
    if (m_manager)
        m_manager->queueLoader(this, kyDynamicLoaderManager::UNLOAD_KEY);
}

void kyDynamicLoader::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    kyGroup::preTraverseAction(action, context);
    if (!action || !context || !action->isTransformTraverser())
        return;
    m_lastAccessRenderCount = context->getRenderCount();
    if (m_loadOnAccess && context->getUpdateDynamicLoading())
        setLoadState(1);
    if (context->getWaitForDynamicData())
        waitForLoadedData(true);
    kyDynamicLoadingState loaded = KY_DYNAMIC_LOADED;
    m_state.compare_exchange_strong(loaded, KY_DYNAMIC_TRAVERSED);
}

void kyDynamicLoader::postTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (action && action->isTransformTraverser()) {
        kyDynamicLoadingState traversed = KY_DYNAMIC_TRAVERSED;
        m_state.compare_exchange_strong(traversed, KY_DYNAMIC_LOADED);
    }
    kyGroup::postTraverseAction(action, context);
}

bool kyDynamicLoader::isTraversable(kyTraverseAction* /*action*/, kyNode* /*child*/, unsigned int /*index*/,
                                    kyContext* context)
{
    if (m_state != KY_DYNAMIC_TRAVERSED)
        return false;
    if (context && (context->getForceLodMask() & m_forceDisableMask) != 0)
        return false;
    return true;
}

void kyDynamicLoader::waitForLoadedData(bool allowRenderLocks)
{
    if (m_request == 0)
        return;
    const double start = kyTime::systemSeconds();
    for (;;) {
        const kyDynamicLoadingState state = m_state;
        if (m_request == 0 || kyTime::systemSeconds() - start >= getWaitLoadTimeout() ||
            state == KY_DYNAMIC_LOADED || state == KY_DYNAMIC_TRAVERSED || state == KY_DYNAMIC_LOAD_FAILED)
            return;
        const bool edit = kyNodeLock::getLockedEditThreadID() == kyThread::getThreadID();
        const unsigned int holds = kyNodeLock::getThreadLockCount();
        if (!edit && (!allowRenderLocks || holds == 0))
            return;
        // The loader thread needs the edit hold to attach; the content this
        // thread traverses must not go meanwhile.
        kyDynamicLoaderManager::preventUnload();
        for (unsigned int i = 0; i < holds; ++i)
            kyNodeLock::unLock();
        kyThread::kyDelayFunction(0);
        for (unsigned int i = 0; i < holds; ++i) {
            if (edit)
                kyNodeLock::waitLockEdit();
            else
                kyNodeLock::waitLockRender();
        }
        kyDynamicLoaderManager::allowUnload();
    }
}

void kyDynamicLoader::onNodeLoadState(kyNode* node, kyDynamicLoadingState state)
{
    kyDynamicLoaderGlobalInfoInterface::notifyAll(state, this, node);
    notifyLoadState(state, this, node);
}

void kyDynamicLoader::notifyLoadState(kyDynamicLoadingState state, kyDynamicLoader* loader, kyNode* node)
{
    kyBodyGuard guard(m_subscriptionMutex);
    // A copy: a subscriber may leave while it is told.
    const kyList<kyDynamicLoaderInfoInterface> subscribers(m_subscribers);
    for (kyListNode<kyDynamicLoaderInfoInterface>* link = subscribers.getFirstNode(); link; link = link->m_next)
        link->m_item->onDynamicLoadState(state, loader, node);
}

void kyDynamicLoader::addSubscriber(kyDynamicLoaderInfoInterface* subscriber)
{
    if (!subscriber)
        return;
    kyBodyGuard guard(m_subscriptionMutex);
    linkSubscriber(subscriber);
}

void kyDynamicLoader::linkSubscriber(kyDynamicLoaderInfoInterface* subscriber)
{
    // The two lists mirror each other: a loader without subscribers is in no
    // subscriber's list, so neither is searched (a paging tree's new loaders).
    const bool listed = !m_subscribers.isEmpty();
    if (listed)
        subscriber->m_loaders.remove(this);
    subscriber->m_loaders.append(this);
    if (listed)
        m_subscribers.remove(subscriber);
    m_subscribers.append(subscriber);
}

void kyDynamicLoader::removeSubscriber(kyDynamicLoaderInfoInterface* subscriber)
{
    if (!subscriber)
        return;
    kyBodyGuard guard(m_subscriptionMutex);
    subscriber->m_loaders.remove(this);
    m_subscribers.remove(subscriber);
}

void kyDynamicLoader::releasePendingLoads()
{
    // A render traversal may drop the last reference: a thread holding the
    // render lock keeps to it (the lists have locks of their own).
    kyLoaderNodeHold hold;
    if (m_releasing)
        return;
    m_releasing = true;
    {
        kyBodyGuard guard(m_subscriptionMutex);
        while (kyDynamicLoaderInfoInterface* subscriber = m_subscribers.getFirst()) {
            subscriber->m_loaders.remove(this);
            m_subscribers.removeFirst();
        }
    }
    kyDynamicLoadingState loaded = KY_DYNAMIC_LOADED;
    if (m_state.compare_exchange_strong(loaded, KY_DYNAMIC_RELEASED))
        kyDynamicLoaderShared::get().decrementLoaded();
    if (m_manager)
        m_manager->removeLoader(this);
    m_releasing = false;
}

void kyDynamicLoader::setDirtySaveData(bool dirty)
{
    if (dirty)
        kySetNodeDbInfo(this, kyLoaderDirtyName, kyDynamicType(1.0));
    else
        kyRemoveNodeDbInfo(this, kyLoaderDirtyName);
}

bool kyDynamicLoader::hasDirtySaveData() const
{
    return kyHasNodeDbInfo(this, kyLoaderDirtyName) || kyGroup::hasDirtySaveData();
}

bool kyDynamicLoader::saveDirtyData(kyString url)
{
    if (kyHasNodeDbInfo(this, kyLoaderDirtyName)) {
        // The URL may come from a file: only a local file name is written to.
        if (!kyGraphIsLocalFileName(getNodeURL())) {
            kyMessage::message(KY_MESSAGE_WARNING,
                               "Can not save changed loader content '%s': its URL is no local file name", getNodeURL());
            return false;
        }
        kyRemoveNodeDbInfo(this, kyLoaderDirtyName);
        const unsigned int count = getNumberOfNodes();
        if (count > 0) {
            kyRefPointer<kyNode> content;
            if (count == 1) {
                content = getNode(0);
            } else {
                kyRefPointer<kyGroup> group(new kyGroup());
                group->addGroupNodes(this);
                content = group.get();
            }
            if (!kyDbManager::saveDB(content.get(), getNodeURL(), kyString(), KY_DB_FLAG_LOADER_DEFAULT, 0, kyString())) {
                setDirtySaveData(true);
                return false;
            }
        }
    }
    for (unsigned int i = 0; i < getNumberOfNodes(); ++i) {
        kyNode* child = getNode(i);
        if (child && child->hasDirtySaveData() && !child->saveDirtyData(kyString()))
            return false;
    }
    (void)url;
    return true;
}

void kyDynamicLoader::debugOutput(kyString base, kyString indent, kyDebugFlags flags)
{
    kyGroup::debugOutput(base, indent, flags);
    if (!(flags & 2))
        return;
    const kyString lead = base + indent;
    kyMessage::message(KY_MESSAGE_DEBUG, "%sAttachID:%d", lead, static_cast<int>(m_attachID));
    kyMessage::message(KY_MESSAGE_DEBUG, "%sLoadPriority:%10.4f", lead, m_loadPriority);
    kyMessage::message(KY_MESSAGE_DEBUG, "%sNodeURL:%s", lead, getNodeURL());
    kyMessage::message(KY_MESSAGE_DEBUG, "%sLoadState:%s", lead, kyYesNo(m_request, 0));
    if (m_scale != 1.0f)
        kyMessage::message(KY_MESSAGE_DEBUG, "%sScale:%10.4f", lead, static_cast<double>(m_scale));
    if (m_heading != 0.0f)
        kyMessage::message(KY_MESSAGE_DEBUG, "%sHeading:%10.4f", lead, static_cast<double>(m_heading));
    if (m_pitch != 0.0f)
        kyMessage::message(KY_MESSAGE_DEBUG, "%sPitch:%10.4f", lead, static_cast<double>(m_pitch));
    if (m_roll != 0.0f)
        kyMessage::message(KY_MESSAGE_DEBUG, "%sRoll:%10.4f", lead, static_cast<double>(m_roll));
    if (m_loadFlags != KY_DB_FLAG_LOADER_DEFAULT)
        kyMessage::message(KY_MESSAGE_DEBUG, "%sLoadFlags:%d", lead, static_cast<int>(m_loadFlags));
    if (m_optimizerFlags != 0)
        kyMessage::message(KY_MESSAGE_DEBUG, "%sOptimizerFlags:%d", lead, static_cast<int>(m_optimizerFlags));
}

// --- Shared statistics ---------------------------------------------------------

void kyDynamicLoader::usePreCache(bool on)
{
    kyDynamicLoaderShared::get().m_usePreCache = on;
}

bool kyDynamicLoader::getUsePreCache()
{
    return kyDynamicLoaderShared::get().m_usePreCache;
}

void kyDynamicLoader::setWaitLoadTimeout(const double& seconds)
{
    kyDynamicLoaderShared::get().m_waitLoadTimeout = seconds;
}

const double& kyDynamicLoader::getWaitLoadTimeout()
{
    return kyDynamicLoaderShared::get().m_waitLoadTimeout;
}

unsigned int kyDynamicLoader::getPendingWork()
{
    return kyDynamicLoaderShared::get().m_pendingCount;
}

unsigned int kyDynamicLoader::getLoadCount()
{
    return kyDynamicLoaderShared::get().m_loadCount;
}

void kyDynamicLoader::resetLoadCount()
{
    kyDynamicLoaderShared::get().m_loadCount = 0;
}

double kyDynamicLoader::getWorkDelay()
{
    return kyTime::systemSeconds() - kyDynamicLoaderShared::get().m_lastWorkTime;
}

double kyDynamicLoader::getAvgWorkDelay()
{
    return kyDynamicLoaderShared::get().m_avgWorkDelay;
}

double kyDynamicLoader::getAvgLoadSpeed()
{
    return kyDynamicLoaderShared::get().m_avgLoadSpeed;
}

unsigned int kyDynamicLoader::getAttachHoldCount()
{
    return kyDynamicLoaderShared::get().m_attachHolds;
}

double kyDynamicLoader::getAvgAttachHold()
{
    const kyDynamicLoaderShared& shared = kyDynamicLoaderShared::get();
    const unsigned int count = shared.m_attachHolds;
    return count ? shared.m_attachHoldSeconds / count : 0.0;
}

double kyDynamicLoader::getMaxAttachHold()
{
    return kyDynamicLoaderShared::get().m_maxAttachHold;
}

void kyDynamicLoader::resetAttachHold()
{
    kyDynamicLoaderShared& shared = kyDynamicLoaderShared::get();
    shared.m_attachHolds = 0;
    shared.m_attachHoldSeconds = 0.0;
    shared.m_maxAttachHold = 0.0;
}

void kyDynamicLoader::boostLoaderWork()
{
    for (unsigned char i = 0; i < kyDynamicLoaderManager::getNumberOfActiveLoaders(); ++i)
        kyDynamicLoaderManager::getManager(i)->setThreadPriority(KY_THREAD_PRIORITY_NORMAL);
}

void kyDynamicLoader::unBoostLoaderWork()
{
    for (unsigned char i = 0; i < kyDynamicLoaderManager::getNumberOfActiveLoaders(); ++i)
        kyDynamicLoaderManager::getManager(i)->setThreadPriority(KY_THREAD_PRIORITY_BELOW_NORMAL);
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above, which the key is made from).
const bool s_kyDynamicLoaderFactoryRegistered = (kyObject::registerFactoryObject(new kyDynamicLoader), true);
} // namespace
