#ifndef KYDISTNOTIFICATIONDATA_H
#define KYDISTNOTIFICATIONDATA_H

#include "kyDistClassPool.h"
#include "kyDistThreadSafeReference.h"
#include "kyDistributionExport.h"
#include "kyDistributionFwd.h"
#include "kyDynamicType.h"
#include "kyGUID.h"
#include "kyString.h"

KY_DIST_DECLARE_CLASS_POOL(kyDistNotificationData)

/// One entry of a notification set: an attribute name with its value, both
/// fixed at construction. Entries come from the class pool
/// "kyDistNotificationData". The getters without a check expect a value of
/// the matching type (kyDynamicType's conversions apply).
class KYDISTRIBUTION_EXPORT kyDistNotificationData : public kyDistThreadSafeReference,
                                                     public kyMemBaseAlloc_kyDistNotificationData
{
    KY_DIST_USE_CLASS_POOL(kyDistNotificationData)

public:
    kyDistNotificationData(const kyString& name, const kyDynamicType& value);
    /// Copies of the attribute's name and value.
    explicit kyDistNotificationData(const kyDistAttribute* attribute);
    ~kyDistNotificationData() override;

    const kyString& getAttributeName() const { return m_name; }
    /// The value's type name ("num", "str", "guid", ...).
    kyString getAttributeType() const { return m_value.getDynamicType(); }
    const kyDynamicType& getAttributeValue() const { return m_value; }
    double getAttributeNumber() const { return m_value.getNumber(); }
    kyString getAttributeString() const { return m_value.getString(); }
    kyGUID getAttributeGuid() const { return m_value.getGUID(); }

    /// Library-internal, for an entry nothing else holds (kept by its
    /// client for reuse): takes the name (kept when it is the same text of
    /// the same length, interned or not alike, so its bytes are not copied
    /// again) and the value.
    void reuse(const kyString& name, const kyDynamicType& value)
    {
        if (m_name.length() != name.length() || m_name.getUniqueID() != name.getUniqueID() || !(m_name == name))
            m_name = name;
        m_value = value;
    }

private:
    kyDistNotificationData(const kyDistNotificationData&) = delete;
    kyDistNotificationData& operator=(const kyDistNotificationData&) = delete;

    // Fixed once the entry is in a set (see reuse).
    kyString m_name;
    kyDynamicType m_value;
};

#endif
