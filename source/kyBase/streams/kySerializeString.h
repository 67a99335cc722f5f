#ifndef KYSERIALIZESTRING_H
#define KYSERIALIZESTRING_H

#include "kyCacheData.h"
#include "kyDynamicArray.h"
#include "kyRecycleData_kyBase.h"
#include "kyReference.h"
#include "kySerializeAdapter.h"
#include "kySerializeData.h"
#include "kyString.h"

/// The pooled byte buffer into which kySerializeString collects what it
/// reads; every holder receives it empty, with its storage kept.
class KYBASE_EXPORT kyCacheSerializeString : public kyRecycleData_kyBase<kyDynamicArray<unsigned char>>
{
protected:
    void onInitItem(kyDynamicArray<unsigned char>& buffer) override;
};

/// A text on a stream as its UTF-8 bytes followed by an optional terminator
/// byte (0 by default): "abc" is written 61 62 63 00. A read collects bytes
/// up to the terminator (consumed, not stored) or the end of the data.
class KYBASE_EXPORT kySerializeString : public kySerializeData
{
public:
    explicit kySerializeString(unsigned char terminator = 0);
    kySerializeString(const kyString& text, unsigned char terminator = 0);

    void setTerminator(unsigned char terminator) { m_terminator = terminator; }
    unsigned char getTerminator() const { return m_terminator; }
    /// Without a terminator the text is written bare and a read takes every
    /// byte the adapter holds.
    void useTerminator(bool use) { m_useTerminator = use; }
    bool isTerminatorUsed() const { return m_useTerminator; }

    const kyString& operator=(const kyString& text);
    operator kyString&() { return m_string; }
    operator const kyString&() const { return m_string; }
    /// The text's bytes with a closing zero byte; an empty text when there is none.
    const char* getString() const { return m_string.getString(); }
    /// Sets the text to the formatted string.
    void format(const kyString& format, KY_ARGUMENTS_16_DECL);
    /// The text becomes the interned unique string with that identifier (an
    /// empty text takes the table's text for it); makeUnique's result.
    bool createUnique(unsigned short id);

    void write(kySerializeAdapter* adapter) override;
    /// Collects bytes while the adapter has data, up to the terminator. A
    /// text is at most 65,535 bytes: a longer run stops there, leaves the
    /// rest on the stream and sets the adapter's error text.
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    /// The text's length, plus 1 when the terminator is in use.
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    kyString m_string;
    unsigned char m_terminator;
    bool m_useTerminator;
};

/// A text on a stream as UTF-16 code units, little-endian by default (or most
/// significant byte first), always followed by a terminator unit (0 by
/// default): "abc" is written 61 00 62 00 63 00 00 00.
class KYBASE_EXPORT kySerializeStringWide : public kySerializeData
{
public:
    explicit kySerializeStringWide(unsigned short terminator = 0, bool bigEndian = false);

    void setTerminator(unsigned short terminator) { m_terminator = terminator; }
    unsigned short getTerminator() const { return m_terminator; }
    void setBigEndian(bool bigEndian) { m_bigEndian = bigEndian; }
    bool getBigEndian() const { return m_bigEndian; }

    const kyString& operator=(const kyString& text);
    operator kyString&() { return m_string; }
    operator const kyString&() const { return m_string; }
    const char* getString() const { return m_string.getString(); }
    /// The text as zero-ended UTF-16 in the calling thread's ring of buffers
    /// (valid until ten further such calls in the thread).
    const char16_t* getWideString() const { return m_string.getWideString(); }
    void format(const kyString& format, KY_ARGUMENTS_16_DECL);
    bool createUnique(unsigned short id);

    void write(kySerializeAdapter* adapter) override;
    /// Reads units while the adapter has data, up to the terminator unit. An
    /// odd last byte is the short-read failure of kySerializeBinary.
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    /// 2 bytes per UTF-16 unit plus 2 for the terminator.
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    kyString m_string;
    unsigned short m_terminator;
    bool m_bigEndian;
};

/// Formatted text straight onto an adapter, without terminator or byte-order
/// mark. Formats take up to sixteen kyArgument values as kyString::format does.
class KYBASE_EXPORT kyWriteAdapterStringUtils
{
public:
    /// The formatted text's UTF-8 bytes in one block write.
    static void writeAdapterString(kySerializeAdapter* adapter, const char* format, KY_ARGUMENTS_16_DECL);
    /// The 16-bit format is converted to UTF-8 first; the result's UTF-8 bytes
    /// in one block write.
    static void writeAdapterString(kySerializeAdapter* adapter, const char16_t* format, KY_ARGUMENTS_16_DECL);
    /// The formatted text as UTF-16 code units, 2 bytes each in the chosen order.
    static void writeAdapterString(kySerializeAdapter* adapter, unsigned char bigEndian, const char16_t* format,
                                   KY_ARGUMENTS_16_DECL);
};

/// What object streams attach to an adapter (as its associated data) to drive
/// their progress reports: the banner shown, the total byte count of the
/// stream and when progress was last reported (kyTime::systemSeconds).
class KYBASE_EXPORT kySerializeAdapterProgressInfo : public kyReference
{
    KY_DECLARE_TYPE()

public:
    kySerializeAdapterProgressInfo();
    ~kySerializeAdapterProgressInfo() override;

    KY_PROPERTY(kyString, Banner, m_banner)
    KY_PROPERTY(unsigned int, TotalLength, m_totalLength)
    KY_PROPERTY(double, Time, m_time)

private:
    kyString m_banner;
    unsigned int m_totalLength;
    double m_time;
};

#endif
