#ifndef KYNETADAPTERSUPPORT_H
#define KYNETADAPTERSUPPORT_H

#include "kyKeyDatabase.h"
#include "kySerializeAdapter.h"
#include "kyString.h"

#include <string>

/// The text with every leading and trailing "/" removed.
inline kyString kyNetStripSlashes(const kyString& text)
{
    const char* s = text.getString();
    unsigned int begin = 0;
    unsigned int end = text.length();
    while (begin < end && s[begin] == '/')
        ++begin;
    while (end > begin && s[end - 1] == '/')
        --end;
    return kyString(s + begin, static_cast<unsigned short>(end - begin));
}

/// The local interface a connecting adapter binds, the first that applies:
/// none when the option "no_nic" is yes, the adapter's own nicAddress, the
/// option "nic", the key "TOLVANE_HTTP_NIC" (environment first).
inline kyString kyNetChooseInterface(const kyString& options, const kyString& nicAddress)
{
    if (kySerializeAdapter::getURLAttributeValue(kyString("no_nic"), options, kyString()).yesNo())
        return kyString();
    if (!nicAddress.isEmpty())
        return nicAddress;
    const kyString option = kySerializeAdapter::getURLAttributeValue(kyString("nic"), options, kyString());
    if (!option.isEmpty())
        return option;
    return kyKeyDatabase::getUserKey(kyString("TOLVANE_HTTP_NIC"), kyString(), 0, 1);
}

/// The URL with the password of its user part ("user:password@") replaced
/// by "***", for error texts and messages. Only the part before the first
/// "/" after the scheme's slashes (or the first "?") is looked at.
inline kyString kyNetMaskPassword(const kyString& url)
{
    const std::string text(url.getString(), url.length());
    std::string::size_type start = text.find(':');
    if (start == std::string::npos)
        return url;
    ++start;
    while (start < text.size() && text[start] == '/')
        ++start;
    std::string::size_type end = text.find_first_of("/?", start);
    if (end == std::string::npos)
        end = text.size();
    const std::string::size_type at = text.rfind('@', end);
    if (at == std::string::npos || at < start)
        return url;
    const std::string::size_type colon = text.find(':', start);
    if (colon == std::string::npos || colon > at)
        return url;
    const std::string masked = text.substr(0, colon + 1) + "***" + text.substr(at);
    return kyString(masked.c_str());
}

/// The open in a network adapter's constructor: a URL of the adapter's own
/// scheme ("tcp:") is opened at once with open(url); a failed open is
/// reported as "Failed to open <kind> url '<url>'" (the password masked)
/// and KY_SERIALIZE_ADAPTER_ERROR_NOT_CONNECTED.
template <class Open>
void kyNetOpenOnConstruction(const kyString& url, const char* scheme, const char* kind, kyString* errorText,
                             kySerializeAdapterError* errorType, Open open)
{
    kyString base;
    kySerializeAdapter::getURLBaseEncoding(url, &base, nullptr, nullptr, nullptr, nullptr);
    if (base != scheme || open(url))
        return;
    if (errorText)
        *errorText = kyString::formatString("Failed to open %s url '%s'", kyString(kind), kyNetMaskPassword(url));
    if (errorType)
        *errorType = KY_SERIALIZE_ADAPTER_ERROR_NOT_CONNECTED;
}

#endif
