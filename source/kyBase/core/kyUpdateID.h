#ifndef KYUPDATEID_H
#define KYUPDATEID_H

#include "kyBaseExport.h"
#include "kyDynamicArray.h"
#include "kyInitValue.h"
#include "kyQueue.h"

#include <cstdint>

/// Change counter: an object increments its update ID on every change, and
/// consumers compare it with the value they saw last.
class KYBASE_EXPORT kyUpdateIDInterface
{
public:
    /// Starts from the low 32 bits of the object's own address, so that two
    /// live objects start with different IDs.
    kyUpdateIDInterface() : m_updateID(static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(this))) {}
    kyUpdateIDInterface(const kyUpdateIDInterface& other);
    /// The target does not take the source's ID: it takes its own
    /// address-based one, so it counts as changed.
    kyUpdateIDInterface& operator=(const kyUpdateIDInterface& other);

    unsigned int getUpdateID() const { return m_updateID; }
    void setUpdateID(unsigned int id) { m_updateID = id; }
    /// One more change (wraps at 2^32).
    void updateID() { ++m_updateID; }

private:
    unsigned int m_updateID;
};

/// Change counter plus, for every consumer index, a mask of the features
/// that changed since that consumer last looked. A consumer index seen for the
/// first time finds every feature changed.
class KYBASE_EXPORT kyUpdateIDFeatureInterface
{
public:
    kyUpdateIDFeatureInterface();

    unsigned int getUpdateID() const { return m_updateID; }
    void setUpdateID(unsigned int id) { m_updateID = id; }

    /// One more change; mask is added to the mask of every known consumer.
    void updateID(unsigned int mask);
    /// Sets the mask of every known consumer to mask.
    void setFeatureMask(unsigned int mask);
    /// True when any bit of mask changed for consumer index (which becomes known).
    bool checkFeature(unsigned int mask, unsigned int index);
    /// Marks the bits of mask as seen by consumer index.
    void resetFeatureMask(unsigned int mask, unsigned int index);

    /// The consumers known so far, and the storage allocated for them.
    unsigned int getConsumerCount() const { return m_featureMasks.getSize(); }
    unsigned int getConsumerCapacity() const { return m_featureMasks.getCapacity(); }

private:
    unsigned int m_updateID;
    kyDynamicArray<kyInitValue<unsigned int, 4294967295u>> m_featureMasks;
};

/// The consumer's side: the last update ID it saw, per consumer index
/// (0 for an index not used yet).
class KYBASE_EXPORT kyLookupUpdateID
{
public:
    kyLookupUpdateID();

    unsigned int getUpdateID(unsigned int index);
    void setUpdateID(unsigned int index, unsigned int id);
    /// Sets every allocated entry to 0.
    void clear();

    unsigned int getCount() const { return m_updateIDs.getSize(); }
    unsigned int getCapacity() const { return m_updateIDs.getCapacity(); }

private:
    kyDynamicArray<kyInitValue<unsigned int, 0u>> m_updateIDs;
};

/// Hands out 32-bit identifiers from 0 upwards and takes them back for
/// reuse: a freed ID is the next one handed out.
class KYBASE_EXPORT kyUniqueIDManager
{
public:
    kyUniqueIDManager();
    virtual ~kyUniqueIDManager();

    unsigned int allocateID();
    void freeID(unsigned int id);

private:
    kyQueue<unsigned int> m_freeIDs;
    unsigned int m_nextBase;
};

#endif
