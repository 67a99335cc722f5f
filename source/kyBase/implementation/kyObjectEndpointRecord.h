#ifndef KYOBJECTENDPOINTRECORD_H
#define KYOBJECTENDPOINTRECORD_H

#include "kySerializeAdapter.h"
#include "kySerializeString.h"
#include "kyString.h"

// The stored form of an object sender or receiver: its name and its URL as
// two zero-terminated texts.

inline void kyObjectEndpointWrite(kySerializeAdapter* adapter, const kyString& name, const kyString& url)
{
    kySerializeString(name, 0).write(adapter);
    kySerializeString(url, 0).write(adapter);
}

/// Reads the texts that are there (a missing one leaves its field as it was).
inline void kyObjectEndpointRead(kySerializeAdapter* adapter, kyString& name, kyString& url)
{
    kySerializeString text(0);
    if (adapter->hasData(1)) {
        text.read(adapter);
        name = text.m_string;
    }
    if (adapter->hasData(1)) {
        text.read(adapter);
        url = text.m_string;
    }
}

inline unsigned int kyObjectEndpointSize(const kyString& name, const kyString& url)
{
    return name.length() + url.length() + 2u;
}

#endif
