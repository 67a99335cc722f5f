#ifndef KYGRAPHIDREGISTRY_H
#define KYGRAPHIDREGISTRY_H

// The process-wide ID registry of one class (the node IDs, the state IDs):
// 32-bit IDs to objects and back, and the highest ID used so far, under one
// mutex. An object keeps its own ID in a member the calls name (field;
// KY_NO_ID for none), so that reading it needs no lookup. Every call takes
// the mutex; it is recursive, so a caller holds it around a sequence that
// must stay whole (a take and the events it sends).
#include "kyBodyGuard.h"
#include "kyGraphFwd.h"
#include "kyMutex.h"

#include <unordered_map>

namespace kyGraphIDs {

template <class T>
class Registry
{
public:
    typedef unsigned int T::*Field;

    kyMutex& mutex() { return m_mutex; }

    /// The object that holds id; null for none.
    T* find(unsigned int id)
    {
        kyBodyGuard guard(m_mutex);
        const auto found = m_byID.find(id);
        return found != m_byID.end() ? found->second : nullptr;
    }

    bool contains(const T* object)
    {
        kyBodyGuard guard(m_mutex);
        return m_byObject.find(object) != m_byObject.end();
    }

    /// Gives id (not KY_NO_ID) to object: its own former ID is freed, the
    /// former holder of id loses it (its field becomes KY_NO_ID), and the
    /// highest ID used rises to id. Returns the former holder; null for none.
    T* take(T* object, Field field, unsigned int id)
    {
        kyBodyGuard guard(m_mutex);
        T* holder = find(id);
        if (id > m_maxUsed)
            m_maxUsed = id;
        if (object->*field != KY_NO_ID) {
            m_byObject.erase(object);
            m_byID.erase(object->*field);
        }
        object->*field = id;
        if (holder) {
            holder->*field = KY_NO_ID;
            m_byObject.erase(holder);
        }
        m_byID[id] = object;
        m_byObject[object] = id;
        return holder;
    }

    /// Frees object's ID (its field becomes KY_NO_ID); false when it holds
    /// none.
    bool release(T* object, Field field)
    {
        kyBodyGuard guard(m_mutex);
        if (object->*field == KY_NO_ID || m_byObject.find(object) == m_byObject.end())
            return false;
        m_byObject.erase(object);
        m_byID.erase(object->*field);
        object->*field = KY_NO_ID;
        return true;
    }

    /// Every object loses its ID; the highest ID used is 0 again.
    void clear(Field field)
    {
        kyBodyGuard guard(m_mutex);
        for (auto& entry : m_byID)
            entry.second->*field = KY_NO_ID;
        m_byID.clear();
        m_byObject.clear();
        m_maxUsed = 0;
    }

    /// Counts id as used without giving it to anyone.
    void reserve(unsigned int id)
    {
        kyBodyGuard guard(m_mutex);
        if (id > m_maxUsed)
            m_maxUsed = id;
    }

    unsigned int getMaxUsed()
    {
        kyBodyGuard guard(m_mutex);
        return m_maxUsed;
    }

private:
    kyMutex m_mutex;
    std::unordered_map<unsigned int, T*> m_byID;
    std::unordered_map<const T*, unsigned int> m_byObject;
    unsigned int m_maxUsed = 0;
};

} // namespace kyGraphIDs

#endif
