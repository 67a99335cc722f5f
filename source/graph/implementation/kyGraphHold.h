#ifndef KYGRAPHHOLD_H
#define KYGRAPHHOLD_H

/// One counted reference to a T that copies always share (kyRefPointer's
/// copy constructor clones objects that ask for deep copies): for snapshots
/// and containers of held objects, where a copy must stay the same object.
template <class T>
class kyGraphHold
{
public:
    kyGraphHold(T* object = nullptr) : m_object(object)
    {
        if (m_object)
            m_object->ref();
    }
    kyGraphHold(const kyGraphHold& other) : kyGraphHold(other.m_object) {}
    kyGraphHold(kyGraphHold&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    kyGraphHold& operator=(const kyGraphHold& other)
    {
        kyGraphHold copy(other);
        swap(copy);
        return *this;
    }
    kyGraphHold& operator=(kyGraphHold&& other) noexcept
    {
        kyGraphHold taken(static_cast<kyGraphHold&&>(other));
        swap(taken);
        return *this;
    }
    ~kyGraphHold()
    {
        if (m_object)
            m_object->unref();
    }
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }

private:
    void swap(kyGraphHold& other) noexcept
    {
        T* object = m_object;
        m_object = other.m_object;
        other.m_object = object;
    }
    T* m_object;
};

#endif
