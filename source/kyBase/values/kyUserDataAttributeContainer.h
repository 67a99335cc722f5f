#ifndef KYUSERDATAATTRIBUTECONTAINER_H
#define KYUSERDATAATTRIBUTECONTAINER_H

#include "kyBaseExport.h"
#include "kyDynamicTypeContainer.h"
#include "kyList.h"
#include "kyUserData.h"

class kyObject;

/// Attributes (named dynamic values) attached to objects as user data. The
/// container lists every object it is attached to, in attach order, and
/// reports each change of its attributes to all of them through
/// kyObject::onUserDataAttributeEvent (data: this container, name: the
/// attribute). When its last attachment goes, it removes its attributes
/// (telling the owners still listed) before it is released.
///
/// Its stream operations are those of kyDynamicTypeContainer (the same bytes).
class KYBASE_EXPORT kyUserDataAttributeContainer : public kyUserData, public kyDynamicTypeContainer
{
    KY_DECLARE_TYPE()

public:
    /// No attributes, no owners, reference count 0; one hash bucket.
    kyUserDataAttributeContainer();
    /// Removes the attributes (reported to any owner still listed).
    ~kyUserDataAttributeContainer() override;
    kyUserDataAttributeContainer& operator=(const kyUserDataAttributeContainer&) = delete;

    /// A new container with a copy of the attributes and the same copy mode,
    /// no owners, reference count 0.
    kyReference* clone() const override;

    /// Takes a reference and lists owner.
    void onAttach(kyObject* owner, const kyString& name) override;
    /// When this detach gives back the last reference, removes all attributes
    /// first; then unlists owner (its first occurrence) and releases the reference.
    void onDetach(kyObject* owner, const kyString& name) override;
    /// True when other is exactly of this class and holds the same attributes
    /// (names and values).
    bool isEqualTo(const kyUserData* other) const override;

    /// Reports the event to every listed owner, in attach order.
    void onAttributeEvent(kyDynamicTypeEvent event, const kyString& name) override;

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    /// The objects the container is attached to, in attach order (one item
    /// per attachment).
    const kyList<kyObject>& getOwners() const { return m_owners; }

private:
    kyUserDataAttributeContainer(const kyUserDataAttributeContainer& other);

    kyList<kyObject> m_owners;
};

#endif
