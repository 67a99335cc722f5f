/*
 * Lets several objects share one set of named attributes and hear of its changes. Attaching takes
 * a reference and adds a list entry, and detaching gives both back. Attribute changes arrive in
 * onAttributeEvent, which passes them along that list, while streaming goes straight to the
 * attribute base.
 */
#include "kyUserDataAttributeContainer.h"

#include "kyObject.h"

#include <vector>

KY_DEFINE_TYPE(kyUserDataAttributeContainer, kyUserData);

kyUserDataAttributeContainer::kyUserDataAttributeContainer() : kyUserData(), kyDynamicTypeContainer(1) {}

kyUserDataAttributeContainer::kyUserDataAttributeContainer(const kyUserDataAttributeContainer& other)
    : kyUserData(other), kyDynamicTypeContainer(other), m_owners()
{
}

kyUserDataAttributeContainer::~kyUserDataAttributeContainer()
{
    // Done here, while m_owners still exists and virtual calls still reach this class's
    // onAttributeEvent.
    removeAllAttributes();
}

kyReference* kyUserDataAttributeContainer::clone() const
{
    // The copy constructor copies the attributes and the copy mode; the
    // owner list starts empty.
    return new kyUserDataAttributeContainer(*this);
}

void kyUserDataAttributeContainer::onAttach(kyObject* owner, const kyString& /*name*/)
{
    // One reference and one entry per attachment: an object holding the container under two names
    // is listed twice and told twice.
    ref();
    m_owners.append(owner);
}

void kyUserDataAttributeContainer::onDetach(kyObject* owner, const kyString& /*name*/)
{
    // The owners still listed (this one included) learn that the attributes go.
    if (getRef() == 1)
        removeAllAttributes();
    // Before unref, which may end this object and the list with it.
    m_owners.remove(owner);
    unref();
}

bool kyUserDataAttributeContainer::isEqualTo(const kyUserData* other) const
{
    if (!other || other->getType() != getType())
        return false;
    const kyUserDataAttributeContainer* container = static_cast<const kyUserDataAttributeContainer*>(other);
    // The loop below walks only this container's names, so extra attributes in the other would go
    // unnoticed without this.
    if (container->getNumberOfAttributes() != getNumberOfAttributes())
        return false;
    kyDynamicTypeContainerIterator it(*this);
    kyString name;
    while (const kyDynamicType* value = it(&name)) {
        if (container->getAttribute(name) != *value)
            return false;
    }
    return true;
}

void kyUserDataAttributeContainer::onAttributeEvent(kyDynamicTypeEvent event, const kyString& name)
{
    // The owners are taken first, so that a handler that attaches or detaches
    // the container does not pull the list from under the walk.
    constexpr unsigned int LOCAL = 8;
    kyObject* local[LOCAL];
    std::vector<kyObject*> many;
    kyObject** owners = local;
    const unsigned int count = m_owners.getSize();
    // Up to 8 owners fit on the stack; a ninth moves the copy to the heap.
    if (count > LOCAL) {
        many.resize(count);
        owners = many.data();
    }
    unsigned int n = 0;
    for (kyListNode<kyObject>* node = m_owners.getFirstNode(); node && n < count; node = node->m_next)
        owners[n++] = node->m_item;
    for (unsigned int i = 0; i < n; ++i) {
        if (owners[i])
            owners[i]->onUserDataAttributeEvent(this, event, name);
    }
}

void kyUserDataAttributeContainer::write(kySerializeAdapter* adapter)
{
    // The base must be named: a plain write(adapter) would call this override again without end.
    kyDynamicTypeContainer::write(adapter);
}

void kyUserDataAttributeContainer::read(kySerializeAdapter* adapter)
{
    kyDynamicTypeContainer::read(adapter);
}

void kyUserDataAttributeContainer::pushBack(kySerializeAdapter* adapter)
{
    kyDynamicTypeContainer::pushBack(adapter);
}

unsigned int kyUserDataAttributeContainer::getDataSize(kySerializeAdapter* adapter) const
{
    return kyDynamicTypeContainer::getDataSize(adapter);
}
