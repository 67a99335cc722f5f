#include "kyExtRef.h"

#include "kySerializeString.h"
#include "implementation/kyGraphStream.h"

KY_DEFINE_TYPE(kyExtRef, kyNode);

namespace {

/// Reads a 0-terminated name into text when the adapter holds a byte.
void extRefTakeName(kySerializeAdapter* adapter, kyString& text)
{
    if (adapter->length() < 1)
        return;
    kySerializeString name;
    name.read(adapter);
    text = name.m_string;
}

} // namespace

kyExtRef::kyExtRef(const kyString& name) : kyNode(name) {}

kyExtRef::kyExtRef(const kyExtRef& other)
    : kyNode(other), m_resourceURL(other.m_resourceURL), m_objectID(other.m_objectID)
{
}

kyExtRef::~kyExtRef() = default;

kyReference* kyExtRef::clone() const
{
    return new kyExtRef(*this);
}

void kyExtRef::write(kySerializeAdapter* adapter)
{
    kyNode::write(adapter);
    kySerializeString(m_resourceURL).write(adapter);
    kySerializeString(m_objectID).write(adapter);
}

void kyExtRef::read(kySerializeAdapter* adapter)
{
    kyNode::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    extRefTakeName(adapter, m_resourceURL);
    extRefTakeName(adapter, m_objectID);
}

unsigned int kyExtRef::getDataSize(kySerializeAdapter* adapter) const
{
    return kyNode::getDataSize(adapter) + m_resourceURL.length() + m_objectID.length() + 2u;
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above, which the key is made from).
const bool s_kyExtRefFactoryRegistered = (kyObject::registerFactoryObject(new kyExtRef), true);
} // namespace
