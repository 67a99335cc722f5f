#include "kyCleanupReference.h"

#include "kyList.h"
#include "kyMutex.h"

namespace {

typedef kyList<kyCleanupReference> CleanupList;

/// The list lock. It is created on first use and never destroyed, so that
/// holders in the static storage of any library can register and unregister
/// during start-up and unload, in whatever order those run.
const kyMutex& listLock()
{
    static const kyMutex* lock = new kyMutex();
    return *lock;
}

/// The cleanup list, sorted by level (the sort value). It exists only while it
/// has members or while someone holds the list lock. Both statics below are
/// touched only under the lock.
constinit CleanupList* s_list = nullptr;
constinit unsigned int s_lockDepth = 0;
/// Holders registered while a release walk runs, and the number of walks
/// running. A walk skips them: a holder made during the walk may sit at the
/// address of one the walk saw and that was destroyed meanwhile.
constinit CleanupList* s_joined = nullptr;
constinit unsigned int s_walks = 0;

/// Holds the list lock; the outermost guard deletes an empty list on release.
class ListGuard
{
public:
    ListGuard()
    {
        listLock().waitLock();
        ++s_lockDepth;
    }
    ~ListGuard()
    {
        if (--s_lockDepth == 0 && s_list && s_list->isEmpty()) {
            delete s_list;
            s_list = nullptr;
        }
        listLock().unLock();
    }
    ListGuard(const ListGuard&) = delete;
    ListGuard& operator=(const ListGuard&) = delete;

    /// Newest first within a level.
    void add(kyCleanupReference* holder, int level)
    {
        if (!s_list)
            s_list = new CleanupList;
        s_list->insertSortedFirst(holder, static_cast<double>(level));
        if (s_walks != 0) {
            if (!s_joined)
                s_joined = new CleanupList;
            s_joined->append(holder);
        }
    }
    void remove(kyCleanupReference* holder)
    {
        if (s_list)
            s_list->remove(holder);
        if (s_joined)
            s_joined->remove(holder);
    }
    bool joinedDuringWalk(const kyCleanupReference* holder) const { return s_joined && s_joined->contains(holder); }
    void beginWalk() { ++s_walks; }
    void endWalk()
    {
        if (--s_walks == 0) {
            delete s_joined;
            s_joined = nullptr;
        }
    }
    bool contains(const kyCleanupReference* holder) const { return s_list && s_list->contains(holder); }
    CleanupList* list() const { return s_list; }
};

} // namespace

kyCleanupReference::kyCleanupReference(kyReference* object, int level)
    : kyRefPointer<kyReference>(object), m_level(level)
{
    if (m_object) {
        ListGuard guard;
        guard.add(this, m_level);
    }
}

kyCleanupReference::kyCleanupReference(const kyCleanupReference& other)
    : kyRefPointer<kyReference>(other), m_level(other.m_level)
{
    if (m_object) {
        ListGuard guard;
        guard.add(this, m_level);
    }
}

kyCleanupReference& kyCleanupReference::operator=(const kyCleanupReference& other)
{
    ListGuard guard;
    m_level = other.m_level;
    kyRefPointer<kyReference>::operator=(other.m_object);
    if (m_object) {
        guard.remove(this);
        guard.add(this, m_level);
    }
    return *this;
}

kyCleanupReference& kyCleanupReference::operator=(kyReference* object)
{
    ListGuard guard;
    kyRefPointer<kyReference>::operator=(object);
    if (m_object) {
        guard.remove(this);
        guard.add(this, m_level);
    }
    return *this;
}

kyCleanupReference::~kyCleanupReference()
{
    {
        ListGuard guard;
        guard.remove(this);
    }
    // The base destructor releases the object, outside the list lock.
}

void kyCleanupReference::cleanUpReferences(int level)
{
    // Objects are released outside the list lock: their destructors take
    // locks of their own (a pool's), and code holding such a lock registers
    // holders, which takes the list lock. Releasing under the list lock
    // would take the two in both orders.
    CleanupList snapshot;
    {
        ListGuard guard;
        if (!guard.list())
            return;
        // Walk a copy: releasing an object may register or unregister holders.
        snapshot = *guard.list();
        guard.beginWalk();
    }
    // Ends the walk however the loop is left (a release may throw).
    struct WalkEnd
    {
        ~WalkEnd()
        {
            ListGuard guard;
            guard.endWalk();
        }
    } walkEnd;
    for (const CleanupList::Node* node = snapshot.getFirstNode(); node; node = node->m_next) {
        kyCleanupReference* holder = node->m_item;
        if (!holder)
            break;
        if (level != -1 && node->m_sortValue != static_cast<double>(level))
            continue;
        kyReference* object;
        {
            ListGuard guard;
            // An earlier release may have unregistered this holder, typically by
            // destroying it: only holders still in the live list are touched.
            if (!guard.contains(holder) || guard.joinedDuringWalk(holder))
                continue;
            object = holder->m_object;
            if (object && !object->releaseRefs())
                continue;
            holder->m_object = nullptr;
            guard.remove(holder);
        }
        if (object)
            object->unref();
    }
}
