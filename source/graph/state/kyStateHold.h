#ifndef KYSTATEHOLD_H
#define KYSTATEHOLD_H

/// One counted reference to a T that copies always share (kyRefPointer's
/// copy constructor clones objects that ask for deep copies): the entries of
/// a state's texture, environment, generation and program lists and its
/// materials, where resolved and recorded copies must hold the same objects.
template <class T>
class kyStateHold
{
public:
    kyStateHold(T* object = nullptr) : m_object(object)
    {
        if (m_object)
            m_object->ref();
    }
    kyStateHold(const kyStateHold& other) : kyStateHold(other.m_object) {}
    kyStateHold(kyStateHold&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    /// Holding the same object already changes no count: recording an
    /// unchanged set over last frame's copy takes no (atomic) count at all.
    kyStateHold& operator=(const kyStateHold& other)
    {
        if (m_object == other.m_object)
            return *this;
        kyStateHold copy(other);
        swap(copy);
        return *this;
    }
    kyStateHold& operator=(kyStateHold&& other) noexcept
    {
        kyStateHold taken(static_cast<kyStateHold&&>(other));
        swap(taken);
        return *this;
    }
    ~kyStateHold()
    {
        if (m_object)
            m_object->unref();
    }
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    operator T*() const { return m_object; }

private:
    void swap(kyStateHold& other) noexcept
    {
        T* object = m_object;
        m_object = other.m_object;
        other.m_object = object;
    }
    T* m_object;
};

#endif
