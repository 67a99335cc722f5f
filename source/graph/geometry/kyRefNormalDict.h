#ifndef KYREFNORMALDICT_H
#define KYREFNORMALDICT_H

#include "kyGraphExport.h"
#include "kyIndexVertex.h"
#include "kyRecycleData_kyBase.h"
#include "kyRefDict.h"
#include "kyRefNormalInfo.h"
#include "kyVec.h"

/// Float vectors as dictionary keys: hashed by the wrapping sum x + 2y + 4z
/// of the components' bit patterns, so that only vectors whose bits sum alike
/// meet in a bucket, and compared with the vector tolerance (2.3841858e-6 per
/// component).
template <>
struct kyDictKeyTraits<kyVec3_<float>, void>
{
    static unsigned int hash(const kyVec3_<float>& key) { return kyIndexVertex::hashOf(key); }
    static bool equal(const kyVec3_<float>& a, const kyVec3_<float>& b) { return a == b; }
};

/// The normal dictionary: positions to the vertices entered under them.
typedef kyRefDict<kyVec3_<float>, kyRefNormalInfo> kyRefNormalDictionary;

extern template class KYGRAPH_EXPORT kyRecycleData_kyBase<kyRefNormalDictionary>;

/// Holder of one normal dictionary from the process-wide pool of such
/// dictionaries (kyRecycleData_kyBase): made on construction, given back on
/// destruction, so that averaging large geometry reuses the dictionary's
/// buckets, entries and list nodes from call to call. A newly made
/// dictionary gets 1,000 buckets, automatic growth (to 4n + 3 buckets when
/// it holds 2n entries), entry recycling and node recycling in every bucket;
/// every holder finds its dictionary empty. The records a dictionary holds
/// stay referenced until it is taken again (or the pool is emptied).
class KYGRAPH_EXPORT kyRefNormalDict : public kyRecycleData_kyBase<kyRefNormalDictionary>
{
public:
    kyRefNormalDict() = default;
    ~kyRefNormalDict() override;

protected:
    void onNewItem(kyRefNormalDictionary& item) override;
    void onInitItem(kyRefNormalDictionary& item) override;
};

#endif
