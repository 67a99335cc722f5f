/*
 * Implements a value that carries a type tag and raw data bytes. The tag is a non-zero identifier
 * in m_tagID, or, when that is 0, a text kept in the heap block. Short data under an identifier
 * lives inside the object; other data sits in a counted block that copies share until one of them
 * needs to change it, which ownBlock arranges. A block with a reference list is not shared, since
 * copyValue duplicates it. Setters go through assignData, getters check tag and length before
 * decoding, and read and write use one common byte layout.
 */
#include "kyDynamicType.h"

#include "kyError.h"
#include "kyGUID.h"
#include "kyMemory.h"
#include "kyMessage.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeBinary.h"
#include "kySerializeString.h"
#include "implementation/kyDynamicTypeBytes.h"

#include <cmath>
#include <cstdio>
#include <new>

kyType kyDynamicType::s_type(nullptr, "kyDynamicType");

namespace {

/// Above this, data bytes are read in growing pieces so that a stream that
/// announces more than it holds cannot make us allocate the announced size.
constexpr unsigned int READ_PIECE = 64u * 1024u;

} // namespace

// --- Heap blocks -------------------------------------------------------------

kyDynamicType::Block* kyDynamicType::allocateBlock(unsigned int length)
{
    // The sum is formed in 64 bits, so a length close to the 32-bit limit cannot wrap to a small
    // allocation. The data bytes follow the header and are not initialised; the caller fills them.
    void* memory = ky_malloc(sizeof(Block) + static_cast<unsigned long long>(length));
    if (!memory)
        KY_BAD_ALLOC();
    Block* b = static_cast<Block*>(memory);
    // The count starts at 1 for the caller, who must either hand the block to setBlock or give it
    // back with releaseBlock. Tag and list start null so that a half-built block can be released
    // as well.
    new (&b->m_refs) std::atomic<unsigned int>(1);
    b->m_length = length;
    b->m_tag = nullptr;
    b->m_references = nullptr;
    return b;
}

void kyDynamicType::releaseBlock(Block* b)
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last owner. The
    // acquire-release order makes the other owners' earlier accesses happen before the deletion
    // below.
    if (b->m_refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    delete b->m_tag;
    delete b->m_references;
    b->m_refs.~atomic();
    ky_free(b);
}

void kyDynamicType::release()
{
    if (!isInline())
        releaseBlock(block());
    // Size 0 marks an empty inline value, so the old block is not released twice. m_tagID is left
    // as it was; a caller coming from a text tag must set a new identifier or block, because tag 0
    // makes getDynamicType look into a block.
    m_size = 0;
}

kyDynamicType::Block* kyDynamicType::ownBlock()
{
    // An inline value is moved to the heap with its identifier unchanged. The bytes are copied out
    // before setBlock, because m_store is also where the block is kept.
    if (isInline()) {
        Block* b = allocateBlock(m_size);
        std::memcpy(b->data(), m_store, m_size);
        setBlock(b);
        return b;
    }
    Block* old = block();
    // A count of 1 means no other value can see the block, so it may be changed in place. With a
    // higher count the bytes, tag and list are duplicated, and the other owners keep the old block
    // untouched.
    if (old->m_refs.load(std::memory_order_acquire) == 1)
        return old;
    Block* b = allocateBlock(old->m_length);
    try {
        std::memcpy(b->data(), old->data(), old->m_length);
        if (old->m_tag)
            b->m_tag = new kyString(*old->m_tag);
        if (old->m_references)
            b->m_references = new kyDynRefList(*old->m_references);
    } catch (...) {
        // The value still holds its old block here, so a failed copy leaves it unchanged and just
        // the new block is freed.
        releaseBlock(b);
        throw;
    }
    releaseBlock(old);
    setBlock(b);
    return b;
}

unsigned char* kyDynamicType::assignData(unsigned short tagID, unsigned int length)
{
    // A tag kept as text needs a block to live in, so only a non-zero identifier qualifies for
    // inline storage. The returned bytes are uninitialised, and the old data, tag text and
    // reference list are gone, so source bytes must not come from this value.
    if (tagID != 0 && length <= INLINE_CAPACITY) {
        release();
        m_tagID = tagID;
        m_size = static_cast<unsigned char>(length);
        return m_store;
    }
    // Allocating before release() keeps the old value intact if the allocation throws.
    Block* b = allocateBlock(length);
    release();
    setBlock(b);
    m_tagID = tagID;
    return b->data();
}

void kyDynamicType::truncateData(unsigned int length)
{
    // This can shorten the data but not extend it; an equal or larger length changes nothing.
    if (length >= getDynamicDataSize())
        return;
    if (isInline())
        m_size = static_cast<unsigned char>(length);
    else
        ownBlock()->m_length = length;
}

unsigned char* kyDynamicType::assignData(const kyString& tag, unsigned int length)
{
    // An interned tag is reduced to its identifier, which allows inline storage. Any other tag is
    // stored as a text in a block, even for zero data bytes.
    if (tag.isUnique())
        return assignData(tag.getUniqueID(), length);
    Block* b = allocateBlock(length);
    try {
        b->m_tag = new kyString(tag);
    } catch (...) {
        releaseBlock(b);
        throw;
    }
    release();
    setBlock(b);
    m_tagID = 0;
    return b->data();
}

void kyDynamicType::copyValue(const kyDynamicType& other, bool withReferences)
{
    // Without this test, release() would drop the very data that is about to be copied.
    if (&other == this)
        return;
    if (other.isInline()) {
        release();
        std::memcpy(m_store, other.m_store, other.m_size);
        m_size = other.m_size;
        m_tagID = other.m_tagID;
        return;
    }
    Block* ob = other.block();
    if (!ob->m_references) {
        // No references: the block is shared, copying costs one count.
        ob->m_refs.fetch_add(1, std::memory_order_relaxed);
        // The count was raised first because both values may already share this block: with two
        // owners it goes to 3 and back to 2, and with the opposite order it could reach 0 too
        // early.
        release();
        setBlock(ob);
        m_tagID = other.m_tagID;
        return;
    }
    // A reference list is owned by one value: each copy holds the objects once more.
    const bool copyList = withReferences && !ob->m_references->isEmpty();
    // When the list is not carried over, short data under an identifier returns to inline storage.
    // A reference value copied without its list thus becomes eight plain bytes, if they fit, and
    // holds no object.
    if (!copyList && !ob->m_tag && ob->m_length <= INLINE_CAPACITY) {
        const unsigned short id = other.m_tagID;
        const unsigned int n = ob->m_length;
        std::memcpy(assignData(id, n), ob->data(), n);
        return;
    }
    // The copy is completed before this value gives up its old content, so an exception on the way
    // leaves it as it was.
    Block* b = allocateBlock(ob->m_length);
    try {
        std::memcpy(b->data(), ob->data(), ob->m_length);
        if (ob->m_tag)
            b->m_tag = new kyString(*ob->m_tag);
        if (copyList)
            b->m_references = new kyDynRefList(*ob->m_references);
    } catch (...) {
        releaseBlock(b);
        throw;
    }
    release();
    setBlock(b);
    m_tagID = other.m_tagID;
}

void kyDynamicType::appendReferences(const kyDynamicType& other)
{
    // Leaving early avoids moving this value into a block of its own just to add nothing.
    if (!other.hasDynamicReferences())
        return;
    kyDynRefList* mine = getDynamicReferences();
    for (kyListNode<kyReference>* node = other.block()->m_references->getFirstNode(); node; node = node->m_next)
        mine->append(node->m_item);
}

// --- Construction ------------------------------------------------------------

kyDynamicType::kyDynamicType() : m_store(), m_tagID(KY_DYN_ID_VOID), m_size(0) {}

void kyDynamicType::assignNumber(double value)
{
    // The encoded length depends on the number. No block is released here, so the value must not
    // own one when this is called.
    m_size = static_cast<unsigned char>(kyDynBytes::encodeNumber(value, m_store));
}

kyDynamicType::kyDynamicType(const kyVec2_<float>& value) : m_store(), m_tagID(KY_DYN_ID_VEC2), m_size(8)
{
    // The eight bytes are written straight into m_store, matching the size set above; the
    // three-component form does the same with twelve.
    kyDynBytes::putFloat(m_store, value.x);
    kyDynBytes::putFloat(m_store + 4, value.y);
}

kyDynamicType::kyDynamicType(const kyVec3_<float>& value) : m_store(), m_tagID(KY_DYN_ID_VEC3), m_size(12)
{
    kyDynBytes::putFloat(m_store, value.x);
    kyDynBytes::putFloat(m_store + 4, value.y);
    kyDynBytes::putFloat(m_store + 8, value.z);
}

kyDynamicType::kyDynamicType(const kyVec4_<float>& value) : kyDynamicType()
{
    // Sixteen bytes go through assignData, which decides between inline storage and a block by
    // INLINE_CAPACITY.
    unsigned char* d = assignData(KY_DYN_ID_VEC4, 16);
    for (unsigned int i = 0; i < 4; ++i)
        kyDynBytes::putFloat(d + 4 * i, value[i]);
}

kyDynamicType::kyDynamicType(const kyGUID& value) : m_store(), m_tagID(KY_DYN_ID_GUID), m_size(0)
{
    // A null GUID is stored as zero data bytes under the GUID tag, and getGUID turns an empty
    // value back into a null GUID.
    if (value.isNull())
        return;
    unsigned char* d = assignData(KY_DYN_ID_GUID, 16);
    kySerializeAdapterMemory adapter(d, 16);
    kySerializeGUID(value).write(&adapter);
}

kyDynamicType::kyDynamicType(const kyString& text) : kyDynamicType()
{
    assignText(KY_DYN_ID_STR, text, true);
}

kyDynamicType::kyDynamicType(const char* text) : m_store(), m_tagID(KY_DYN_ID_STR), m_size(0)
{
    // The bytes a kyString of the text would hold (at most its 65,535), without making one.
    if (text) {
        // The search is bounded, so a text without a terminator in the first MAX_LENGTH bytes is
        // cut there: 70,000 characters are stored as the first 65,535. A null pointer gives an
        // empty text.
        const void* end = std::memchr(text, 0, kyString::MAX_LENGTH);
        assignText(KY_DYN_ID_STR, text,
                   end ? static_cast<unsigned int>(static_cast<const char*>(end) - text) : kyString::MAX_LENGTH);
    }
}

kyDynamicType::kyDynamicType(const kyReference* object) : m_store(), m_tagID(KY_DYN_ID_REF), m_size(8)
{
    // The address must be in place before the list is requested, because getDynamicReferences
    // moves the value to a block and copies the bytes present at that moment.
    kyDynBytes::putU64(m_store, reinterpret_cast<unsigned long long>(object));
    // The list entry is what holds the object; the eight bytes are just its address. A null object
    // needs no list and stays inline.
    if (object)
        getDynamicReferences()->append(const_cast<kyReference*>(object));
}

kyDynamicType::kyDynamicType(const void* pointer) : m_store(), m_tagID(KY_DYN_ID_PTR), m_size(8)
{
    // No list is made for a plain pointer, so the caller must keep the target alive for as long as
    // the value is used.
    kyDynBytes::putU64(m_store, reinterpret_cast<unsigned long long>(pointer));
}

void kyDynamicType::copyOwned(const kyDynamicType& other)
{
    // Nothing is owned yet: start from an empty value, then copy the list too.
    m_size = 0;
    // The tag is set along with the size so that the value is a valid void one if copyValue
    // throws.
    m_tagID = KY_DYN_ID_VOID;
    copyValue(other, true);
}

kyDynamicType::kyDynamicType(kyDynamicType&& other) noexcept
    : kySerializeData(), m_tagID(other.m_tagID), m_size(other.m_size)
{
    // The raw copy takes over either the inline bytes or the block itself, so the block's count
    // stays the same.
    std::memcpy(m_store, other.m_store, sizeof(m_store));
    // The source becomes an empty void value; otherwise both objects would release the same block.
    other.m_size = 0;
    other.m_tagID = KY_DYN_ID_VOID;
}

kyDynamicType& kyDynamicType::operator=(kyDynamicType&& other) noexcept
{
    // Moving a value onto itself must do nothing, as release() would free the block that is then
    // taken over.
    if (&other != this) {
        release();
        std::memcpy(m_store, other.m_store, sizeof(m_store));
        m_size = other.m_size;
        m_tagID = other.m_tagID;
        other.m_size = 0;
        other.m_tagID = KY_DYN_ID_VOID;
    }
    return *this;
}

// --- Comparison and inspection -----------------------------------------------

bool kyDynamicType::operator==(const kyDynamicType& other) const
{
    // Two identifiers can be compared as numbers. If either tag is kept as text, the names are
    // compared instead, so the same name matches in both forms.
    if (m_tagID != 0 && other.m_tagID != 0) {
        if (m_tagID != other.m_tagID)
            return false;
    } else if (getDynamicType() != other.getDynamicType()) {
        return false;
    }
    // Equality covers the tag and the exact data bytes, and the reference list takes no part. A
    // 64-bit integer and a number under the other numeric tag differ even when both mean 5.
    const unsigned int n = getDynamicDataSize();
    return n == other.getDynamicDataSize() && std::memcmp(getDynamicDataBytes(), other.getDynamicDataBytes(), n) == 0;
}

bool kyDynamicType::is(const kyString& name) const
{
    // Tries the cheapest test first: identifier against identifier, then a text tag against a
    // reserved text. A name that is not interned, or is interned but not reserved while the tag is
    // text, is compared as text below.
    if (name.isUnique()) {
        if (m_tagID != 0)
            return m_tagID == name.getUniqueID();
        if (getReservedText(name.getUniqueID()))
            return isReserved(name.getUniqueID());
    }
    return getDynamicType() == name;
}

bool kyDynamicType::isReserved(unsigned short id) const
{
    if (m_tagID != 0)
        return m_tagID == id;
    // A tag that is not interned is compared with the reserved name's fixed
    // text, never through the unique-string table.
    const char* text = getReservedText(id);
    // The id must be a reserved one when the tag is kept as text, since getReservedText answers
    // null for others; is() checks this before it calls.
    return block()->m_tag->length() == std::strlen(text) && *block()->m_tag == text;
}

void kyDynamicType::reset()
{
    release();
    // release() leaves the tag alone, so it has to be set to void separately.
    m_tagID = KY_DYN_ID_VOID;
}

namespace {

/// The reserved texts in identifier order.
constexpr kyDynReservedText reservedTexts[KY_DYN_ID_MISSING_IDENTIFIER] = {
    kyDynTagStr,       kyDynTagVoid,         kyDynTagNum,
    kyDynTagPtr,       kyDynTagRef,          kyDynTagError,
    kyDynTagLLNum,     kyDynTagArray,        kyDynTagVec2,
    kyDynTagVec3,      kyDynTagVec4,         kyDynTagCont,
    kyDynTagChain,     kyDynTextValueNotSet, kyDynTextNotImplemented,
    kyDynTextOK,       kyDynTextTestOK,      kyDynTextTestFAIL,
    kyDynTagGuid,      kyDynTagTtag,         kyDynGrammarDefine,
    kyDynGrammarDollar, kyDynTextMissingIdentifier};

// Evaluated at compile time: index i must hold identifier i + 1. getReservedText depends on this
// when it indexes with id - 1, so a text inserted in the wrong place stops the build.
constexpr bool inIdentifierOrder()
{
    for (unsigned int i = 0; i < KY_DYN_ID_MISSING_IDENTIFIER; ++i)
        if (reservedTexts[i].getUniqueID() != i + 1)
            return false;
    return true;
}
static_assert(inIdentifierOrder(), "each reserved text sits at its identifier");

/// The other built-in strings of the system below 500: the distribution
/// library's class names and its debug client's name, which stored
/// attributes and debug reports carry as these identifiers. Bound here with
/// the reserved texts, so that automatic interning can never take one of
/// them first (a later binding of a taken identifier is a fatal error).
constexpr struct
{
    unsigned short id;
    const char* text;
} builtInStrings[] = {{90, "kyDistEvent"},    {91, "kyDistObject"},   {92, "kyDistManager"}, {93, "kyDistInstanceID"},
                      {94, "kyDistClientID"}, {95, "kyDistSession"}, {96, "DebugClient"}};

/// Binds every reserved text and built-in string to its identifier in the
/// unique-string table.
bool bindReservedTexts()
{
    for (const kyDynReservedText& reserved : reservedTexts)
        kyUniqueString(kyString(reserved.getString()), reserved.getUniqueID());
    for (const auto& builtIn : builtInStrings)
        kyUniqueString(kyString(builtIn.text), builtIn.id);
    // The result carries no information; it exists so that initialising a static constant can run
    // the binding.
    return true;
}

/// Done once when the library is loaded, so that the identifiers makeUnique
/// hands out on its own start above the reserved ones.
const bool s_reservedTextsBound = bindReservedTexts();

} // namespace

const char* kyDynamicType::getReservedText(unsigned short id)
{
    // Identifier 1 maps to index 0, which is kyDynTagStr. Identifier 0, meaning a tag kept as
    // text, and those past the last reserved one give null.
    return (id >= 1 && id <= KY_DYN_ID_MISSING_IDENTIFIER) ? reservedTexts[id - 1].getString() : nullptr;
}

kyString kyDynamicType::getInternedText(unsigned short id)
{
    // Text and identifier are passed together, as in bindReservedTexts, so a call made during
    // another file's static initialisation does not depend on that function having run.
    if (const char* text = getReservedText(id))
        return kyUniqueString(kyString(text), id);
    kyString interned;
    interned.makeUnique(id);
    return interned;
}

kyString kyDynamicType::getDynamicType() const
{
    // Tag 0 implies a block with a tag text, which is why this dereferences without a test. Code
    // that sets m_tagID to 0 must provide both.
    if (m_tagID == 0)
        return *block()->m_tag;
    return getInternedText(m_tagID);
}

kyArray<unsigned char> kyDynamicType::getDynamicData() const
{
    const unsigned int n = getDynamicDataSize();
    kyArray<unsigned char> data(n);
    // The test keeps an empty array from being indexed. The result is a copy, so changing it does
    // not affect the value.
    if (n)
        std::memcpy(&data[0], getDynamicDataBytes(), n);
    return data;
}

kyDynRefList* kyDynamicType::getDynamicReferences()
{
    // The list must belong to one value, so a shared or inline value gets its own block first.
    // Even a list that stays empty makes later copies duplicate the data instead of sharing the
    // block.
    Block* b = ownBlock();
    if (!b->m_references)
        b->m_references = new kyDynRefList;
    return b->m_references;
}

bool kyDynamicType::hasDynamicReferences() const
{
    // The inline test has to come first, because m_store holds data bytes and no block in that
    // case.
    return !isInline() && block()->m_references && !block()->m_references->isEmpty();
}

// --- Texts -------------------------------------------------------------------

void kyDynamicType::assignText(unsigned short tagID, const kyString& text, bool asInterned)
{
    // An interned text is stored as a three-byte identifier instead of its characters, if the
    // caller allows it.
    if (asInterned && text.isUnique()) {
        unsigned char* d = assignData(tagID, 3);
        kyDynBytes::putInternedID(d, text.getUniqueID());
        return;
    }
    assignText(tagID, text.getString(), text.length());
}

void kyDynamicType::assignText(unsigned short tagID, const char* text, unsigned int length)
{
    // A plain text that begins with the mark byte would be decoded as an identifier. It gets the
    // prefix mark, 0xff, 0xff, so such a text of 5 bytes takes 8.
    const bool escape = length > 0 && static_cast<unsigned char>(text[0]) == kyDynBytes::INTERNED_MARK;
    unsigned char* d = assignData(tagID, length + (escape ? 3u : 0u));
    if (escape) {
        d[0] = kyDynBytes::INTERNED_MARK;
        d[1] = 0xff;
        d[2] = 0xff;
        d += 3;
    }
    if (length)
        std::memcpy(d, text, length);
}

kyString kyDynamicType::decodeText() const
{
    return kyDynBytes::decodeText(getDynamicDataBytes(), getDynamicDataSize());
}

// --- Getters -----------------------------------------------------------------

void kyDynamicType::throwConversion(const char* format) const
{
    // The format needs exactly one %s, for the type name. Callers with a return value have no
    // return statement after this call, so it must not come back.
    kyExceptionThrows::kyThrowFatal(format, getDynamicType());
}

double kyDynamicType::getStoredNumber() const
{
    const unsigned char* d = getDynamicDataBytes();
    const unsigned int n = getDynamicDataSize();
    if (is(kyDynTagNum))
        return kyDynBytes::decodeNumber(d, n);
    // A double holds integers exactly up to 2^53, so larger ones may be rounded: 9007199254740993
    // becomes 9007199254740992. kyDynamicTypeInt64::getInt64 gives the exact value.
    if (is(kyDynTagLLNum)) {
        kyDynBytes::requireBytes(d, n, 8);
        return static_cast<double>(static_cast<long long>(kyDynBytes::getU64(d)));
    }
    throwConversion("Can not convert dynamic argument type '%s' to number type !!");
}

kyString kyDynamicType::getString() const
{
    switch (m_tagID) {
    case KY_DYN_ID_STR:
        return decodeText();
    case KY_DYN_ID_NUM: {
        // Printing the largest double with %f takes 309 digits, a point, 6 decimals, a sign and
        // the terminator, 318 bytes in all, so nothing is cut. The number 2.5 becomes "2.500000".
        char text[400];
        std::snprintf(text, sizeof(text), "%f", getNumber());
        return kyString(text);
    }
    case KY_DYN_ID_PTR: {
        // Two characters of prefix, at most 16 hexadecimal digits and the terminator make 19
        // bytes.
        char text[24];
        std::snprintf(text, sizeof(text), "0x%llx", reinterpret_cast<unsigned long long>(getPointer()));
        return kyString(text);
    }
    case KY_DYN_ID_GUID:
        return getGUID().asString();
    default:
        throwConversion("Can not convert dynamic argument type '%s' to string type !!");
    }
}

kyVec2_<float> kyDynamicType::getVec2() const
{
    if (!is(kyDynTagVec2))
        throwConversion("Can not convert dynamic argument type '%s' to Vec2 type !!");
    const unsigned char* d = getDynamicDataBytes();
    // The tag does not vouch for the length, as read() accepts any data length under any tag. The
    // size is therefore checked before the fixed offsets are used, here and in the other getters.
    kyDynBytes::requireBytes(d, getDynamicDataSize(), 8);
    return kyVec2_<float>(kyDynBytes::getFloat(d), kyDynBytes::getFloat(d + 4));
}

kyVec3_<float> kyDynamicType::getVec3() const
{
    if (!is(kyDynTagVec3))
        throwConversion("Can not convert dynamic argument type '%s' to Vec3 type !!");
    const unsigned char* d = getDynamicDataBytes();
    kyDynBytes::requireBytes(d, getDynamicDataSize(), 12);
    return kyVec3_<float>(kyDynBytes::getFloat(d), kyDynBytes::getFloat(d + 4), kyDynBytes::getFloat(d + 8));
}

kyVec4_<float> kyDynamicType::getVec4() const
{
    if (!is(kyDynTagVec4))
        throwConversion("Can not convert dynamic argument type '%s' to Vec4 type !!");
    const unsigned char* d = getDynamicDataBytes();
    kyDynBytes::requireBytes(d, getDynamicDataSize(), 16);
    return kyVec4_<float>(kyDynBytes::getFloat(d), kyDynBytes::getFloat(d + 4), kyDynBytes::getFloat(d + 8),
                          kyDynBytes::getFloat(d + 12));
}

kyGUID kyDynamicType::getGUID() const
{
    if (!is(kyDynTagGuid))
        throwConversion("Can not convert dynamic argument type '%s' to GUID type !!");
    const unsigned int n = getDynamicDataSize();
    // Zero bytes stand for the null GUID, the form the constructor gives it, so there is nothing
    // to parse.
    if (n == 0)
        return kyGUID();
    kySerializeAdapterMemory adapter(const_cast<unsigned char*>(getDynamicDataBytes()), n);
    kySerializeGUID guid;
    guid.read(&adapter);
    return guid;
}

void* kyDynamicType::getPointer() const
{
    // A wrong type gives a warning and null here, while the vector and GUID getters throw; callers
    // must test the result. A reference value is accepted too, and its address is returned without
    // taking a hold on the object.
    if (!is(kyDynTagPtr) && !is(kyDynTagRef)) {
        kyMessage::message(KY_MESSAGE_WARNING, "Can not convert dynamic argument type '%s' to pointer type !!",
                           getDynamicType());
        return nullptr;
    }
    const unsigned char* d = getDynamicDataBytes();
    kyDynBytes::requireBytes(d, getDynamicDataSize(), 8);
    return reinterpret_cast<void*>(kyDynBytes::getU64(d));
}

kyReference* kyDynamicType::getReference() const
{
    if (!is(kyDynTagRef)) {
        kyMessage::message(KY_MESSAGE_WARNING, "Can not convert dynamic argument type '%s' to reference type !!",
                           getDynamicType());
        return nullptr;
    }
    // Without a list nothing holds the object. That is the case for a null reference, for a copy
    // made without references and for a value read from a stream, whose bytes are an address from
    // elsewhere, so null is returned instead of the stored address.
    if (isInline() || !block()->m_references)
        return nullptr;
    const unsigned char* d = getDynamicDataBytes();
    kyDynBytes::requireBytes(d, getDynamicDataSize(), 8);
    return reinterpret_cast<kyReference*>(kyDynBytes::getU64(d));
}

// --- Serialized form ---------------------------------------------------------

unsigned int kyDynamicType::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    // The sum must agree byte for byte with what write() produces, because pushBack sizes its
    // buffer with it.
    const unsigned int n = getDynamicDataSize();
    const unsigned int body = kyVarUInt64(n).getDataSize() + n;
    if (m_tagID != 0)
        return 3 + body;
    const kyString& tag = *block()->m_tag;
    const bool escape = tag.length() > 0 && static_cast<unsigned char>(tag.getString()[0]) == kyDynBytes::INTERNED_MARK;
    // A text tag costs its characters plus one terminating byte, and three more for the escape
    // prefix: a tag of 5 characters takes 6 bytes, or 9 if it begins with the mark byte.
    return (escape ? 4u : 1u) + tag.length() + body;
}

void kyDynamicType::write(kySerializeAdapter* adapter)
{
    // Room for the three-byte identifier tag and the longest encoded length, so that both can go
    // out in a single write.
    unsigned char head[kyVarUInt64::MAX_BYTES + 3];
    unsigned int h = 0;
    if (m_tagID != 0) {
        kyDynBytes::putInternedID(head, m_tagID);
        h = 3;
    } else {
        const kyString& tag = *block()->m_tag;
        // The same escape as in assignText: without it, read() would take the start of this tag
        // for an identifier.
        if (tag.length() > 0 && static_cast<unsigned char>(tag.getString()[0]) == kyDynBytes::INTERNED_MARK) {
            const unsigned char escape[3] = {kyDynBytes::INTERNED_MARK, 0xff, 0xff};
            adapter->write(escape, 3);
        }
        kySerializeString(tag, 0).write(adapter);
    }
    const unsigned int n = getDynamicDataSize();
    // After a text tag h is still 0 and the buffer holds just the length; after an identifier the
    // length follows its three bytes.
    h += kyVarUInt64(n).encode(head + h);
    adapter->write(head, h);
    if (n)
        adapter->write(getDynamicDataBytes(), n);
}

void kyDynamicType::pushBack(kySerializeAdapter* adapter)
{
    // The size is at least one even for an empty value, since a tag is always present, so indexing
    // the first byte below is valid.
    const unsigned int n = getDataSize();
    kyArray<unsigned char> bytes(n);
    kySerializeAdapterMemory memory(&bytes[0], n);
    write(&memory);
    // The block push-back keeps the bytes' order for the next reads.
    adapter->pushBack(&bytes[0], n);
}

void kyDynamicType::read(kySerializeAdapter* adapter)
{
    unsigned short tagID = 0;
    kyString tag;
    // The earlier state is remembered so that readData throws over an error that arose during this
    // read, and not over one the adapter already had.
    const bool hadError = adapter->hasError();
    const unsigned char first = adapter->read();
    if (first == kyDynBytes::INTERNED_MARK) {
        const unsigned int lo = adapter->read();
        const unsigned int hi = adapter->read();
        // The low byte comes first, and the stored index is one less than the identifier: low 1
        // and high 2 give 2 * 256 + 1 = 513, so identifier 514.
        const unsigned int index = hi * 256 + lo;
        // Index 0xffff would mean identifier 65536, which does not fit an unsigned short, so it is
        // free to announce that a text tag beginning with the mark byte follows.
        if (index == 0xffff) {
            kySerializeString text(0);
            text.read(adapter);
            tag = text.m_string;
        } else {
            tagID = static_cast<unsigned short>(index + 1);
        }
    } else {
        // The byte just read is already the first character of the tag, or its terminator, so it
        // is returned before the text is parsed.
        adapter->pushBack(first);
        kySerializeString text(0);
        text.read(adapter);
        tag = text.m_string;
        // A text that happens to be interned in this process is still a text tag.
        if (tag.isUnique())
            tag = kyString(tag.getString(), tag.length());
    }
    // Exactly one of the two tag forms is passed on: a non-zero identifier with a null text, or
    // identifier 0 with the text.
    readData(adapter, tagID, tagID ? nullptr : &tag, hadError);
}

void kyDynamicType::readData(kySerializeAdapter* adapter, unsigned short tagID, kyString* tag, bool hadError)
{
    kyVarUInt64 count;
    count.read(adapter);
    // A stream that ended inside the tag or the length holds no value.
    if (!hadError && adapter->hasError())
        kyExceptionThrows::kyThrowFatal("kyDynamicType::read failure in adapter '%s' !", adapter->getName());
    // The stream's length field has 64 bits but a block counts in 32, so a larger value is refused
    // before the cast could cut it.
    if (count.m_value > 0xffffffffull) {
        adapter->setError("kyDynamicType::read data length out of range");
        kyExceptionThrows::kyThrowFatal("kyDynamicType::read data length out of range in adapter '%s' !",
                                        adapter->getName());
    }
    const unsigned int length = static_cast<unsigned int>(count.m_value);
    if (tagID != 0 && length <= INLINE_CAPACITY) {
        // Short data arrives in a local buffer first, so a stream that ends early throws while the
        // value still has its old content.
        unsigned char bytes[INLINE_CAPACITY];
        const unsigned int got = length ? adapter->read(bytes, length) : 0;
        if (got != length)
            kyDynBytes::throwTruncated(adapter, length, got);
        std::memcpy(assignData(tagID, length), bytes, length);
        return;
    }
    // Grow the block with the data that actually arrives.
    unsigned int capacity = length < READ_PIECE ? length : READ_PIECE;
    // The block is kept apart from the value until all bytes have arrived; the handler below frees
    // it on any exception.
    Block* b = allocateBlock(capacity);
    unsigned int got = 0;
    try {
        for (;;) {
            const unsigned int want = capacity - got;
            // A length of 0 asks for nothing and leaves the loop at once.
            const unsigned int delivered = want ? adapter->read(b->data() + got, want) : 0;
            got += delivered;
            if (got == length)
                break;
            // Fewer bytes than asked for are taken as the end of the stream, so there is no retry.
            if (delivered != want)
                kyDynBytes::throwTruncated(adapter, length, got);
            // Comparing with half the length keeps the doubling from overflowing and from passing
            // the target. For 200,000 bytes the capacities are 65,536, then 131,072, then 200,000.
            const unsigned int grown = capacity > length / 2 ? length : capacity * 2;
            // The old block stays in b until the larger one exists, so a failed allocation leaves
            // the handler one valid block to free.
            Block* bigger = allocateBlock(grown);
            std::memcpy(bigger->data(), b->data(), got);
            releaseBlock(b);
            b = bigger;
            capacity = grown;
        }
        b->m_length = length;
        if (tag)
            b->m_tag = new kyString(*tag);
    } catch (...) {
        releaseBlock(b);
        throw;
    }
    // Nothing below can fail on the stream any more, so this is the point where the old content is
    // given up.
    release();
    setBlock(b);
    m_tagID = tagID;
}

// --- Small subclasses --------------------------------------------------------

kyDynamicTypeVoid::kyDynamicTypeVoid(const kyDynamicType& value)
{
    // The base starts as a void value, and the tag is checked before anything is copied. The other
    // converting constructors follow the same pattern.
    if (!value.is(kyDynTagVoid))
        kyExceptionThrows::kyThrowFatal("Can not convert dynamic argument type '%s' to kyDynamicTypeVoid !!",
                                        value.getDynamicType());
    // The false argument leaves a reference list behind, so the result does not hold the source's
    // objects.
    copyValue(value, false);
}

kyDynamicTypeVoid::~kyDynamicTypeVoid() = default;

// The tag alone carries the meaning; there are no data bytes.
kyDynamicTypeChain::kyDynamicTypeChain() { assignData(KY_DYN_ID_CHAIN, 0); }

kyDynamicTypeChain::kyDynamicTypeChain(const kyDynamicType& value)
{
    if (!value.is(kyDynTagChain))
        kyExceptionThrows::kyThrowFatal("Can not convert dynamic argument type '%s' to kyDynamicTypeChain !!",
                                        value.getDynamicType());
    copyValue(value, false);
}

kyDynamicTypeChain::~kyDynamicTypeChain() = default;

kyDynamicTypeInt64::kyDynamicTypeInt64(const long long& value)
{
    // The cast keeps the bit pattern, so -1 is stored as eight 0xff bytes and getInt64 casts it
    // back.
    kyDynBytes::putU64(assignData(KY_DYN_ID_LLNUM, 8), static_cast<unsigned long long>(value));
}

kyDynamicTypeInt64::kyDynamicTypeInt64(const kyDynamicType& value)
{
    if (!value.is(kyDynTagLLNum))
        kyExceptionThrows::kyThrowFatal("Can not convert dynamic argument type '%s' to kyDynamicTypeInt64 !!",
                                        value.getDynamicType());
    copyValue(value, false);
}

kyDynamicTypeInt64::~kyDynamicTypeInt64() = default;

long long kyDynamicTypeInt64::getInt64() const
{
    const unsigned char* d = getDynamicDataBytes();
    // The converting constructor checks the tag but copies data of any length, so the eight bytes
    // still have to be verified here.
    kyDynBytes::requireBytes(d, getDynamicDataSize(), 8);
    return static_cast<long long>(kyDynBytes::getU64(d));
}

kyDynamicTypeError::kyDynamicTypeError(const kyString& text) { setError(text); }

kyDynamicTypeError::kyDynamicTypeError(const char* text) { setError(kyString(text)); }

kyDynamicTypeError::kyDynamicTypeError(const kyDynamicType& value)
{
    if (!value.is(kyDynTagError))
        kyExceptionThrows::kyThrowFatal("Can not convert dynamic argument type '%s' to kyDynamicTypeError !!",
                                        value.getDynamicType());
    copyValue(value, false);
}

kyDynamicTypeError::~kyDynamicTypeError() = default;

// Interned message texts are stored as identifiers, so common results such as the OK value need
// just three data bytes.
void kyDynamicTypeError::setError(const kyString& text) { assignText(KY_DYN_ID_ERROR, text, true); }

kyString kyDynamicTypeError::getError() const { return decodeText(); }

// The error tag is also used to report success, so the text decides: exactly "OK" is no error, and
// any other text, the empty one included, is.
bool kyDynamicTypeError::isError() const { return getError() != kyString("OK"); }

// --- Constant values ---------------------------------------------------------

namespace {

/// Storage for a value that is built on first use and never destroyed.
template <class T>
class kyNeverDestroyed
{
public:
    template <class... A>
    explicit kyNeverDestroyed(const A&... args)
    {
        // The object is built inside the raw storage. Nothing calls its destructor, so the
        // constants stay usable by code that runs during program exit.
        new (m_storage) T(args...);
    }
    // std::launder is needed because the storage was declared as bytes and the object was created
    // in it later.
    const T& get() const { return *std::launder(reinterpret_cast<const T*>(m_storage)); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};

} // namespace

const kyDynamicTypeError& kyDynamicTypeOK()
{
    // A local static is initialised once, even when several threads arrive together, and callers
    // share the resulting object.
    static const kyNeverDestroyed<kyDynamicTypeError> value{kyDynTextOK};
    return value.get();
}

const kyDynamicTypeError& kyDynamicTypeTestOK()
{
    static const kyNeverDestroyed<kyDynamicTypeError> value{kyDynTextTestOK};
    return value.get();
}

const kyDynamicTypeError& kyDynamicTypeTestFAIL()
{
    static const kyNeverDestroyed<kyDynamicTypeError> value{kyDynTextTestFAIL};
    return value.get();
}

const kyDynamicType& kyDynamicTypeVoidValue()
{
    // The address matters as well as the content: kyDynamicEventInterface::sendEvent recognises
    // omitted arguments by comparing pointers with this object, so each call must return the same
    // one.
    static const kyNeverDestroyed<kyDynamicType> value;
    return value.get();
}
