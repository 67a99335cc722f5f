#ifndef KYREFPOINTER_H
#define KYREFPOINTER_H

#include "kyReference.h"

#include <atomic>
#include <cstring>
#include <type_traits>
#include <typeinfo>

/// Whether class T takes ref, unref and useDeepCopy from kyReference as they
/// are (declares none of them itself, nor inherits another declaration).
template <class T>
constexpr bool kyKeepsReferenceCounting()
{
    if constexpr (requires { &T::ref; &T::unref; &T::useDeepCopy; })
        return std::is_same_v<decltype(&T::ref), void (kyReference::*)()> &&
               std::is_same_v<decltype(&T::unref), void (kyReference::*)()> &&
               std::is_same_v<decltype(&T::useDeepCopy), bool (kyReference::*)() const>;
    else
        return false;
}

/// Smart pointer holding at most one reference to a T derived from kyReference.
/// Copy construction follows the held object's copy mode (a clone when it asks
/// for deep copies); assignment never clones.
///
/// Counting goes through the object's virtual ref, unref and useDeepCopy,
/// except for an object whose run-time type is exactly T when T keeps
/// kyReference's own three: the pointer then does their work inline (see
/// kyReference::inlineRef), which is what the virtual calls would run. For a
/// final T that needs no check of the object's type.
template <class T>
class kyRefPointer
{
public:
    kyRefPointer() : m_object(nullptr) {}
    kyRefPointer(T* object) : m_object(object)
    {
        if (m_object)
            refOf(m_object);
    }
    kyRefPointer(const kyRefPointer& other) : m_object(other.m_object)
    {
        T* object = m_object;
        if (!object)
            return;
        // One type check serves the copy mode and the count; sharing is the
        // usual case, the clone is out of line.
        if (inlineCounting(object)) [[likely]] {
            if (!object->inlineUseDeepCopy()) [[likely]] {
                object->inlineRef();
                return;
            }
        } else if (!object->useDeepCopy()) {
            object->ref();
            return;
        }
        m_object = referencedClone(object);
    }
    ~kyRefPointer()
    {
        if (m_object)
            unrefOf(m_object);
    }

    kyRefPointer& operator=(T* object)
    {
        if (object != m_object) {
            if (object)
                refOf(object);
            T* old = m_object;
            m_object = object;
            if (old)
                unrefOf(old);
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

private:
    /// The vtable address of an object found to be exactly a T, or null
    /// until one is. Another object with the same address is a T too; any
    /// other address (a subclass, or T's vtable in a second library) is
    /// checked by its type record as before.
    static inline std::atomic<const void*> s_exactVtable{nullptr};

    /// True when object's counting may run inline: its run-time type is T
    /// (its vtable is the one remembered, or else the type records'
    /// addresses agree; where they do not, the virtual calls run) and T keeps
    /// kyReference's counting.
    static bool inlineCounting(const T* object)
    {
        if constexpr (kyKeepsReferenceCounting<T>() && std::is_final_v<T>) {
            // A final class has no subclass: the object is a T.
            (void)object;
            return true;
        } else if constexpr (kyKeepsReferenceCounting<T>()) {
            // A polymorphic object starts with its vtable address.
            const void* vtable;
            std::memcpy(&vtable, static_cast<const void*>(object), sizeof vtable);
            const void* known = s_exactVtable.load(std::memory_order_relaxed);
            if (vtable == known) [[likely]]
                return true;
            if (&typeid(*object) != &typeid(T))
                return false;
            if (!known)
                s_exactVtable.store(vtable, std::memory_order_relaxed);
            return true;
        } else
            return false;
    }
    static void refOf(T* object)
    {
        if (inlineCounting(object)) [[likely]]
            object->inlineRef();
        else
            object->ref();
    }
    static void unrefOf(T* object)
    {
        if (inlineCounting(object)) [[likely]]
            object->inlineUnref();
        else
            object->unref();
    }
    /// A clone of object holding the reference a copy takes.
    [[gnu::cold, gnu::noinline]] static T* referencedClone(const T* object)
    {
        T* clone = static_cast<T*>(object->clone());
        refOf(clone);
        return clone;
    }
};

#endif
