#include "kyMessageTranslatorInterface.h"

#include "implementation/kyMessageDelivery.h"

kyMessageTranslatorInterface::~kyMessageTranslatorInterface()
{
    kyMessageImplementation::uninstallTranslator(this);
}
