#ifndef KYGFXPROGRAMCONTEXTRECORDS_H
#define KYGFXPROGRAMCONTEXTRECORDS_H

#include "kyDynamicArray.h"
#include "kyReference.h"

/// A program manager's data of one program: one Record per context ID (the
/// state owner's), kept in the program as its manager data. Record is a
/// plain struct whose default values mean "not built in this context".
template <class Record>
class kyGFXProgramContextRecords : public kyReference
{
public:
    kyGFXProgramContextRecords() : m_records(100) {}

    /// The record of a context ID; records up to it are created fresh.
    Record& getRecord(unsigned int contextID)
    {
        const unsigned int before = m_records.getSize();
        Record& record = m_records.get(contextID);
        for (unsigned int i = before; i <= contextID; ++i)
            m_records[i] = Record();
        return record;
    }
    /// Null when the context ID has no record yet.
    Record* findRecord(unsigned int contextID)
    {
        return contextID < m_records.getSize() ? &m_records[contextID] : nullptr;
    }
    kyDynamicArray<Record>& getRecords() { return m_records; }

private:
    kyDynamicArray<Record> m_records;
};

#endif
