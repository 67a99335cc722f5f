#ifndef KYDYNAMICTYPE_H
#define KYDYNAMICTYPE_H

#include "kyArray.h"
#include "kyBaseExport.h"
#include "kyList.h"
#include "kyReference.h"
#include "kySerializeData.h"
#include "kyString.h"
#include "kyUniqueString.h"
#include "kyVec.h"

#include <atomic>
#include <cstring>

class kyGUID;
class kySerializeAdapter;

/// Objects that a dynamic value keeps alive: every object that enters gains a
/// reference, every object that leaves loses it. A copy holds the same
/// objects again (shared, one more reference each). Never serialized.
class KYBASE_EXPORT kyDynRefList : public kyList<kyReference>
{
public:
    kyDynRefList() = default;
    kyDynRefList(const kyDynRefList& other) : kyList<kyReference>() { copyFrom(other); }
    kyDynRefList& operator=(const kyDynRefList& other)
    {
        copyFrom(other);
        return *this;
    }
    ~kyDynRefList() override { kyDynRefList::clear(); }
    void clear() override { kyList<kyReference>::clear(); }
    void onInsert(kyReference* item) override
    {
        if (item)
            item->ref();
    }
    void onRemove(kyReference* item) override
    {
        if (item)
            item->unref();
    }
};

/// Unique-string identifiers reserved for the texts below: stored values
/// refer to built-in tags and fixed error texts by these numbers, so they are
/// the same in every process and never change.
enum kyDynamicTypeTagID : unsigned short {
    KY_DYN_ID_STR = 1,
    KY_DYN_ID_VOID = 2,
    KY_DYN_ID_NUM = 3,
    KY_DYN_ID_PTR = 4,
    KY_DYN_ID_REF = 5,
    KY_DYN_ID_ERROR = 6,
    KY_DYN_ID_LLNUM = 7,
    KY_DYN_ID_ARRAY = 8,
    KY_DYN_ID_VEC2 = 9,
    KY_DYN_ID_VEC3 = 10,
    KY_DYN_ID_VEC4 = 11,
    KY_DYN_ID_CONT = 12,
    KY_DYN_ID_CHAIN = 13,
    KY_DYN_ID_VALUE_NOT_SET = 14,
    KY_DYN_ID_NOT_IMPLEMENTED = 15,
    KY_DYN_ID_OK = 16,
    KY_DYN_ID_TEST_OK = 17,
    KY_DYN_ID_TEST_FAIL = 18,
    KY_DYN_ID_GUID = 19,
    KY_DYN_ID_TTAG = 20,
    KY_DYN_ID_GRAMMAR_DEFINE = 21,
    KY_DYN_ID_GRAMMAR_DOLLAR = 22,
    KY_DYN_ID_MISSING_IDENTIFIER = 23,
};

/// A reserved text: its fixed identifier and its text, known at compile
/// time. Nothing is built at load time and nothing depends on the
/// unique-string table, so the constants below can be used from any static
/// initialiser or destructor and after the table has been torn down. Passed
/// where a kyString is expected it becomes the interned text (interned again
/// when the table was torn down); kyDynamicType::is compares it by
/// identifier without touching the table.
class kyDynReservedText
{
public:
    constexpr kyDynReservedText(kyDynamicTypeTagID id, const char* text) : m_id(id), m_text(text) {}

    constexpr unsigned short getUniqueID() const { return m_id; }
    constexpr const char* getString() const { return m_text; }
    /// The interned text under the identifier.
    inline operator kyString() const;

private:
    unsigned short m_id;
    const char* m_text;
};

// The reserved tags and texts.
inline constexpr kyDynReservedText kyDynTagStr(KY_DYN_ID_STR, "str");
inline constexpr kyDynReservedText kyDynTagVoid(KY_DYN_ID_VOID, "void");
inline constexpr kyDynReservedText kyDynTagNum(KY_DYN_ID_NUM, "num");
inline constexpr kyDynReservedText kyDynTagPtr(KY_DYN_ID_PTR, "ptr");
inline constexpr kyDynReservedText kyDynTagRef(KY_DYN_ID_REF, "ref");
inline constexpr kyDynReservedText kyDynTagError(KY_DYN_ID_ERROR, "error");
inline constexpr kyDynReservedText kyDynTagLLNum(KY_DYN_ID_LLNUM, "llnum");
inline constexpr kyDynReservedText kyDynTagArray(KY_DYN_ID_ARRAY, "array");
inline constexpr kyDynReservedText kyDynTagVec2(KY_DYN_ID_VEC2, "vec2");
inline constexpr kyDynReservedText kyDynTagVec3(KY_DYN_ID_VEC3, "vec3");
inline constexpr kyDynReservedText kyDynTagVec4(KY_DYN_ID_VEC4, "vec4");
inline constexpr kyDynReservedText kyDynTagCont(KY_DYN_ID_CONT, "cont");
inline constexpr kyDynReservedText kyDynTagChain(KY_DYN_ID_CHAIN, "chain");
inline constexpr kyDynReservedText kyDynTextValueNotSet(KY_DYN_ID_VALUE_NOT_SET, "Value not set");
inline constexpr kyDynReservedText kyDynTextNotImplemented(KY_DYN_ID_NOT_IMPLEMENTED, "Not implemented");
inline constexpr kyDynReservedText kyDynTextOK(KY_DYN_ID_OK, "OK");
inline constexpr kyDynReservedText kyDynTextTestOK(KY_DYN_ID_TEST_OK, "Test OK");
inline constexpr kyDynReservedText kyDynTextTestFAIL(KY_DYN_ID_TEST_FAIL, "Test FAIL");
inline constexpr kyDynReservedText kyDynTagGuid(KY_DYN_ID_GUID, "guid");
inline constexpr kyDynReservedText kyDynTagTtag(KY_DYN_ID_TTAG, "ttag");
inline constexpr kyDynReservedText kyDynGrammarDefine(KY_DYN_ID_GRAMMAR_DEFINE, "::=");
inline constexpr kyDynReservedText kyDynGrammarDollar(KY_DYN_ID_GRAMMAR_DOLLAR, "$");
inline constexpr kyDynReservedText kyDynTextMissingIdentifier(KY_DYN_ID_MISSING_IDENTIFIER, "Missing Identifier");

/// The variant value of the system: a type tag plus the payload in its stored
/// (serialized, little-endian) form, decoded by the getters on demand, plus
/// an optional list of objects the value keeps alive.
///
/// Layout: besides the vtable pointer of the serializable base the value is
/// 16 bytes. The tag is held as its unique-string identifier; payloads of up
/// to 12 bytes (every number, pointers, short texts, vec2 and vec3) sit inline.
/// Longer payloads, tags that are not interned and reference lists live in
/// one heap block shared by reference count between copies (copy on write),
/// so copying a value never allocates.
class KYBASE_EXPORT kyDynamicType : public kySerializeData
{
public:
    /// The one type record of every dynamic value and subclass.
    static kyType s_type;
    static kyType* getClassType() { return &s_type; }
    kyType* getType() const { return &s_type; }

    static constexpr unsigned int INLINE_CAPACITY = 12;

    kyDynamicType();
    /// A whole number from -128 to 127 (the commonest) is encoded here in its
    /// one byte; every other number in the library (assignNumber).
    kyDynamicType(const double& value) : m_store(), m_tagID(KY_DYN_ID_NUM), m_size(1)
    {
        // NaN fails the range; -0 converts to 0, stored as 0 as it is there.
        if (value >= -128.0 && value <= 127.0 && static_cast<double>(static_cast<int>(value)) == value)
            m_store[0] = static_cast<unsigned char>(static_cast<signed char>(static_cast<int>(value)));
        else
            assignNumber(value);
    }
    kyDynamicType(const kyVec2_<float>& value);
    kyDynamicType(const kyVec3_<float>& value);
    kyDynamicType(const kyVec4_<float>& value);
    kyDynamicType(const kyGUID& value);
    /// An interned text is stored as its identifier.
    kyDynamicType(const kyString& text);
    /// The text as not interned; null gives an empty "str".
    kyDynamicType(const char* text);
    /// Keeps the object alive (one reference) while the value or a copy exists.
    kyDynamicType(const kyReference* object);
    kyDynamicType(const void* pointer);
    /// Inline values are copied as they are; a shared block gains one count.
    kyDynamicType(const kyDynamicType& other) : kySerializeData(), m_tagID(other.m_tagID), m_size(other.m_size)
    {
        std::memcpy(m_store, other.m_store, sizeof(m_store));
        if (m_size == HEAP) {
            Block* b = block();
            if (!b->m_references)
                b->m_refs.fetch_add(1, std::memory_order_relaxed);
            else
                copyOwned(other);
        }
    }
    kyDynamicType(kyDynamicType&& other) noexcept;
    /// An inline value frees nothing; a shared block loses one count.
    ~kyDynamicType() override
    {
        if (m_size == HEAP)
            releaseBlock(block());
    }

    kyDynamicType& operator=(const kyDynamicType& other)
    {
        if (m_size != HEAP && other.m_size != HEAP) {
            std::memcpy(m_store, other.m_store, sizeof(m_store));
            m_tagID = other.m_tagID;
            m_size = other.m_size;
        } else {
            copyValue(other, true);
        }
        return *this;
    }
    kyDynamicType& operator=(kyDynamicType&& other) noexcept;

    /// Same tag and same data bytes; reference lists are not compared.
    bool operator==(const kyDynamicType& other) const;
    bool operator!=(const kyDynamicType& other) const { return !(*this == other); }

    bool is(const kyString& name) const;
    /// The same answer as for the interned text, without the table.
    bool is(const kyDynReservedText& name) const { return isReserved(name.getUniqueID()); }
    /// Back to "void": data freed, referenced objects released.
    void reset();

    kyString getDynamicType() const;
    /// The interned string of id. The reserved identifiers 1 to 23 always give
    /// their own texts, interned again when the unique-string table was torn
    /// down since load.
    static kyString getInternedText(unsigned short id);
    /// The text of a reserved identifier (1 to 23), else null.
    static const char* getReservedText(unsigned short id);
    /// The tag's unique-string identifier; 0 for a tag that is not interned.
    unsigned short getDynamicTypeID() const { return m_tagID; }
    kyArray<unsigned char> getDynamicData() const;
    /// The data bytes without a copy, valid until the value changes.
    const unsigned char* getDynamicDataBytes() const { return isInline() ? m_store : block()->data(); }
    unsigned int getDynamicDataSize() const { return isInline() ? m_size : block()->m_length; }
    /// The reference list, created empty when absent (never null).
    kyDynRefList* getDynamicReferences();
    bool hasDynamicReferences() const;

    double getNumber() const
    {
        // A whole number of one byte (the commonest) is read here; every
        // other form, and the conversion error, in getStoredNumber.
        if (m_tagID == KY_DYN_ID_NUM && m_size == 1)
            return static_cast<signed char>(m_store[0]);
        return getStoredNumber();
    }
    kyString getString() const;
    kyVec2_<float> getVec2() const;
    kyVec3_<float> getVec3() const;
    kyVec4_<float> getVec4() const;
    kyGUID getGUID() const;
    void* getPointer() const;
    kyReference* getReference() const;

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    // --- Text, XML and JSON forms (kyXmlAttributeReader.cpp, kyJSON.cpp) ------

    /// The value's XML element ("kyDyn", or elementName with dynOnly), white
    /// space stripped at both ends; with strip only the element's contents
    /// (3 for the number 3, {1,2} for a vec2). Throws kyFatalError
    /// "kyDynamicType::asString out of index size" when the XML is longer
    /// than 65,535 bytes.
    kyString asString(unsigned char strip = 1, unsigned char dynOnly = 0,
                      const kyString& elementName = kyString()) const;
    /// The value of type tag whose XML contents are text. The text is escaped
    /// into the contents, so it cannot add markup of its own; a tag that is
    /// not an XML name gives the error "Malformed kyDynamicType type '%s'".
    /// Errors are "error" values; found (when given) receives whether a value
    /// was read, and is left alone on an error.
    static kyDynamicType fromString(const kyString& tag, const kyString& text, unsigned char* found = nullptr,
                                    unsigned char dynOnly = 0);
    /// The value of an XML text (see kyXml2DynamicType).
    static kyDynamicType fromXML(const kyString& xml, unsigned char* found = nullptr, unsigned char dynOnly = 0);
    /// The value as JSON text (kyJSON's writer).
    kyString asJSON() const;
    /// The value of a JSON text (kyJSON's reader): an "error" value on failure.
    static kyDynamicType fromJSON(const kyString& text);

protected:
    /// Shared heap part: data bytes, a tag that is not interned, the reference list.
    struct Block
    {
        std::atomic<unsigned int> m_refs;
        unsigned int m_length;
        kyString* m_tag;
        kyDynRefList* m_references;
        unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
        const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(this + 1); }
    };

    /// Replaces tag and data by a fresh payload of length bytes (contents
    /// undefined) and returns it for filling; the reference list is released.
    unsigned char* assignData(const kyString& tag, unsigned int length);
    unsigned char* assignData(unsigned short tagID, unsigned int length);
    /// Shortens the data bytes to their first length bytes (nothing when
    /// they are not longer) without moving them; tag and reference list stay.
    /// Lets a builder fill a payload of a size it only knows at the end.
    void truncateData(unsigned int length);
    /// Tag and data bytes of other; its non-empty reference list too when asked.
    void copyValue(const kyDynamicType& other, bool withReferences);
    /// Adds the objects of other's reference list to this value's.
    void appendReferences(const kyDynamicType& other);
    /// Stores text in the string encoding under the tag.
    void assignText(unsigned short tagID, const kyString& text, bool asInterned);
    /// The same for length bytes of a text that is not interned.
    void assignText(unsigned short tagID, const char* text, unsigned int length);
    /// Decodes the data bytes as an encoded text.
    kyString decodeText() const;
    /// The fatal conversion error with the tag as the argument.
    [[noreturn]] void throwConversion(const char* format) const;

private:
    static constexpr unsigned char HEAP = 0xff;

    bool isInline() const { return m_size != HEAP; }
    Block* block() const
    {
        Block* b;
        std::memcpy(&b, m_store, sizeof(b));
        return b;
    }
    void setBlock(Block* b)
    {
        std::memcpy(m_store, &b, sizeof(b));
        m_size = HEAP;
    }
    /// The copy constructor's part for a block that holds a reference list.
    void copyOwned(const kyDynamicType& other);
    static Block* allocateBlock(unsigned int length);
    static void releaseBlock(Block* b);
    /// Gives the value a block of its own (moving inline data into one).
    Block* ownBlock();
    void release();
    void readData(kySerializeAdapter* adapter, unsigned short tagID, kyString* tag, bool hadError);
    const kyString* tagText() const { return (isInline() || !block()) ? nullptr : block()->m_tag; }
    /// is() for the reserved identifier id (1 to 23).
    bool isReserved(unsigned short id) const;
    /// The number constructor's encoding of every number but a one-byte whole one.
    void assignNumber(double value);
    /// getNumber's decoding of the stored forms.
    double getStoredNumber() const;

    alignas(8) unsigned char m_store[INLINE_CAPACITY];
    unsigned short m_tagID;
    unsigned char m_size;
};

/// A value whose tag is "void".
class KYBASE_EXPORT kyDynamicTypeVoid : public kyDynamicType
{
public:
    kyDynamicTypeVoid() = default;
    kyDynamicTypeVoid(const kyDynamicType& value);
    ~kyDynamicTypeVoid() override;
};

/// A "chain" result: the caller passes the call on to the next handler.
class KYBASE_EXPORT kyDynamicTypeChain : public kyDynamicType
{
public:
    kyDynamicTypeChain();
    kyDynamicTypeChain(const kyDynamicType& value);
    ~kyDynamicTypeChain() override;
};

/// A signed 64-bit integer ("llnum", 8 little-endian bytes).
class KYBASE_EXPORT kyDynamicTypeInt64 : public kyDynamicType
{
public:
    kyDynamicTypeInt64(const long long& value = 0);
    kyDynamicTypeInt64(const kyDynamicType& value);
    ~kyDynamicTypeInt64() override;
    long long getInt64() const;
    operator long long() const { return getInt64(); }
};

/// An "error" value carrying a text; dynamic calls report failure with it.
class KYBASE_EXPORT kyDynamicTypeError : public kyDynamicType
{
public:
    kyDynamicTypeError(const kyString& text = kyString());
    kyDynamicTypeError(const char* text);
    kyDynamicTypeError(const kyDynamicType& value);
    ~kyDynamicTypeError() override;
    /// Stores the text in the string encoding (an interned text as its identifier).
    void setError(const kyString& text);
    kyString getError() const;
    operator kyString() const { return getError(); }
    /// The text differs from "OK".
    bool isError() const;
};

kyDynReservedText::operator kyString() const { return kyDynamicType::getInternedText(m_id); }

// The constant values: built on first use and never destroyed, so they stay
// valid in static destructors. They hold only identifiers and inline bytes,
// nothing of the unique-string table, so a teardown of the table leaves them
// intact.
/// The "error" value with the interned text "OK" (data FC 0F 00).
KYBASE_EXPORT const kyDynamicTypeError& kyDynamicTypeOK();
/// The "error" value with the interned text "Test OK" (data FC 10 00).
KYBASE_EXPORT const kyDynamicTypeError& kyDynamicTypeTestOK();
/// The "error" value with the interned text "Test FAIL" (data FC 11 00).
KYBASE_EXPORT const kyDynamicTypeError& kyDynamicTypeTestFAIL();
/// A "void" value.
KYBASE_EXPORT const kyDynamicType& kyDynamicTypeVoidValue();

/// Not "error", or equal to the "OK" or the "Test OK" constant.
inline bool KY_SUCCESS(const kyDynamicType& v)
{
    return !v.is(kyDynTagError) || v == kyDynamicTypeOK() || v == kyDynamicTypeTestOK();
}
inline bool KY_FAIL(const kyDynamicType& v) { return !KY_SUCCESS(v); }
inline bool KY_TEST_SUCCESS(const kyDynamicType& v) { return v == kyDynamicTypeTestOK(); }
inline bool KY_TEST_FAIL(const kyDynamicType& v) { return v == kyDynamicTypeTestFAIL(); }

#endif
