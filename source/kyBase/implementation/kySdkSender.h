#ifndef KYSDKSENDER_H
#define KYSDKSENDER_H

#include "kyMessage.h"
#include "kyString.h"

/// The sender name of the library's own messages, "TolvaneSDK"; built on
/// first use.
inline const kyString& kySdkSender()
{
    static const kyString s_sender("TolvaneSDK");
    return s_sender;
}

/// A text of the library's own, translated in the "TolvaneSDK" domain.
inline kyString kySdkTranslated(const char* text)
{
    return kyMessage::translate(kySdkSender(), kyString(text));
}

#endif
