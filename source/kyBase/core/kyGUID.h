#ifndef KYGUID_H
#define KYGUID_H

#include "kyBaseExport.h"
#include "kyMutex.h"
#include "kyRefData.h"
#include "kyRefDict.h"
#include "kyReference.h"
#include "kySerializeData.h"
#include "kyString.h"
#include "kyThreadSafeReference.h"

class kySerializeAdapter;
class kyTime;

#ifndef KY_GUID_STRUCT_DEFINED
#define KY_GUID_STRUCT_DEFINED
/// The platform GUID structure that platform interfaces take by reference.
/// Declared here with the same layout on every platform: Data1 to Data3 in
/// host byte order, Data4 as stored.
struct _GUID
{
    unsigned int Data1;
    unsigned short Data2;
    unsigned short Data3;
    unsigned char Data4[8];
};
#endif

/// The last eight bytes of a kyGUID, in order.
struct KYBASE_EXPORT kyGUIDBytes
{
    kyGUIDBytes(unsigned char b0 = 0, unsigned char b1 = 0, unsigned char b2 = 0, unsigned char b3 = 0,
                unsigned char b4 = 0, unsigned char b5 = 0, unsigned char b6 = 0, unsigned char b7 = 0)
        : m_bytes{b0, b1, b2, b3, b4, b5, b6, b7}
    {
    }
    unsigned char& operator[](unsigned int i) { return m_bytes[i]; }
    const unsigned char& operator[](unsigned int i) const { return m_bytes[i]; }

    unsigned char m_bytes[8];
};

/// The system's 128-bit identifier: a plain 16-byte value with the layout of
/// _GUID. Its text form is 38 characters, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
/// in upper-case hexadecimal; parsing accepts either case and the form with or
/// without braces, and turns anything else into the null GUID with a warning.
///
/// generate() makes time-based identifiers like version-1 UUIDs: a 60-bit
/// timestamp in 100 ns units since 1582-10-15, a clock sequence from the
/// generating thread and a node from a stable per-machine number. The
/// timestamps one thread puts into its GUIDs strictly increase. No lock.
class KYBASE_EXPORT kyGUID
{
public:
    /// The null GUID.
    kyGUID() : m_guid{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}} {}
    /// An empty text gives the null GUID without a message; otherwise parses.
    explicit kyGUID(const kyString& text);
    /// Parses length characters; length 0 measures up to the terminating 0.
    explicit kyGUID(const char* text, unsigned int length = 0);
    /// The same on 16-bit characters.
    explicit kyGUID(const char16_t* text, unsigned int length = 0);
    /// The same on the platform's wide characters.
    explicit kyGUID(const wchar_t* text, unsigned int length = 0);
    /// The two 64-bit words in memory order (see getGUID).
    kyGUID(const unsigned long long& word0, const unsigned long long& word1);
    kyGUID(unsigned int first, unsigned short second, unsigned short third, const kyGUIDBytes& bytes);
    kyGUID(const _GUID& guid) : m_guid(guid) {}
    kyGUID(const kyGUID& other) = default;
    kyGUID(kyGUID&& other) = default;

    kyGUID& operator=(const _GUID& guid)
    {
        m_guid = guid;
        return *this;
    }
    kyGUID& operator=(const kyGUID& other) = default;
    kyGUID& operator=(kyGUID&& other) = default;

    /// The value itself, viewed as the platform structure.
    operator _GUID&() { return m_guid; }
    _GUID& getGUID() { return m_guid; }
    const _GUID& getConstGUID() const { return m_guid; }

    /// word0 = first | second << 32 | third << 48; word1 = the last eight
    /// bytes read as a little-endian number (byte 0 lowest).
    void getGUID(unsigned long long& word0, unsigned long long& word1) const;
    /// first; second | third << 16; bytes 0..3 and bytes 4..7 little-endian.
    void getGUID(unsigned int& w0, unsigned int& w1, unsigned int& w2, unsigned int& w3) const;

    /// The 38-character upper-case text form with braces.
    kyString asString() const;

    bool operator==(const kyGUID& other) const;
    bool operator!=(const kyGUID& other) const { return !(*this == other); }
    bool operator==(const _GUID& other) const { return *this == kyGUID(other); }
    bool operator!=(const _GUID& other) const { return !(*this == kyGUID(other)); }
    /// Word 0 first, then word 1, both as unsigned 64-bit numbers.
    bool operator<(const kyGUID& other) const;

    /// The XOR of the four 32-bit words.
    unsigned int hash() const;

    bool isNull() const;
    void reset() { *this = kyGUID(); }

    /// Overwrites the value with a newly generated GUID.
    void generate();
    static kyGUID generateGUID();
    /// The stable per-machine number generated GUIDs are made from (the same
    /// in every process of the machine), never 0. It does not show the
    /// system's machine identifier itself.
    static unsigned long long getMachineNumber();

    /// Version 1: the third field, read as a signed 16-bit number, in 4096..8191.
    bool isTimeBased() const;
    bool isNameBased() const { return (m_guid.Data3 >> 12) == 3; }
    bool isRandomBased() const { return (m_guid.Data3 >> 12) == 4; }
    bool isStandardDCE() const { return false; }
    /// The time a time-based GUID was made; kyTime(0) for any other.
    kyTime getGenerationTime() const;

private:
    _GUID m_guid;
};

/// Dictionary from kyGUID to text with a prefix and a postfix added to every
/// text it returns, and a binary stream form. Reference counting and every
/// member operation except entries() run under the dictionary's own mutex.
///
/// Dictionaries registered with addDictionary are asked in registration order
/// by the static lookup(), which the URL layer uses to resolve braced GUIDs.
class KYBASE_EXPORT kyGuidStringDict : public kyReference, public kySerializeData
{
    KY_DECLARE_TYPE()

public:
    kyGuidStringDict();
    kyGuidStringDict(const kyGuidStringDict&) = delete;
    kyGuidStringDict& operator=(const kyGuidStringDict&) = delete;
    ~kyGuidStringDict() override;

    /// Stores text under guid, replacing an entry with an equal key.
    void enter(const kyGUID& guid, const kyString& text);
    /// prefix + text + postfix when guid is present, else the empty string.
    kyString find(const kyGUID& guid);
    /// The number of entries, read without the mutex.
    unsigned int entries() const { return m_dict.getSize(); }

    void setPrefix(const kyString& prefix);
    void setPostfix(const kyString& postfix);
    const kyString& getPrefix() const;
    const kyString& getPostfix() const;

    /// Appends dictionary to the registry (taking a reference) unless it is
    /// registered already.
    static void addDictionary(kyGuidStringDict* dictionary);
    /// Removes the first registration of dictionary and releases the
    /// registry's reference; nothing when it is not registered.
    static void removeDictionary(kyGuidStringDict* dictionary);
    /// The first non-empty find(guid) of the registered dictionaries.
    static kyString lookup(const kyGUID& guid);

    // Reference counting under the dictionary's mutex.
    void ref() override;
    void unref() override;
    unsigned int unrefNoDelete() override;
    bool checkDelete() override;
    unsigned int getRef() const override;

    /// Stream form: the prefix zero-terminated, a little-endian 32-bit entry
    /// count, then per entry the 16-byte GUID and the zero-terminated text.
    void write(kySerializeAdapter* adapter) override;
    /// Replaces the entries by those of the stream. A stream that ends early
    /// yields the entries it holds in full; the postfix is left unchanged.
    void read(kySerializeAdapter* adapter) override;
    /// Always a fatal error: a dictionary cannot be un-read.
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

private:
    // The last release of a text may happen on the deallocation thread while
    // the dictionary drops its own reference: the count is atomic.
    typedef kyRefData<kyString, kyThreadSafeReference> Text;

    kyString m_prefix;
    kyString m_postfix;
    kyMutex m_mutex;
    kyRefDict<kyGUID, Text> m_dict;
};

/// The value wrapper of a kyGUID: 16 bytes on the stream, the first field as
/// 32-bit and the second and third as 16-bit numbers most significant byte
/// first, then the last eight bytes as stored (the byte order of RFC 4122).
class KYBASE_EXPORT kySerializeGUID : public kySerializeData
{
public:
    kySerializeGUID() : m_guid() {}
    kySerializeGUID(const kyGUID& guid) : m_guid(guid) {}

    kyGUID& operator=(const kyGUID& guid)
    {
        m_guid = guid;
        return m_guid;
    }
    operator const kyGUID&() const { return m_guid; }

    void write(kySerializeAdapter* adapter) override;
    /// The three number fields fail like any short binary read (the adapter's
    /// error is set and a fatal error raised); the last eight bytes are taken
    /// as far as they arrive.
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* /*adapter*/) const override { return 16; }

private:
    kyGUID m_guid;
};

#endif
