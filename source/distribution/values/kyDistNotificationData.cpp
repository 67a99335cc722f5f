/*
 * Builds notification entries from a name and value or from an attribute.
 */
#include "kyDistNotificationData.h"

#include "kyDistAttribute.h"

KY_DIST_DEFINE_CLASS_POOL(kyDistNotificationData);

kyDistNotificationData::kyDistNotificationData(const kyString& name, const kyDynamicType& value)
    : m_name(name), m_value(value)
{
}

// A null attribute gives an empty name and a void value.
kyDistNotificationData::kyDistNotificationData(const kyDistAttribute* attribute)
    : m_name(attribute ? attribute->getName() : kyString()),
      m_value(attribute ? attribute->getValue() : kyDynamicType())
{
}

kyDistNotificationData::~kyDistNotificationData()
{
}
