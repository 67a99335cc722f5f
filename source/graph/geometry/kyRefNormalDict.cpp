/*
 * Prepares pooled normal dictionaries: onNewItem sizes and configures one, while onInitItem only
 * empties it.
 */
#include "kyRefNormalDict.h"

template class kyRecycleData_kyBase<kyRefNormalDictionary>;

kyRefNormalDict::~kyRefNormalDict() = default;

void kyRefNormalDict::onNewItem(kyRefNormalDictionary& item)
{
    item.clear();
    // The copy takes the empty dictionary's table of 1,000 buckets.
    item = kyRefNormalDictionary(1000, true);
    // Set after the assignment, so that nothing it copies can undo these settings.
    item.setAutoGrow(true);
    item.setRecycleEntries(true);
    item.setBucketNodeRecycling(true);
}

void kyRefNormalDict::onInitItem(kyRefNormalDictionary& item)
{
    item.clear();
}
