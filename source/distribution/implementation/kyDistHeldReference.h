#ifndef KYDISTHELDREFERENCE_H
#define KYDISTHELDREFERENCE_H

/// A reference taken over from a queue without a change of the count,
/// released at the end of the scope unless handed on: where a record moves
/// from a queue to the thread that executes it, a reference pointer would
/// take one reference and the queue drop another.
template <class T>
class kyDistHeldReference
{
public:
    explicit kyDistHeldReference(T* record) : m_record(record) {}
    ~kyDistHeldReference()
    {
        if (m_record)
            m_record->unref();
    }
    kyDistHeldReference(const kyDistHeldReference&) = delete;
    kyDistHeldReference& operator=(const kyDistHeldReference&) = delete;

    T* get() const { return m_record; }
    T* operator->() const { return m_record; }
    /// Hands the reference on: the scope's end releases nothing.
    void release() { m_record = nullptr; }

private:
    T* m_record;
};

#endif
