#ifndef KYREFPOINTER_H
#define KYREFPOINTER_H

#include "kyReference.h"

/// Smart pointer holding at most one reference to a T derived from kyReference.
/// Copy construction follows the held object's copy mode (a clone when it asks
/// for deep copies); assignment never clones.
template <class T>
class kyRefPointer
{
public:
    kyRefPointer() : m_object(nullptr) {}
    kyRefPointer(T* object) : m_object(object)
    {
        if (m_object)
            m_object->ref();
    }
    kyRefPointer(const kyRefPointer& other) : m_object(other.m_object)
    {
        if (m_object) {
            if (m_object->useDeepCopy())
                m_object = static_cast<T*>(m_object->clone());
            m_object->ref();
        }
    }
    ~kyRefPointer()
    {
        if (m_object)
            m_object->unref();
    }

    kyRefPointer& operator=(T* object)
    {
        if (object != m_object) {
            if (object)
                object->ref();
            T* old = m_object;
            m_object = object;
            if (old)
                old->unref();
        }
        return *this;
    }
    kyRefPointer& operator=(const kyRefPointer& other) { return *this = other.m_object; }

    /// Forwards the copy mode to the held object.
    virtual void setCopyMode(const kyCopyMode& mode)
    {
        if (m_object)
            m_object->setCopyMode(mode);
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    operator T*() const { return m_object; }
    bool valid() const { return m_object != nullptr; }

protected:
    T* m_object;
};

#endif
