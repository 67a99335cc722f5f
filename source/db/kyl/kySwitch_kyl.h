#ifndef KYSWITCH_KYL_H
#define KYSWITCH_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kySwitch": "switch_value", "name_activation",
/// "bit_activation", "mask_values", "mask_word_count", "mask_value_count",
/// then the group part; its mask table is written as "switch_mask_value"
/// elements after the node part (a switch with name activation or mask
/// values always carries an "id" for them).
class KYDB_EXPORT kySwitch_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

/// The element "switch_mask_value": one word of a switch's mask table,
/// naming its switch by "switch" ("Missing reference in switch_mask_value
/// switch='%d'" when nothing has that id). Written by kySwitch_kyl.
class KYDB_EXPORT switch_mask_value_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
