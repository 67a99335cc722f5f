#ifndef KYLOADDEPENDANCYGROUP_KYL_H
#define KYLOADDEPENDANCYGROUP_KYL_H

#include "kyScene_kyl.h"

/// The element "kyLoadDependancyGroup": a plain group in the document. Its
/// dependency manager, subscriptions and pending count are not stored, so it
/// comes back without a manager (publishing mask 0 for its subtree) until
/// the application gives it one and subscribes it to its loaders.
class KYDB_EXPORT kyLoadDependancyGroup_kyl : public kyPlainGroup_kyl
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
};

#endif
