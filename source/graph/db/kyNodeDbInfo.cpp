/*
 * Keeps named values on a node inside one attribute container stored as user data. Reads and
 * removals find it through a type-checked lookup, and only the setter creates it. When the lookup
 * gives null, the value getters repeat its checks one by one to tell which failed, so both helpers
 * must test the same conditions.
 */
#include "kyNodeDbInfo.h"

#include "kyDynamicTypeCustom.h"
#include "kyNode.h"
#include "kyUserDataAttributeContainer.h"

namespace {

const char* const kyNodeDbInfoKey = "UserDataDbInfo";

/// The node's info container, or null when it has none of that type.
kyUserDataAttributeContainer* nodeDbInfoContainer(const kyNode* node)
{
    kyUserData* data = node ? node->getUserData(kyNodeDbInfoKey) : nullptr;
    // The type check must come before the cast below, because other code can store any user data
    // under this key.
    if (!data || !data->isOfType(kyUserDataAttributeContainer::getClassType()))
        return nullptr;
    return static_cast<kyUserDataAttributeContainer*>(data);
}

/// The error value of a node whose info cannot be read; void when it can.
kyDynamicType nodeDbInfoError(const kyNode* node)
{
    if (!node)
        return kyDynamicTypeError("No Node");
    kyUserData* data = node->getUserData(kyNodeDbInfoKey);
    if (!data)
        return kyDynamicTypeError("No User Data");
    if (!data->isOfType(kyUserDataAttributeContainer::getClassType()))
        return kyDynamicTypeError("Wrong type of user data");
    return kyDynamicType();
}

} // namespace

void kySetNodeDbInfo(kyNode* node, const kyString& name, const kyDynamicType& value)
{
    if (!node)
        return;
    kyUserDataAttributeContainer* container = nodeDbInfoContainer(node);
    if (!container) {
        // An object of another type is taken off first, so the key leads to the new container
        // afterwards.
        if (kyUserData* foreign = node->getUserData(kyNodeDbInfoKey))
            node->removeUserData(kyNodeDbInfoKey, foreign);
        container = new kyUserDataAttributeContainer;
        node->addUserData(kyNodeDbInfoKey, container);
    }
    container->setAttribute(name, value);
}

kyDynamicType kyGetNodeDbInfo(const kyNode* node)
{
    const kyUserDataAttributeContainer* container = nodeDbInfoContainer(node);
    if (!container)
        return nodeDbInfoError(node);
    return kyDynamicTypeCustom<kyDynamicTypeContainer>(*container);
}

kyDynamicType kyGetNodeDbInfo(const kyNode* node, const kyString& name)
{
    const kyUserDataAttributeContainer* container = nodeDbInfoContainer(node);
    if (!container)
        return nodeDbInfoError(node);
    // A void value here means that the info exists without this name, unlike the error values
    // above.
    if (!container->hasAttribute(name))
        return kyDynamicType();
    return container->getAttribute(name);
}

bool kyHasNodeDbInfo(const kyNode* node)
{
    // Tests presence only, so it can be true while both getters answer "Wrong type of user data".
    return node && node->getUserData(kyNodeDbInfoKey) != nullptr;
}

bool kyHasNodeDbInfo(const kyNode* node, const kyString& name)
{
    const kyUserDataAttributeContainer* container = nodeDbInfoContainer(node);
    return container && container->hasAttribute(name);
}

void kyRemoveNodeDbInfo(kyNode* node, const kyString& name)
{
    kyUserDataAttributeContainer* container = nodeDbInfoContainer(node);
    if (!container)
        return;
    container->removeAttribute(name);
    // The container goes with its last value, so the node-only kyHasNodeDbInfo turns false again.
    if (container->getNumberOfAttributes() == 0)
        node->removeUserData(kyNodeDbInfoKey, container);
}
