/*
 * Links translators to the message hub: language calls pass straight to kyMessageImplementation,
 * and switching the default translator installs or uninstalls one shared object.
 */
#include "kyMessageTranslatorInterface.h"

#include "implementation/kyMessageDelivery.h"
#include "kyMessage.h"

kyMessageTranslatorInterface::~kyMessageTranslatorInterface()
{
    // Done in the base destructor, so the hub drops any derived translator being destroyed.
    kyMessageImplementation::uninstallTranslator(this);
}

kyString kyMessageTranslatorInterface::getCurrentLanguage()
{
    return kyMessageImplementation::currentLanguage();
}

void kyMessageTranslatorInterface::setCurrentLanguage(const kyString& language)
{
    kyMessageImplementation::setCurrentLanguage(language);
}

void kyMessageTranslatorInterface::useDefaultTranslator(bool use)
{
    kyMessageTranslatorInterface* standard = kyMessage::getDefaultMessageTranslator();
    if (use)
        kyMessage::setMessageTranslator(standard);
    else
        kyMessageImplementation::uninstallTranslator(standard);
}
