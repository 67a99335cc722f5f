#ifndef KYUSERDATADICTIONARY_H
#define KYUSERDATADICTIONARY_H

#include "kyBaseExport.h"
#include "kyDict.h"
#include "kyString.h"
#include "kyUserData.h"

class kyObject;

/// The user data of one object: names to user data, several entries per name
/// allowed (kept in the order they were added), the same user data under
/// several names or twice under one name allowed. It takes no references of
/// its own: entering an item calls its onAttach(owner, name) and removing it
/// calls onDetach(owner, name), which with the default hooks of kyUserData
/// hold one reference per entry.
///
/// 10 buckets with automatic growth, entry recycling off, last-found cache on.
/// Growth moves entries without attaching or detaching them again. The first
/// table of 10 buckets and the first two entries lie in the dictionary
/// itself (one allocation for all, as most objects have one or two user
/// data); growth allocates the next table, further entries their own chunks
/// (of four entries, then eight, and so on).
class KYBASE_EXPORT kyUserDataDictionary : public kyDict<kyString, kyUserData>
{
public:
    explicit kyUserDataDictionary(kyObject* owner);
    /// Detaches every entry that is still there.
    ~kyUserDataDictionary() override;
    kyUserDataDictionary(const kyUserDataDictionary&) = delete;
    kyUserDataDictionary& operator=(const kyUserDataDictionary&) = delete;

    kyObject* getOwner() const { return m_owner; }
    /// True when an entry under name holds data.
    bool containsEntry(const kyString& name, const kyUserData* data) const;

protected:
    void onInsert(Entry* entry, kyUserData* item) override;
    void onRemove(Entry* entry, kyUserData* item) override;

private:
    static constexpr unsigned int INITIAL_BUCKETS = 10;
    static constexpr unsigned int INLINE_ENTRIES = 2;

    kyObject* m_owner;
    /// The first bucket table and entries (see kyDict::useInlineStorage).
    InlineStorage<INITIAL_BUCKETS, INLINE_ENTRIES> m_storage;
};

#endif
