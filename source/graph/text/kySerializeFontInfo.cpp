/*
 * Moves one font description between m_info and an adapter, field by field through kyFontStream.
 * write, read and pushBack share one field order, and getDataSize counts the same fields, so a
 * change to one must be made in the other three. The byte order is not stored in the data: reader
 * and writer must agree on it beforehand.
 */
#include "kySerializeFontInfo.h"

#include "implementation/kyFontStream.h"

void kySerializeFontInfo::write(kySerializeAdapter* adapter)
{
    kyFontStream::putString(adapter, m_info.face);
    kyFontStream::put(adapter, m_info.characters, m_bigEndian);
    kyFontStream::put(adapter, m_info.size, m_bigEndian);
    kyFontStream::put(adapter, m_info.width, m_bigEndian);
    kyFontStream::put(adapter, m_info.rowHeight, m_bigEndian);
    for (unsigned char flag : {m_info.italic, m_info.bold, m_info.underline, m_info.strikeOut, m_info.smooth})
        adapter->write(static_cast<unsigned char>(flag ? 1 : 0));
}

void kySerializeFontInfo::read(kySerializeAdapter* adapter)
{
    if (adapter->length() >= 1)
        m_info.face = kyFontStream::takeString(adapter);
    kyFontStream::take(adapter, m_info.characters, m_bigEndian);
    kyFontStream::take(adapter, m_info.size, m_bigEndian);
    kyFontStream::take(adapter, m_info.width, m_bigEndian);
    kyFontStream::take(adapter, m_info.rowHeight, m_bigEndian);
    for (unsigned char* flag : {&m_info.italic, &m_info.bold, &m_info.underline, &m_info.strikeOut, &m_info.smooth})
        kyFontStream::take(adapter, *flag, m_bigEndian);
}

// Last field first, each field's bytes pushed so that they read back in order.
void kySerializeFontInfo::pushBack(kySerializeAdapter* adapter)
{
    // The flags are listed in reverse of write, since the byte pushed last is read first.
    for (unsigned char flag : {m_info.smooth, m_info.strikeOut, m_info.underline, m_info.bold, m_info.italic})
        adapter->pushBack(static_cast<unsigned char>(flag ? 1 : 0));
    kyFontStream::pushBack(adapter, m_info.rowHeight, m_bigEndian);
    kyFontStream::pushBack(adapter, m_info.width, m_bigEndian);
    kyFontStream::pushBack(adapter, m_info.size, m_bigEndian);
    kyFontStream::pushBack(adapter, m_info.characters, m_bigEndian);
    // The terminator is pushed before the face bytes so that it reads back behind them.
    adapter->pushBack(static_cast<unsigned char>(0));
    adapter->pushBack(reinterpret_cast<const unsigned char*>(m_info.face.getString()), m_info.face.length());
}

unsigned int kySerializeFontInfo::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    // 20 is the 0 byte, 2 for characters, 12 for three integers and 5 flags; "courier" gives 27.
    return m_info.face.length() + 20u;
}
