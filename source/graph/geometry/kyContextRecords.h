#ifndef KYCONTEXTRECORDS_H
#define KYCONTEXTRECORDS_H

#include <atomic>
#include <mutex>

/// Records of one drawable, one per context ID, for render threads that draw
/// the same drawable in different contexts at once. Asking for an index at or
/// past the count grows the records to cover it; growing never moves a
/// record: each record is allocated on its own, and the table of pointers is
/// replaced whole (under a lock) while readers may still walk the old one,
/// which is kept until the records go. A thread only ever touches the record
/// of its own context.
template <class T>
class kyContextRecords
{
public:
    kyContextRecords() : m_table(nullptr) {}
    /// Copies every record of other (the records' own copy rule).
    kyContextRecords(const kyContextRecords& other) : m_table(nullptr)
    {
        const Table* table = other.m_table.load(std::memory_order_acquire);
        if (!table)
            return;
        Table* copy = makeTable(table->m_count, nullptr);
        for (unsigned int i = 0; i < table->m_count; ++i)
            copy->m_items[i] = new T(*table->m_items[i]);
        m_table.store(copy, std::memory_order_release);
    }
    kyContextRecords& operator=(const kyContextRecords&) = delete;
    ~kyContextRecords() { clear(); }

    /// The record of index, made (with every one below it) when missing.
    T& get(unsigned int index)
    {
        Table* table = m_table.load(std::memory_order_acquire);
        if (table && index < table->m_count)
            return *table->m_items[index];
        return grow(index);
    }
    T& operator[](unsigned int index) { return get(index); }
    /// The record of index, or null when there is none yet.
    T* find(unsigned int index) const
    {
        const Table* table = m_table.load(std::memory_order_acquire);
        return table && index < table->m_count ? table->m_items[index] : nullptr;
    }
    unsigned int getSize() const
    {
        const Table* table = m_table.load(std::memory_order_acquire);
        return table ? table->m_count : 0;
    }
    /// Destroys every record and table (no thread may draw meanwhile).
    void clear()
    {
        Table* table = m_table.exchange(nullptr, std::memory_order_acq_rel);
        if (table) {
            for (unsigned int i = 0; i < table->m_count; ++i)
                delete table->m_items[i];
        }
        while (table) {
            Table* older = table->m_retired;
            delete[] table->m_items;
            delete table;
            table = older;
        }
    }

private:
    struct Table
    {
        unsigned int m_count;
        T** m_items;
        /// The table this one replaced, kept for readers still on it.
        Table* m_retired;
    };

    static Table* makeTable(unsigned int count, Table* retired)
    {
        Table* table = new Table;
        table->m_count = count;
        table->m_items = new T*[count];
        table->m_retired = retired;
        return table;
    }

    T& grow(unsigned int index)
    {
        std::lock_guard<std::mutex> hold(m_growth);
        Table* table = m_table.load(std::memory_order_acquire);
        const unsigned int before = table ? table->m_count : 0;
        if (index < before)
            return *table->m_items[index];
        Table* grown = makeTable(index + 1, table);
        for (unsigned int i = 0; i < before; ++i)
            grown->m_items[i] = table->m_items[i];
        for (unsigned int i = before; i <= index; ++i)
            grown->m_items[i] = new T();
        m_table.store(grown, std::memory_order_release);
        return *grown->m_items[index];
    }

    std::atomic<Table*> m_table;
    std::mutex m_growth;
};

#endif
