#ifndef KYDISTEVENTATTRIBUTE_H
#define KYDISTEVENTATTRIBUTE_H

#include "kyDistAttribute.h"
#include "kyDistClassPool.h"
#include "kyDistributionExport.h"

KY_DIST_DECLARE_CLASS_POOL(kyDistEventAttribute)

/// The element of an event's attribute dictionary: an attribute, from the
/// class pool "kyDistEventAttribute". Iterators and getters hand out its
/// attribute part; its stored form is the attribute's.
class KYDISTRIBUTION_EXPORT kyDistEventAttribute : public kyMemBaseAlloc_kyDistEventAttribute
{
public:
    /// Empty name, void value.
    kyDistEventAttribute();
    kyDistEventAttribute(const kyDistEventAttribute& other);
    explicit kyDistEventAttribute(const kyDistAttribute& attribute);
    kyDistEventAttribute(const kyString& name, const kyDynamicType& value);
    /// The other attribute's value under name.
    kyDistEventAttribute(const kyString& name, const kyDistEventAttribute& other);
    kyDistEventAttribute& operator=(const kyDistEventAttribute& other);
    virtual ~kyDistEventAttribute();

    kyDistAttribute& getAttribute() { return m_attribute; }
    const kyDistAttribute& getAttribute() const { return m_attribute; }

    bool store(kySerializeAdapter* adapter) const { return m_attribute.store(adapter); }
    bool restore(kySerializeAdapter* adapter) { return m_attribute.restore(adapter); }

private:
    kyDistAttribute m_attribute;
};

#endif
