#ifndef KYDYNAMICLOADERMANAGER_H
#define KYDYNAMICLOADERMANAGER_H

#include "kyEvent.h"
#include "kyGraphExport.h"
#include "kyThread.h"

#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <vector>

class kyContext;
class kyDynamicLoader;
class kyNode;
class kyState;
class kyTexture;

/// A loader thread of the paging system. Ten exist for the whole process;
/// the first getNumberOfActiveLoaders() of them (1 by default) are bound to
/// loaders, round robin, at the loaders' first requests.
///
/// Each manager keeps its requests in buckets by key in ascending order: the
/// unload key (the lowest double) first, then the loaders' load priorities,
/// equal keys in request order. Its thread serves one request at a time: it
/// examines the queues, unloads and attaches under the edit hold of the node
/// lock, and loads (kyDbManager::loadDB), optimizes, pre-caches and wraps
/// the content without it, so renders go on during loads. Each pass also
/// drops load-on-access content not traversed for its access timeout,
/// checking at most 1,000 entries from where the last pass stopped. An idle
/// thread wakes at least every 100 ms.
///
/// The buckets, the access-timeout list and its cursor are guarded by the
/// manager's own lock (the wake-up event's mutex), taken after the node lock:
/// render threads share the render hold, so it does not keep their requests
/// apart. Locks, in order: the node lock, a loader's subscription mutex, a
/// manager's lock.
///
/// A request that throws fails that request only (state 7); the thread goes
/// on. The thread runs below normal priority and carries the name
/// "kyDynamicLoader".
class KYGRAPH_EXPORT kyDynamicLoaderManager : public kyThread
{
public:
    static constexpr unsigned int MAX_MANAGERS = 10;
    /// The key of unload requests: the lowest double.
    static const double UNLOAD_KEY;

    ~kyDynamicLoaderManager() override;

    /// Sets the keep-retry switch of kyDbManager; starts every active
    /// manager (all) or the one of index. Never waits.
    static void startManager(unsigned char index, bool all);
    /// Clears the keep-retry switch; stops every active manager (all) or the
    /// one of index, each waiting until its thread has left.
    static void stopManager(unsigned char index, bool all);
    static bool isManagerRunning(unsigned char index);
    /// The manager of index (below MAX_MANAGERS), else null.
    static kyDynamicLoaderManager* getManager(unsigned char index);
    /// Values above 10 become 10. A count of 0 binds like 1.
    static void setNumberOfActiveLoaders(unsigned char count);
    static unsigned char getNumberOfActiveLoaders();
    /// Every active manager is stopped, then runs until it has served one
    /// request (loaded, unloaded, failed or dropped) and ends.
    static void singleStepLoading();

    /// Puts loader on this manager's access-timeout list (one reference);
    /// false when it is there already. Under the node lock.
    bool addRenderTimeoutHandler(kyDynamicLoader* loader);
    /// Entries of the access-timeout list and queued requests.
    unsigned int getAccessListSize();
    unsigned int getQueuedRequests();

    /// While the counter is above 0, unload requests served by the threads
    /// are dropped (the content stays).
    static void preventUnload();
    static void allowUnload();
    static bool isUnloadAllowed();

    /// The render contexts loaded textures and programs are queued on.
    static void addRenderContext(kyContext* context);
    static void removeRenderContext(kyContext* context);
    static void clearRenderContexts();
    static unsigned int getNumberOfRenderContexts();
    /// Queues texture on every registered context's texture pre-cache.
    static void preCacheTexture(kyTexture* texture);
    /// Queues state on every registered context's program pre-cache.
    static void preCacheProgram(kyState* state);
    /// The recursive pre-cache of a loaded node (children of groups first).
    static void preCacheNode(kyNode* node);

    /// System shut-down: keep-retry off, every manager stopped, the render
    /// contexts cleared.
    static void shutDown();

protected:
    /// The thread body (see the class notes).
    void process() override;

private:
    friend class kyDynamicLoader;
    friend struct kyDynamicLoaderManagers;
    kyDynamicLoaderManager();

    /// One counted reference to a loader; copies share it (a node's
    /// kyRefPointer copy would clone it).
    class Hold
    {
    public:
        Hold(kyDynamicLoader* loader = nullptr);
        Hold(const Hold& other);
        Hold(Hold&& other) noexcept : m_loader(other.m_loader) { other.m_loader = nullptr; }
        Hold& operator=(const Hold& other);
        Hold& operator=(Hold&& other) noexcept;
        ~Hold();
        kyDynamicLoader* get() const { return m_loader; }
        kyDynamicLoader* operator->() const { return m_loader; }

    private:
        kyDynamicLoader* m_loader;
    };
    typedef std::deque<Hold> Bucket;
    typedef std::map<double, Bucket> BucketMap;
    typedef std::list<Hold> AccessList;

    /// The manager a new request binds to: round robin over the active ones.
    static kyDynamicLoaderManager* bindNext();
    /// Whether no manager holds queued or running work (under the node lock).
    static bool allIdle();
    /// Appends loader to the bucket of key (taking a recycled one when the
    /// key is new) and wakes the thread.
    void queueLoader(kyDynamicLoader* loader, double key);
    /// Takes loader out of the access-timeout list and every bucket.
    void removeLoader(kyDynamicLoader* loader);
    /// The access-timeout pass: the loaders whose content timed out.
    void collectTimedOut(std::vector<Hold>& expired);
    /// The first loader of the lowest non-empty bucket, recycling the empty
    /// buckets in front of it; null when there is no work.
    Hold takeWork();
    /// Serves one entry; false only for a failed load (which does not end
    /// a single step).
    bool serve(kyDynamicLoader* loader);
    /// Loads for loader without the edit hold, then attaches under it;
    /// false when the load failed.
    bool load(kyDynamicLoader* loader);
    /// The failure of a load: state 7, told.
    void failLoad(kyDynamicLoader* loader);
    /// Gives the thread's edit hold back; a hold that attached content is
    /// counted in the shared statistics.
    void releaseEditHold();
    /// Empties the lists at thread exit; final (the destructor) leaves them
    /// closed to loaders.
    void clearLists(bool final);

    BucketMap m_buckets;
    /// Emptied buckets kept for reuse (at most 100).
    std::vector<BucketMap::node_type> m_recycled;
    AccessList m_accessList;
    /// The entry the last timeout pass stopped at; end() stands before the first.
    AccessList::iterator m_cursor;
    /// The wake-up event; its mutex is the manager's lock.
    kyEvent m_wakeUp;
    bool m_singleStep = false;
    bool m_clearing = false;
    /// False from a request queued here until the thread finds its queue
    /// empty (or its lists cleared); written and read under the node lock.
    std::atomic<bool> m_idle{true};
    /// When the thread's current edit hold began, for a hold that attached
    /// content (else 0); the thread's own.
    double m_attachHoldStart = 0.0;
};

#endif
