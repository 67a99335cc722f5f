#ifndef KYDISTINVOKEMESSAGE_H
#define KYDISTINVOKEMESSAGE_H

#include "kyDistributionExport.h"
#include "kyDynamicType.h"

/// A request that kyDistClientInterface::invoke hands to a client's
/// onInvoke: an identifier the application chooses and a value. It has no
/// stored form.
class KYDISTRIBUTION_EXPORT kyDistInvokeMessage
{
public:
    /// Identifier 0, void value.
    kyDistInvokeMessage();
    kyDistInvokeMessage(unsigned int id, const kyDynamicType& value);

    unsigned int getInvokeID() const { return m_id; }
    void setInvokeID(unsigned int id) { m_id = id; }
    const kyDynamicType& getValue() const { return m_value; }
    void setValue(const kyDynamicType& value) { m_value = value; }

    unsigned int m_id;
    kyDynamicType m_value;
};

#endif
