#ifndef KYSDKSENDER_H
#define KYSDKSENDER_H

#include "kyString.h"

/// The sender name of the library's own messages, "TolvaneSDK"; built on
/// first use.
inline const kyString& kySdkSender()
{
    static const kyString s_sender("TolvaneSDK");
    return s_sender;
}

#endif
