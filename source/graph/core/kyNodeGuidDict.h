#ifndef KYNODEGUIDDICT_H
#define KYNODEGUIDDICT_H

#include "kyGUID.h"
#include "kyGraphExport.h"
#include "kyNode.h"
#include "kyRefPointer.h"

/// A node that carries a GUID-to-text dictionary into the scene. Read from
/// a stream it registers its dictionary for process-wide GUID lookups
/// (kyGuidStringDict::lookup) for as long as it lives; with the base-prefix
/// flag (on at construction) the texts then resolve relative to the file
/// that carried it: the prefix becomes the reading adapter's scheme and
/// directory, the postfix "?" and its options when it has any.
///
/// Dictionaries registered before keep answering for their GUIDs: the one
/// read comes after them in lookup order, and each GUID it shares with
/// them is reported as a warning.
class KYGRAPH_EXPORT kyNodeGuidDict : public kyNode
{
    KY_DECLARE_TYPE()
public:
    explicit kyNodeGuidDict(const kyString& name = kyString());
    /// The node part and the flag; the dictionary cloned (as a copy of its
    /// record and postfix) when its useDeepCopy is true, else shared. The
    /// copy's dictionary is not registered.
    kyNodeGuidDict(const kyNodeGuidDict& other);
    kyNodeGuidDict& operator=(const kyNodeGuidDict&) = delete;
    /// Unregisters the dictionary held and releases it.
    ~kyNodeGuidDict() override;

    kyReference* clone() const override;

    const kyRefPointer<kyGuidStringDict>& getDictionary() const { return m_dictionary; }
    /// Only replaces the reference: registers nothing, unregisters nothing.
    void setDictionary(const kyRefPointer<kyGuidStringDict>& dictionary) { m_dictionary = dictionary; }
    const bool& getUseBasePrefix() const { return m_useBasePrefix; }
    void setUseBasePrefix(const bool& use) { m_useBasePrefix = use; }

    /// The node record, the flag byte (0 or 1), the dictionary's record (an
    /// empty dictionary's when none is held).
    void write(kySerializeAdapter* adapter) override;
    /// The node record; unless adapter flag bit 31 is set, the flag (when
    /// present), then the held dictionary is unregistered and replaced by a
    /// new one read from the stream, prefixed as the class notes say, and
    /// registered.
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

private:
    kyRefPointer<kyGuidStringDict> m_dictionary;
    bool m_useBasePrefix;
};

#endif
