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

// The reserved texts, interned under their fixed identifiers when a library
// that includes this header is loaded (each library holds its own copies).
inline const kyUniqueString kyDynTagStr("str", KY_DYN_ID_STR);
inline const kyUniqueString kyDynTagVoid("void", KY_DYN_ID_VOID);
inline const kyUniqueString kyDynTagNum("num", KY_DYN_ID_NUM);
inline const kyUniqueString kyDynTagPtr("ptr", KY_DYN_ID_PTR);
inline const kyUniqueString kyDynTagRef("ref", KY_DYN_ID_REF);
inline const kyUniqueString kyDynTagError("error", KY_DYN_ID_ERROR);
inline const kyUniqueString kyDynTagLLNum("llnum", KY_DYN_ID_LLNUM);
inline const kyUniqueString kyDynTagArray("array", KY_DYN_ID_ARRAY);
inline const kyUniqueString kyDynTagVec2("vec2", KY_DYN_ID_VEC2);
inline const kyUniqueString kyDynTagVec3("vec3", KY_DYN_ID_VEC3);
inline const kyUniqueString kyDynTagVec4("vec4", KY_DYN_ID_VEC4);
inline const kyUniqueString kyDynTagCont("cont", KY_DYN_ID_CONT);
inline const kyUniqueString kyDynTagChain("chain", KY_DYN_ID_CHAIN);
inline const kyUniqueString kyDynTextValueNotSet("Value not set", KY_DYN_ID_VALUE_NOT_SET);
inline const kyUniqueString kyDynTextNotImplemented("Not implemented", KY_DYN_ID_NOT_IMPLEMENTED);
inline const kyUniqueString kyDynTextOK("OK", KY_DYN_ID_OK);
inline const kyUniqueString kyDynTextTestOK("Test OK", KY_DYN_ID_TEST_OK);
inline const kyUniqueString kyDynTextTestFAIL("Test FAIL", KY_DYN_ID_TEST_FAIL);
inline const kyUniqueString kyDynTagGuid("guid", KY_DYN_ID_GUID);
inline const kyUniqueString kyDynTagTtag("ttag", KY_DYN_ID_TTAG);
inline const kyUniqueString kyDynGrammarDefine("::=", KY_DYN_ID_GRAMMAR_DEFINE);
inline const kyUniqueString kyDynGrammarDollar("$", KY_DYN_ID_GRAMMAR_DOLLAR);
inline const kyUniqueString kyDynTextMissingIdentifier("Missing Identifier", KY_DYN_ID_MISSING_IDENTIFIER);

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
    kyDynamicType(const double& value);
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
    ~kyDynamicType() override;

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
    /// Back to "void": data freed, referenced objects released.
    void reset();

    kyString getDynamicType() const;
    /// The interned string of id. The reserved identifiers 1 to 23 always give
    /// their own texts, interned again when the unique-string table was torn
    /// down since load; read them through here rather than through the
    /// constants above, whose text does not survive such a teardown.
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

    double getNumber() const;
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
    /// Tag and data bytes of other; its non-empty reference list too when asked.
    void copyValue(const kyDynamicType& other, bool withReferences);
    /// Adds the objects of other's reference list to this value's.
    void appendReferences(const kyDynamicType& other);
    /// Stores text in the string encoding under the tag.
    void assignText(unsigned short tagID, const kyString& text, bool asInterned);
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

// The per-library constant values.
inline const kyDynamicTypeError kyDynamicTypeOK(kyDynTextOK);
inline const kyDynamicTypeError kyDynamicTypeTestOK(kyDynTextTestOK);
inline const kyDynamicTypeError kyDynamicTypeTestFAIL(kyDynTextTestFAIL);
inline const kyDynamicType kyDynamicTypeVoidValue;

/// Not "error", or equal to the "OK" or the "Test OK" constant.
inline bool KY_SUCCESS(const kyDynamicType& v)
{
    return !v.is(kyDynTagError) || v == kyDynamicTypeOK || v == kyDynamicTypeTestOK;
}
inline bool KY_FAIL(const kyDynamicType& v) { return !KY_SUCCESS(v); }
inline bool KY_TEST_SUCCESS(const kyDynamicType& v) { return v == kyDynamicTypeTestOK; }
inline bool KY_TEST_FAIL(const kyDynamicType& v) { return v == kyDynamicTypeTestFAIL; }

#endif
