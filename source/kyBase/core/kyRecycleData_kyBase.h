#ifndef KYRECYCLEDATA_KYBASE_H
#define KYRECYCLEDATA_KYBASE_H

#include "kyBodyGuard.h"
#include "kyCleanupReference.h"
#include "kyMemory.h"
#include "kyMutex.h"
#include "kyRefData.h"
#include "kyRefList.h"
#include "kyRefPointer.h"

/// Holder of one pooled T: construction takes an object from a process-wide
/// pool of Ts (or creates one), destruction gives it back, so that work
/// buffers are reused instead of reallocated. The pool is a stack: the most
/// recently returned object is the next one handed out.
///
/// The held object is prepared on first access: a new object passes
/// onNewItem once, and every object passes onInitItem for every holder that
/// touches it. A new object that was never accessed is not pooled.
///
/// At unload the pool's cleanup object (registered with kyCleanupReference at
/// CLEANUP_LEVEL) empties the pool and switches pooling off; holders
/// destroyed after that simply release their objects.
///
/// Level is the cleanup level of the pool (0, the base library's, unless a
/// library's holders ask for their own): each level has a pool of its own for
/// the same T, so a library's holders keep their pool apart from the base
/// library's and see it emptied at that library's clean-up.
template <class T, int Level = 0>
class kyRecycleData_kyBase
{
public:
    typedef kyRefData<T, kyReference> Item;

    /// The cleanup level of the pool.
    static constexpr int CLEANUP_LEVEL = Level;

    kyRecycleData_kyBase();
    /// Takes over other's object (pooled or not, prepared or not); other is
    /// left holding nothing and prepares a fresh object if it is used again.
    kyRecycleData_kyBase(kyRecycleData_kyBase&& other) noexcept : m_data(), m_flags(other.m_flags)
    {
        // Handed over by pointer: copying the kyRefPointer would follow the
        // object's copy mode and clone it.
        m_data = other.m_data.get();
        other.m_data = nullptr;
        other.m_flags = UNPREPARED | NEW_ITEM;
    }
    /// Gives the object back to the pool (when it was taken from there or has
    /// been prepared, pooling is on and the pool is not full) or releases it.
    virtual ~kyRecycleData_kyBase();

    /// The held object, prepared for this holder on the first call.
    T& getData()
    {
        prepare();
        return *m_data;
    }
    T& operator*() { return getData(); }
    T* operator->() { return &getData(); }

    /// Whether returned objects are pooled (on at start; off after the cleanup).
    static void setEnabled(bool on);
    static bool isEnabled();
    /// The most objects the pool keeps (4294967295, no limit, at start).
    static void setMaxStorageCount(unsigned int count);
    static unsigned int getMaxStorageCount();
    /// The number of objects waiting in the pool.
    static unsigned int getStorageCount();
    /// Releases every object waiting in the pool (pooling stays as it is).
    static void clearStorage();

protected:
    /// Called once with a newly created object, on its first access.
    virtual void onNewItem(T& item) { (void)item; }
    /// Called with the object on the first access of every holder.
    virtual void onInitItem(T& item) { (void)item; }

    /// The held object as it is, without preparing it (for a destructor that
    /// decides whether the object may go back to the pool).
    T& peekData() { return *m_data; }
    /// Whether an object is held (false after the holder was moved from).
    bool holdsData() const { return m_data.valid(); }
    /// Makes the destruction release the held object instead of pooling it.
    void releaseOnDestruction() { m_flags |= NO_RETURN; }

private:
    kyRecycleData_kyBase(const kyRecycleData_kyBase&) = delete;
    kyRecycleData_kyBase& operator=(const kyRecycleData_kyBase&) = delete;

    enum : unsigned char {
        UNPREPARED = 1, ///< not yet prepared for this holder
        NEW_ITEM = 2,   ///< created new, not taken from the pool, and not yet prepared
        NO_RETURN = 4,  ///< never given back to the pool
    };

    /// Empties the pool when the cleanup machinery releases it.
    class kyRecycleCleanup : public kyReference
    {
    public:
        ~kyRecycleCleanup() override;
    };

    /// The pool's state, one set per T. It is built on first use (thread-safe
    /// static initialisation), so holders work from static initialisers of any
    /// translation unit, and its members are destroyed in reverse order at
    /// exit: s_cleanUp first, which empties the pool while the lock and the
    /// pool still live; the lock's kyMemCheck marker then tells later
    /// holders that the pool is gone.
    struct Statics
    {
        // The pool's list keeps its spare nodes, so that taking and giving
        // back an object allocates nothing under the pool's lock.
        Statics() { s_recycleData.setNodeRecycling(true); }

        kyRefList<Item> s_recycleData;
        kyMemCheck<kyMutex> s_recycleDataLock;
        unsigned char s_enabled = 1;
        unsigned int s_maxStorageCount = 0xffffffffu;
        kyCleanupReference s_cleanUp{nullptr, CLEANUP_LEVEL};
    };
    static Statics& statics();

    void prepare()
    {
        if (!(m_flags & UNPREPARED))
            return;
        m_flags &= static_cast<unsigned char>(~UNPREPARED);
        if (!m_data.valid())
            m_data = new Item;
        if (m_flags & NEW_ITEM) {
            m_flags &= static_cast<unsigned char>(~NEW_ITEM);
            onNewItem(*m_data);
        }
        onInitItem(*m_data);
    }

    kyRefPointer<Item> m_data;
    unsigned char m_flags;
};

// Defined outside the class body so that an explicit instantiation exported
// by a library is the one its clients use: one pool per T and library.
template <class T, int Level>
typename kyRecycleData_kyBase<T, Level>::Statics& kyRecycleData_kyBase<T, Level>::statics()
{
    static Statics s_statics;
    return s_statics;
}

template <class T, int Level>
KY_NO_SANITIZE_VPTR kyRecycleData_kyBase<T, Level>::kyRecycleData_kyBase() : m_data(), m_flags(UNPREPARED)
{
    Statics& s = statics();
    if (s.s_recycleDataLock.isValidMemory()) {
        kyBodyGuard guard(s.s_recycleDataLock);
        if (!s.s_cleanUp.valid())
            s.s_cleanUp = new kyRecycleCleanup;
        if (Item* pooled = s.s_recycleData.getFirst()) {
            // Hold it before the pool lets go of it.
            m_data = pooled;
            s.s_recycleData.removeFirst();
            return;
        }
        m_data = new Item;
    } else {
        // Past the pool's lifetime (exit): a plain new object.
        m_data = new Item;
    }
    m_flags |= NEW_ITEM;
}

template <class T, int Level>
KY_NO_SANITIZE_VPTR kyRecycleData_kyBase<T, Level>::~kyRecycleData_kyBase()
{
    Statics& s = statics();
    if (m_data.valid() && s.s_recycleDataLock.isValidMemory()) {
        kyBodyGuard guard(s.s_recycleDataLock);
        if (!(m_flags & (NEW_ITEM | NO_RETURN)) && s.s_enabled && s.s_recycleData.getSize() < s.s_maxStorageCount)
            s.s_recycleData.insert(m_data.get());
        m_data = nullptr;
    }
    m_data = nullptr;
}

template <class T, int Level>
KY_NO_SANITIZE_VPTR kyRecycleData_kyBase<T, Level>::kyRecycleCleanup::~kyRecycleCleanup()
{
    Statics& s = statics();
    if (!s.s_recycleDataLock.isValidMemory())
        return;
    kyBodyGuard guard(s.s_recycleDataLock);
    s.s_enabled = 0;
    // Releases (hence deletes) every pooled object and the last removed one.
    s.s_recycleData.clear();
}

template <class T, int Level>
void kyRecycleData_kyBase<T, Level>::setEnabled(bool on)
{
    Statics& s = statics();
    kyBodyGuard guard(s.s_recycleDataLock);
    s.s_enabled = on ? 1 : 0;
}

template <class T, int Level>
bool kyRecycleData_kyBase<T, Level>::isEnabled()
{
    Statics& s = statics();
    kyBodyGuard guard(s.s_recycleDataLock);
    return s.s_enabled != 0;
}

template <class T, int Level>
void kyRecycleData_kyBase<T, Level>::setMaxStorageCount(unsigned int count)
{
    Statics& s = statics();
    kyBodyGuard guard(s.s_recycleDataLock);
    s.s_maxStorageCount = count;
}

template <class T, int Level>
unsigned int kyRecycleData_kyBase<T, Level>::getMaxStorageCount()
{
    Statics& s = statics();
    kyBodyGuard guard(s.s_recycleDataLock);
    return s.s_maxStorageCount;
}

template <class T, int Level>
unsigned int kyRecycleData_kyBase<T, Level>::getStorageCount()
{
    Statics& s = statics();
    kyBodyGuard guard(s.s_recycleDataLock);
    return s.s_recycleData.getSize();
}

template <class T, int Level>
void kyRecycleData_kyBase<T, Level>::clearStorage()
{
    Statics& s = statics();
    kyBodyGuard guard(s.s_recycleDataLock);
    s.s_recycleData.clear();
}

#endif
