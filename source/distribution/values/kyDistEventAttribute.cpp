/*
 * Wraps a kyDistAttribute as a pooled dictionary element, with construction, copying and
 * assignment all passed on to that one member.
 */
#include "kyDistEventAttribute.h"

KY_DIST_DEFINE_CLASS_POOL(kyDistEventAttribute);

kyDistEventAttribute::kyDistEventAttribute() : m_attribute()
{
}

kyDistEventAttribute::kyDistEventAttribute(const kyDistEventAttribute& other)
    : kyMemBaseAlloc_kyDistEventAttribute(), m_attribute(other.m_attribute)
{
}

kyDistEventAttribute::kyDistEventAttribute(const kyDistAttribute& attribute) : m_attribute(attribute)
{
}

kyDistEventAttribute::kyDistEventAttribute(const kyString& name, const kyDynamicType& value)
    : m_attribute(name, value)
{
}

// Takes only the value from other; its name is dropped in favour of the one given, so other itself
// stays unchanged.
kyDistEventAttribute::kyDistEventAttribute(const kyString& name, const kyDistEventAttribute& other)
    : kyMemBaseAlloc_kyDistEventAttribute(), m_attribute(name, other.m_attribute.getValue())
{
}

kyDistEventAttribute& kyDistEventAttribute::operator=(const kyDistEventAttribute& other)
{
    m_attribute = other.m_attribute;
    return *this;
}

kyDistEventAttribute::~kyDistEventAttribute()
{
}
