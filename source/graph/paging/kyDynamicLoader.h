#ifndef KYDYNAMICLOADER_H
#define KYDYNAMICLOADER_H

#include "kyDbFlags.h"
#include "kyChunkPool.h"
#include "kyDynamicLoaderInfoInterface.h"
#include "kyDynamicLoaderLinks.h"
#include "kyDynamicLoadingState.h"
#include "kyGraphExport.h"
#include "kyGroup.h"
#include "kyList.h"
#include "kyMutex.h"
#include "kyNodeOptimizer.h"

#include <atomic>

class kyDynamicLoaderManager;

/// A group that stands in the scene for content kept in another file. The
/// content at the node URL is loaded by a loader thread (kyDynamicLoaderManager)
/// when the application requests it (setLoadState(1)) or, with load on
/// access, when a transform traversal reaches the loader; it is attached as
/// the loader's child and dropped again on an unload request or, with load on
/// access, after the access timeout in renders without a traversal.
///
/// States (kyDynamicLoadingState): 0 nothing loaded, 4 loading, 1 loaded, 6
/// loaded and inside a traversal, 7 failed, 5 released. Requests take the
/// node lock (the render hold when the calling thread has one, else the edit
/// hold); subscribers are told 2 (queued) and 3 (unload of nothing) by the
/// request, 4, 1, 7 and 0 by the loader thread, always with the node lock
/// held. The children are traversable only between the loader's own pre- and
/// post-traversal of a transform traverser.
///
/// A loader is bound to one loader thread at its first request (round robin
/// over the active threads) and stays bound. Its record stores the URL
/// relative to the file it is written into.
///
/// Loaders made while a kyChunkPool is installed on the thread live in its
/// chunks (a paging tree's loaders are made together); each still goes at
/// its own last reference. A loader's first URL, given while a pool is
/// installed, is cut from it too, with its text (kyPooledString).
class KYGRAPH_EXPORT kyDynamicLoader : public kyGroup, public kyPooledMemory
{
    KY_DECLARE_TYPE()
public:
    using kyPooledMemory::operator new;
    using kyPooledMemory::operator delete;

    /// Inline, as is the group's constructor (its subscriber list's class
    /// is complete here).
    explicit kyDynamicLoader(const kyString& name = kyString()) : kyGroup(name) {}
    /// The group's copy and every setting; the copy starts unbound,
    /// unsubscribed, with nothing requested, not pending, in state 0 (the
    /// group's copy holds the children it shares).
    kyDynamicLoader(const kyDynamicLoader& other);
    kyDynamicLoader& operator=(const kyDynamicLoader&) = delete;
    /// releasePendingLoads, then the group's destruction.
    ~kyDynamicLoader() override;

    kyReference* clone() const override;
    /// releasePendingLoads, then the group's release.
    bool releaseRefs() override;
    /// The group's lines; with flag 2 the loader's settings.
    void debugOutput(kyString base, kyString indent, kyDebugFlags flags) override;
    /// Transform traversers only: records the render count, requests the
    /// load on access (when the context allows it), waits for the data when
    /// the context asks to, and turns state 1 into 6.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// Transform traversers only: state 6 becomes 1.
    void postTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// true sets the "_dirty" database info on the loader, false removes it.
    void setDirtySaveData(bool dirty) override;
    /// Own mark or any child's.
    bool hasDirtySaveData() const override;
    /// A marked loader writes its content to its node URL (one child by
    /// itself, several through a temporary group) when that URL names a local
    /// file; then the dirty data below it.
    bool saveDirtyData(kyString url) override;
    /// True only in state 6, and then false when the context's force-LOD mask
    /// shares a bit with the force disable mask.
    bool isTraversable(kyTraverseAction* action, kyNode* child, unsigned int index, kyContext* context) override;
    /// Called by the loader thread for every state it sets and tells: the
    /// global subscribers, then the loader's own.
    virtual void onNodeLoadState(kyNode* node, kyDynamicLoadingState state);

    // --- Record (kyDynamicLoaderRecord.cpp) ---------------------------------
    /// From version 16 the preload byte, then the group record with the
    /// children (preload) or the node record, the URL relative to the
    /// adapter's location, and the settings (little-endian) as far as the
    /// adapter version asks for them.
    void write(kySerializeAdapter* adapter) override;
    /// The record back; the URL resolved against the adapter's location; the
    /// loader's loads inherit the adapter's flags (and never open raw
    /// addresses). A loader that is not load on access takes the stored
    /// request at once; a preload loader reads back loaded.
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    // --- Settings -----------------------------------------------------------
    /// Stores url with every backslash turned into "/".
    void setNodeURL(const kyString& url);
    /// setNodeURL taking over url's text when it is kept as given.
    void setNodeURL(kyString&& url);
    /// setNodeURL of exactly length bytes of text, with no string made for
    /// them on the way when they are kept as given.
    void setNodeURL(const char* text, unsigned short length);
    /// setNodeURL(text, length) for a text that holds neither a backslash
    /// nor a zero byte, which its writer knows (a paging tree's tile URLs,
    /// made of parts it checked once): the text is not scanned for them.
    void setPlainNodeURL(const char* text, unsigned short length);
    /// The URL. The string is the loader's own throughout, except that the
    /// first URL given while a kyChunkPool is installed gets a string in the
    /// pool, which then stays until the loader goes.
    const kyString& getNodeURL() const { return m_pooledURL ? *m_pooledURL : m_nodeURL; }
    void setAttachID(const unsigned int& id) { m_attachID = id; }
    const unsigned int& getAttachID() const { return m_attachID; }
    void setLoadPriority(const double& priority) { m_loadPriority = priority; }
    const double& getLoadPriority() const { return m_loadPriority; }
    void setLoadFlags(const unsigned long long& flags) { m_loadFlags = flags; }
    const unsigned long long& getLoadFlags() const { return m_loadFlags; }
    void setOptimizerFlags(const kyNodeOptimizeLevel& flags) { m_optimizerFlags = flags; }
    const kyNodeOptimizeLevel& getOptimizerFlags() const { return m_optimizerFlags; }
    void setExclusive(const bool& on) { m_exclusive = on; }
    const bool& getExclusive() const { return m_exclusive; }
    void setLoadOnAccess(const bool& on) { m_loadOnAccess = on; }
    const bool& getLoadOnAccess() const { return m_loadOnAccess; }
    void setPreload(const bool& on) { m_preload = on; }
    const bool& getPreload() const { return m_preload; }
    void setClearForceLocalInclude(const bool& on) { m_clearForceLocalInclude = on; }
    const bool& getClearForceLocalInclude() const { return m_clearForceLocalInclude; }
    void setAccessTimeout(const unsigned long long& renders) { m_accessTimeout = renders; }
    const unsigned long long& getAccessTimeout() const { return m_accessTimeout; }
    void setForceEnableMask(const unsigned int& mask) { m_forceEnableMask = mask; }
    const unsigned int& getForceEnableMask() const { return m_forceEnableMask; }
    void setForceDisableMask(const unsigned int& mask) { m_forceDisableMask = mask; }
    const unsigned int& getForceDisableMask() const { return m_forceDisableMask; }
    void setHeading(const float& value) { m_heading = value; }
    const float& getHeading() const { return m_heading; }
    void setPitch(const float& value) { m_pitch = value; }
    const float& getPitch() const { return m_pitch; }
    void setRoll(const float& value) { m_roll = value; }
    const float& getRoll() const { return m_roll; }
    void setScale(const float& value) { m_scale = value; }
    const float& getScale() const { return m_scale; }
    void setHPR(float heading, float pitch, float roll)
    {
        m_heading = heading;
        m_pitch = pitch;
        m_roll = roll;
    }
    void useOptimizer(bool on) { m_useOptimizer = on; }
    bool getUseOptimizer() const { return m_useOptimizer; }
    /// The flags of the stream the loader was read from (0 for one made in code).
    unsigned long long getInheritedFlags() const { return m_inheritedFlags; }

    // --- Requests and state -------------------------------------------------
    /// Requests the load (non-zero) or the unload (0); see the class notes.
    void setLoadState(const unsigned char& request);
    /// The last request.
    unsigned char getLoadState() const { return m_request; }
    kyDynamicLoadingState getDynamicLoadingState() const { return m_state; }
    bool isLoaded() const
    {
        const kyDynamicLoadingState state = m_state;
        return state == KY_DYNAMIC_LOADED || state == KY_DYNAMIC_TRAVERSED;
    }
    bool isInLoading() const { return m_state == KY_DYNAMIC_LOADING; }
    bool isInLoadProgress() const
    {
        const kyDynamicLoadingState state = m_state;
        return state == KY_DYNAMIC_QUEUED || state == KY_DYNAMIC_LOADING;
    }
    /// Whether a request waits in a loader thread's queue.
    bool isPending() const { return m_pending; }
    unsigned long long getLastAccessRenderCount() const { return m_lastAccessRenderCount; }
    /// Waits, at most the wait-load timeout, until the requested load has
    /// ended (state 1, 6 or 7) or the request is withdrawn; the calling
    /// thread's edit holds (and its render holds when allowRenderLocks is
    /// true) are given up meanwhile, with unloading prevented. A caller
    /// without such holds does not wait. Nothing happens without a request.
    void waitForLoadedData(bool allowRenderLocks);
    /// Binds the loader to the loader thread index; false when it is bound
    /// to another one (or index is no thread).
    bool useSpecificManager(unsigned char index);
    kyDynamicLoaderManager* getManager() const { return m_manager; }

    // --- Subscriptions ------------------------------------------------------
    /// Appends subscriber (moving it to the end when it is listed).
    void addSubscriber(kyDynamicLoaderInfoInterface* subscriber);
    void removeSubscriber(kyDynamicLoaderInfoInterface* subscriber);
    const kyList<kyDynamicLoaderInfoInterface>& getSubscribers() const { return m_subscribers; }
    void lockSubscriptions() { m_subscriptionMutex.waitLock(); }
    void unLockSubscriptions() { m_subscriptionMutex.unLock(); }

    // --- Shared statistics and switches -------------------------------------
    /// Loaded textures and programs are queued on the registered render
    /// contexts (kyDynamicLoaderManager::addRenderContext).
    static void usePreCache(bool on);
    static bool getUsePreCache();
    /// Seconds waitForLoadedData waits at most (5 by default).
    static void setWaitLoadTimeout(const double& seconds);
    static const double& getWaitLoadTimeout();
    /// Requests queued and not yet served.
    static unsigned int getPendingWork();
    static bool isWorking() { return getPendingWork() > 0; }
    /// Loaders holding loaded content.
    static unsigned int getLoadCount();
    static void resetLoadCount();
    /// Seconds since a loader thread last started a load.
    static double getWorkDelay();
    static double getAvgWorkDelay();
    /// Smoothed bytes per second of the loads.
    static double getAvgLoadSpeed();
    /// The loader threads' edit holds that attached loaded content (each
    /// from the hold's start to its release): their number, mean and
    /// longest seconds since the last reset.
    static unsigned int getAttachHoldCount();
    static double getAvgAttachHold();
    static double getMaxAttachHold();
    static void resetAttachHold();
    /// Every active loader thread at normal priority (boost) or below normal.
    static void boostLoaderWork();
    static void unBoostLoaderWork();

protected:
    /// Calls every own subscriber in list order under the subscription mutex.
    void notifyLoadState(kyDynamicLoadingState state, kyDynamicLoader* loader, kyNode* node);
    /// Lets go of subscribers, of the load count (state 1 becomes 5) and of
    /// every queue and list of the bound loader thread.
    void releasePendingLoads();

private:
    friend class kyDynamicLoaderManager;
    friend class kyDynamicLoaderInfoInterface;
    friend struct kyDynamicLoaderShared;
    /// Binds the loader to the next active thread unless it is bound.
    void bindManager();
    /// Lists subscriber and this loader in each other's lists, at the end
    /// (moved there when listed); the caller holds the subscription mutex or
    /// knows no other thread reaches either.
    void linkSubscriber(kyDynamicLoaderInfoInterface* subscriber);
    /// True when a URL of length bytes, the first one set, may go into a
    /// string of its own cut from the chunk pool installed on this thread
    /// (m_pooledURL; kyPooledString::make answers null without a pool).
    bool poolsURL(unsigned short length) const;

    unsigned int m_attachID = 0;
    double m_loadPriority = 0.0;
    /// The URL, unless m_pooledURL holds it.
    kyString m_nodeURL;
    /// The URL when its first text was set while a kyChunkPool was installed
    /// (a paging tree's loaders): a kyPooledString, its text in its own pool
    /// block instead of a heap buffer. Kept until the loader goes, so that
    /// getNodeURL() stays the same string; later URLs are assigned to it.
    kyString* m_pooledURL = nullptr;
    std::atomic<unsigned char> m_request{0};
    float m_scale = 0.0f;
    float m_heading = 0.0f;
    float m_pitch = 0.0f;
    float m_roll = 0.0f;
    unsigned long long m_loadFlags = KY_DB_FLAG_LOADER_DEFAULT;
    kyNodeOptimizeLevel m_optimizerFlags = 0;
    bool m_exclusive = false;
    bool m_loadOnAccess = false;
    bool m_preload = false;
    bool m_clearForceLocalInclude = false;
    unsigned long long m_accessTimeout = 10;
    unsigned int m_forceEnableMask = 0;
    unsigned int m_forceDisableMask = 0;
    std::atomic<kyDynamicLoadingState> m_state{KY_DYNAMIC_NOT_LOADED};
    bool m_useOptimizer = false;
    std::atomic<bool> m_pending{false};
    kyMutex m_subscriptionMutex{true};
    kyList<kyDynamicLoaderInfoInterface> m_subscribers;
    kyDynamicLoaderManager* m_manager = nullptr;
    std::atomic<unsigned long long> m_lastAccessRenderCount{0};
    unsigned long long m_inheritedFlags = 0;
    bool m_releasing = false;
    /// On its manager's access-timeout list (written under the manager's lock).
    bool m_accessListed = false;
    /// Set by kyDynamicLoaderInfoInterface::dropUnpublished when it leaves
    /// the loader without subscribers: no other thread reaches the loader
    /// again, so its destruction need not look at the subscription mutex.
    bool m_unreached = false;
};

#endif
