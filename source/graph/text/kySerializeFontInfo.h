#ifndef KYSERIALIZEFONTINFO_H
#define KYSERIALIZEFONTINFO_H

#include "kyFontInfo.h"
#include "kyGraphExport.h"
#include "kySerializeData.h"

/// A font description in a stream, in the chosen byte order (big-endian by
/// default): face (bytes and a 0 byte), characters (16-bit), size, width,
/// rowHeight (32-bit), italic, bold, underline, strikeOut, smooth (a byte
/// each); face length + 20 bytes. read takes each field only while the data
/// holds it, else the field keeps its value.
class KYGRAPH_EXPORT kySerializeFontInfo : public kySerializeData
{
public:
    explicit kySerializeFontInfo(const kyFontInfo& info = kyFontInfo()) : m_info(info), m_bigEndian(true) {}

    kySerializeFontInfo& operator=(const kyFontInfo& info)
    {
        m_info = info;
        return *this;
    }
    operator kyFontInfo() const { return m_info; }
    const kyFontInfo& getFontInfo() const { return m_info; }

    void setBigEndian(bool bigEndian) { m_bigEndian = bigEndian; }
    bool getBigEndian() const { return m_bigEndian; }

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    /// Pushes the description back so that the next read returns it.
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

private:
    kyFontInfo m_info;
    bool m_bigEndian;
};

#endif
