/*
 * Connects the node, transform and switch classes to their scripted method tables and takes these
 * out again. A file-wide flag pairs the two functions: registering works only while it is clear,
 * unregistering only while it is set, so repeated calls do nothing and a new registration can
 * follow an unregistration. The flag has no lock, so both calls belong on one thread.
 */
#include "kyNodeInterfaces.h"

#include "kyMessage.h"
#include "kyNode.h"
#include "kyNodeInvokeInterface.h"
#include "kyRefPointer.h"
#include "kySwitch.h"
#include "kySwitchInvokeInterface.h"
#include "kyTransform.h"
#include "kyTransformInvokeInterface.h"

namespace {
/// Set between a registration and the next unregistration.
unsigned char s_kyNodeInterfacesRegistered = 0;
} // namespace

void kyRegisterNodeInterfaces()
{
    if (s_kyNodeInterfacesRegistered)
        return;
    kyMessage::message(KY_MESSAGE_NOTICE, "Register Dynamic Node Interfaces");

    // The method is entered under its ID, its script name and the member function that runs it.
    // The local reference keeps the table alive while it is filled and registered.
    const kyRefPointer<kyNodeInvokeInterface> node = new kyNodeInvokeInterface;
    node->addMethod(kyNodeInvokeInterface::DEBUG_METHOD, "debug", &kyNodeInvokeInterface::debugMethod);
    kyObjectInvokeInterface::registerInterface(kyNode::getClassType(), node.get());

    const kyRefPointer<kyTransformInvokeInterface> transform = new kyTransformInvokeInterface;
    transform->addMethod(kyTransformInvokeInterface::SET_HPR, "setHPR", &kyTransformInvokeInterface::setHPRMethod);
    transform->addMethod(kyTransformInvokeInterface::SET_SCALE, "setScale",
                         &kyTransformInvokeInterface::setScaleMethod);
    transform->addMethod(kyTransformInvokeInterface::SET_TRANSLATION, "setTranslation",
                         &kyTransformInvokeInterface::setTranslationMethod);
    kyObjectInvokeInterface::registerInterface(kyTransform::getClassType(), transform.get());

    const kyRefPointer<kySwitchInvokeInterface> switches = new kySwitchInvokeInterface;
    // No methods are added to the switch table here, unlike the other two.
    kyObjectInvokeInterface::registerInterface(kySwitch::getClassType(), switches.get());

    // Set last, after all three tables have been handed to the registry.
    s_kyNodeInterfacesRegistered = 1;
}

void kyUnregisterNodeInterfaces()
{
    if (!s_kyNodeInterfacesRegistered)
        return;
    kyMessage::message(KY_MESSAGE_NOTICE, "Unregister Dynamic Node Interfaces");
    kyObjectInvokeInterface::unRegisterInterface(kyNodeInvokeInterface::getClassType());
    kyObjectInvokeInterface::unRegisterInterface(kyTransformInvokeInterface::getClassType());
    kyObjectInvokeInterface::unRegisterInterface(kySwitchInvokeInterface::getClassType());
    s_kyNodeInterfacesRegistered = 0;
}
