#include "kyString.h"

#include "implementation/kyMemoryTracking.h"
#include "kyError.h"
#include "kyMemory.h"
#include "kyUTF8.h"
#include "implementation/kyStringLimit.h"

#include <bit>
#include <cstring>
#include <utility>

KY_DEFINE_ROOT_TYPE(kyString);

kyType* kyString::getType() const
{
    return &s_type;
}

const char kyString::s_emptyText[1] = {0};

// loadFields() reads m_length, m_uniqueID and m_hash as one little-endian
// 64-bit word: they fill the eight bytes after the text pointer.
static_assert(sizeof(kyString) == 24 && alignof(kyString) == 8,
              "kyString fields are not packed as loadFields() reads them");
static_assert(std::endian::native == std::endian::little, "loadFields() takes the length from the low bytes");

namespace {

/// Length of a terminated text, at most 65,535 bytes; 0 for null.
unsigned int measure(const char* text)
{
    if (!text)
        return 0;
    const void* end = std::memchr(text, 0, kyString::MAX_LENGTH);
    return end ? static_cast<unsigned int>(static_cast<const char*>(end) - text) : kyString::MAX_LENGTH;
}


/// A buffer from ky_malloc for length bytes and a terminator; a failure is
/// reported as a bad allocation at file and line.
inline char* kyStringNewBuffer(unsigned int length, const char* file, int line)
{
    char* buffer = static_cast<char*>(kyMemoryImplementation::allocateBlock(length + 1ull));
    if (!buffer)
        kyReportBadAlloc(file, line);
    return buffer;
}

/// A new buffer holding length bytes of text and a terminator. Inline here
/// so that construction makes no call between measuring and copying
/// (allocate() is an exported member).
inline char* kyStringCopyOfText(const char* text, unsigned int length, int line)
{
    char* buffer = kyStringNewBuffer(length, __FILE__, line);
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
    return buffer;
}

} // namespace

// ---------------------------------------------------------------------------
// Storage

char* kyString::allocate(unsigned int length, const char* file, int line)
{
    return kyStringNewBuffer(length, file, line);
}

void kyString::release()
{
    if (m_text && m_uniqueID == 0 && m_text != trailingText())
        kyMemoryImplementation::releaseBlock(m_text);
    m_text = nullptr;
    m_length = 0;
    m_uniqueID = 0;
    m_hash = 0;
}

void kyString::assign(const char* text, unsigned int length)
{
    // An owned buffer of the right length is reused in place.
    if (text && length != 0 && length == m_length && m_uniqueID == 0 && m_text) {
        std::memmove(m_text, text, length);
        m_hash = HASH_PENDING;
        return;
    }
    release();
    if (!text || length == 0)
        return;
    char* buffer = allocate(length, __FILE__, __LINE__);
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
    m_text = buffer;
    m_length = static_cast<unsigned short>(length);
    m_hash = HASH_PENDING;
}

void kyString::initialise(const char* text, unsigned int length)
{
    if (!text || length == 0)
        return;
    m_text = kyStringCopyOfText(text, length, __LINE__);
    m_length = static_cast<unsigned short>(length);
    m_hash = HASH_PENDING;
}

void kyString::initialiseMeasured(const char* text)
{
    const unsigned int length = measure(text);
    if (length == 0)
        return;
    m_text = kyStringCopyOfText(text, length, __LINE__);
    m_length = static_cast<unsigned short>(length);
    m_hash = HASH_PENDING;
}

void kyString::adoptShared(const char* text, unsigned short length, unsigned short uniqueID, unsigned int hashValue)
{
    release();
    m_text = const_cast<char*>(text);
    m_length = length;
    m_uniqueID = uniqueID;
    m_hash = hashValue;
}

void kyString::adoptOwned(char* buffer, unsigned short length)
{
    release();
    if (length == 0) {
        ky_free(buffer);
        return;
    }
    m_text = buffer;
    m_length = length;
    m_hash = HASH_PENDING;
}

// ---------------------------------------------------------------------------
// Construction

kyString::kyString(const char* text, unsigned short length) : kyString()
{
    initialise(text, length);
}

kyString::kyString(const kyString& other) : kyString()
{
    if (other.m_uniqueID != 0) {
        adoptShared(other.m_text, other.m_length, other.m_uniqueID, other.loadHash());
        return;
    }
    if (other.m_length == 0)
        return;
    m_text = kyStringCopyOfText(other.m_text, other.m_length, __LINE__);
    m_length = other.m_length;
    m_hash = other.loadHash();
}

kyString::kyString(kyString&& other) noexcept
    : m_text(other.m_text), m_length(other.m_length), m_uniqueID(other.m_uniqueID), m_hash(other.loadHash())
{
    other.m_text = nullptr;
    other.m_length = 0;
    other.m_uniqueID = 0;
    other.m_hash = 0;
}

kyString::kyString(const char16_t* text) : kyString()
{
    if (!text)
        return;
    unsigned int count = 0;
    while (text[count] != 0 && count < 0xFFFFFFFFu)
        ++count;
    if (count > MAX_LENGTH)
        count = MAX_LENGTH;
    *this = kyString(text, static_cast<unsigned short>(count), 0);
}

kyString::kyString(const char16_t* text, unsigned short count, unsigned char raw) : kyString()
{
    if (!text || count == 0)
        return;
    // Each unit on its own (no surrogate pairing). A result that would exceed
    // the length limit is cut at the last whole unit that fits.
    unsigned int size = 0;
    unsigned int units = 0;
    for (; units < count; ++units) {
        unsigned int unitSize = raw ? 1 : kyUTF8Size(text[units]);
        if (size + unitSize > MAX_LENGTH)
            break;
        size += unitSize;
    }
    if (size == 0)
        return;
    char* buffer = allocate(size, __FILE__, __LINE__);
    char* out = buffer;
    for (unsigned int i = 0; i < units; ++i) {
        if (raw)
            *out++ = static_cast<char>(text[i] & 0xFF);
        else
            out += kyUInt32ToUTF8(out, text[i]);
    }
    *out = 0;
    adoptOwned(buffer, static_cast<unsigned short>(size));
}

kyString::kyString(double value, const kyString& formatText) : kyString()
{
    format(formatText.isEmpty() ? kyString("%f") : formatText, kyArgument(value));
}

kyString::kyString(long long value, unsigned char base, unsigned short width) : kyString()
{
    if (base < 2)
        return;
    unsigned int capacity = width + 1u > 66u ? width + 1u : 66u;
    char stackBuffer[128];
    char* work = capacity <= sizeof(stackBuffer) ? stackBuffer : static_cast<char*>(ky_malloc(capacity + 1u));
    if (!work)
        KY_BAD_ALLOC();
    unsigned short written = 0;
    kyLtoA(work, value, base, static_cast<short>(width), &written, 0);
    assign(work, written);
    if (work != stackBuffer)
        ky_free(work);
}

// ---------------------------------------------------------------------------
// Assignment

kyString& kyString::operator=(const kyString& other)
{
    if (this == &other)
        return *this;
    if (other.m_uniqueID != 0) {
        adoptShared(other.m_text, other.m_length, other.m_uniqueID, other.loadHash());
        return *this;
    }
    if (m_uniqueID != 0) {
        m_text = nullptr;
        m_length = 0;
        m_uniqueID = 0;
        m_hash = 0;
    }
    if (m_length == other.m_length) {
        if (other.m_length != 0) {
            std::memcpy(m_text, other.m_text, other.m_length);
            m_hash = other.loadHash();
        }
        return *this;
    }
    release();
    if (other.m_length != 0) {
        char* buffer = allocate(other.m_length, __FILE__, __LINE__);
        std::memcpy(buffer, other.m_text, other.m_length + 1u);
        m_text = buffer;
        m_length = other.m_length;
        m_hash = other.loadHash();
    }
    return *this;
}

kyString& kyString::operator=(kyString&& other) noexcept
{
    if (this != &other) {
        release();
        m_text = other.m_text;
        m_length = other.m_length;
        m_uniqueID = other.m_uniqueID;
        m_hash = other.loadHash();
        other.m_text = nullptr;
        other.m_length = 0;
        other.m_uniqueID = 0;
        other.m_hash = 0;
    }
    return *this;
}

kyString& kyString::operator=(const char* text)
{
    // The text may point into this string's own buffer: copy before releasing.
    if (text && m_text && text >= m_text && text <= m_text + m_length) {
        kyString copy(text);
        return *this = std::move(copy);
    }
    assign(text, measure(text));
    return *this;
}

void kyString::clear()
{
    release();
}

// ---------------------------------------------------------------------------
// Concatenation

kyString kyString::concat(const char* bytes, unsigned int count) const
{
    if (count == 0)
        return *this;
    unsigned int total = m_length + count;
    if (total > MAX_LENGTH)
        kyStringLimit::throwTooMany();
    char* buffer = allocate(total, __FILE__, __LINE__);
    if (m_length)
        std::memcpy(buffer, m_text, m_length);
    std::memcpy(buffer + m_length, bytes, count);
    buffer[total] = 0;
    kyString result;
    result.adoptOwned(buffer, static_cast<unsigned short>(total));
    return result;
}

kyString& kyString::appendBytes(const char* bytes, unsigned int count)
{
    if (count == 0)
        return *this;
    unsigned int total = m_length + count;
    if (total > MAX_LENGTH)
        kyStringLimit::throwTooMany();
    char* buffer = allocate(total, __FILE__, __LINE__);
    if (m_length)
        std::memcpy(buffer, m_text, m_length);
    std::memcpy(buffer + m_length, bytes, count);
    buffer[total] = 0;
    adoptOwned(buffer, static_cast<unsigned short>(total));
    return *this;
}

kyString kyString::operator+(const kyString& other) const
{
    return concat(other.m_text, other.m_length);
}

kyString kyString::operator+(char c) const
{
    return concat(&c, c != 0 ? 1 : 0);
}

kyString kyString::operator+(const char* text) const
{
    return concat(text, measure(text));
}

kyString kyString::operator+(char16_t c) const
{
    char encoded[4];
    unsigned int size = c != 0 ? kyUInt32ToUTF8(encoded, c) : 0;
    return concat(encoded, size);
}

kyString& kyString::operator+=(const kyString& other)
{
    if (this == &other) {
        kyString copy(other);
        return appendBytes(copy.m_text, copy.m_length);
    }
    return appendBytes(other.m_text, other.m_length);
}

kyString& kyString::operator+=(char c)
{
    return appendBytes(&c, c != 0 ? 1 : 0);
}

kyString& kyString::operator+=(const char* text)
{
    // appendBytes copies the operand before it frees the old buffer, so a text
    // that points into this string stays valid while it is read.
    return appendBytes(text, measure(text));
}

kyString& kyString::operator+=(char16_t c)
{
    char encoded[4];
    unsigned int size = c != 0 ? kyUInt32ToUTF8(encoded, c) : 0;
    return appendBytes(encoded, size);
}

// ---------------------------------------------------------------------------
// Element access

char& kyString::operator()(unsigned short index)
{
    if (index >= m_length)
        kyExceptionThrows::kyThrowFatal("kyString(index) out of bounds");
    // The byte may be written through the reference without the string
    // knowing, and the hash stays that of the text before: take it now.
    hash();
    return m_text[index];
}

kyString kyString::operator()(unsigned short index, unsigned short count) const
{
    if (count == 0)
        return kyString();
    if (index >= m_length)
        kyExceptionThrows::kyThrowFatal("kyString(index,len) out of bounds");
    unsigned int available = m_length - index;
    return kyString(m_text + index, static_cast<unsigned short>(count < available ? count : available));
}

// ---------------------------------------------------------------------------
// Hashes

unsigned int kyString::hash(const char* text, unsigned int length)
{
    if (length == 0)
        length = measure(text);
    if (!text || length == 0)
        return 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    auto word = [bytes](unsigned int k) {
        const unsigned char* p = bytes + 4 * k;
        return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned int>(p[3]) << 24);
    };
    unsigned int h = length;
    const unsigned int words = length / 4;
    unsigned int k = 0;
    // The word step h ^= a | (h << 1), with a = w ^ i, equals
    // h ^= a ^ ((h << 1) & ~a): for a given word it is linear in h over
    // GF(2). Two steps with a0 and then a1 therefore combine into
    //   h ^= C ^ ((h << 1) & A) ^ ((h << 2) & B),
    //   A = a0 ^ a1, B = (~a0 << 1) & ~a1, C = a0 ^ a1 ^ ((a0 << 1) & ~a1),
    // where A, B and C depend on the text alone: the chain through h is four
    // operations deep per two words instead of six, and the result is the
    // same bit for bit.
    for (; k + 1 < words; k += 2) {
        const unsigned int a0 = word(k) ^ (words - 1 - k);
        const unsigned int a1 = word(k + 1) ^ (words - 2 - k);
        const unsigned int m1 = ~a1;
        const unsigned int c = a0 ^ a1 ^ ((a0 << 1) & m1);
        const unsigned int b = (~a0 << 1) & m1;
        h = (h ^ c) ^ (((h << 1) & (a0 ^ a1)) ^ ((h << 2) & b));
    }
    if (k < words)
        h ^= (word(k) ^ (words - 1 - k)) | (h << 1);
    unsigned int bits = 0;
    for (unsigned int r = words * 4; r < length; ++r)
        bits = (bits << 8) | static_cast<unsigned int>(static_cast<int>(static_cast<signed char>(bytes[r])));
    return h ^ ((h << 1) | bits);
}

unsigned int kyString::pendingHash() const
{
    // An interned string's stored value is its table hash, and an empty
    // string's is its own, whatever it is.
    if (m_uniqueID != 0 || m_length == 0)
        return HASH_PENDING;
    const unsigned int value = hash(m_text, m_length);
    if (value != HASH_PENDING)
        storeHash(value);
    return value;
}

unsigned long long kyString::wrapHash() const
{
    unsigned long long h = 0;
    for (unsigned int i = 0; i < m_length; ++i) {
        long long b = static_cast<signed char>(m_text[i]);
        h ^= static_cast<unsigned long long>(b) << ((8 * i) % 64);
    }
    return h;
}

double kyString::sortval() const
{
    double value = 0.0;
    double scale = 1.0;
    for (unsigned int i = 0; i < m_length; ++i) {
        value += static_cast<unsigned char>(m_text[i]) * scale;
        scale /= 256.0;
    }
    return value;
}

// ---------------------------------------------------------------------------
// Comparison

void kyString::adoptFrom(const kyString& interned) const
{
    // Equality makes an equal ordinary string share the interned text, so that
    // later comparisons of the two are identifier comparisons.
    const_cast<kyString*>(this)->adoptShared(interned.m_text, interned.m_length, interned.m_uniqueID, interned.loadHash());
}

bool kyString::adoptEqual(const kyString& a, const kyString& b)
{
    if (a.loadHash() == HASH_PENDING && a.hash() != b.hash())
        return false;
    if (a.m_uniqueID != 0 && b.m_uniqueID == 0)
        b.adoptFrom(a);
    else if (b.m_uniqueID != 0 && a.m_uniqueID == 0)
        a.adoptFrom(b);
    return true;
}

bool kyString::equalPending(const kyString& a, const kyString& b)
{
    const bool pendingA = a.m_uniqueID == 0 && a.loadHash() == HASH_PENDING;
    const bool pendingB = b.m_uniqueID == 0 && b.loadHash() == HASH_PENDING;
    if (!pendingA && !pendingB)
        return false;
    if (std::memcmp(a.m_text, b.m_text, a.m_length) != 0 || a.hash() != b.hash())
        return false;
    if ((a.m_uniqueID | b.m_uniqueID) != 0)
        adoptEqual(a, b);
    return true;
}

bool kyString::equalOther(const kyString& a, const kyString& b)
{
    if (a.m_uniqueID != 0 && b.m_uniqueID != 0)
        return a.m_uniqueID == b.m_uniqueID;
    if (a.m_text && b.m_text) {
        // Equal stored hash values (both computed, or both not yet) leave
        // the texts to decide; differing ones decide only when both are
        // computed, which equalPending() sorts out.
        if (a.loadHash() != b.loadHash())
            return a.m_length == b.m_length && equalPending(a, b);
        if (a.m_length != b.m_length || !kyStringImplementation::equalBytes(a.m_text, b.m_text, a.m_length))
            return false;
        if ((a.m_uniqueID | b.m_uniqueID) != 0)
            return adoptEqual(a, b);
        return true;
    }
    if (!a.m_text)
        return !b.m_text || b.m_text[0] == 0;
    return a.m_text[0] == 0;
}

bool operator==(const kyString& a, const char* b)
{
    if (!b)
        return !a.m_text;
    if (!a.m_text)
        return false;
    return std::strcmp(a.m_text, b) == 0;
}

bool operator==(const char* a, const kyString& b)
{
    if (!a)
        return !b.m_text || b.m_text[0] == 0;
    return std::strcmp(a, b.getString()) == 0;
}

bool operator!=(const kyString& a, const char* b) { return !(a == b); }

// The same table as the other argument order: a null or empty text differs
// from a string exactly when the string has text.
bool operator!=(const char* a, const kyString& b) { return !(b == a); }

namespace {

/// Lexicographic order of terminated texts, bytes taken as signed 8-bit numbers.
int compareSigned(const char* a, const char* b)
{
    if (!a)
        a = "";
    if (!b)
        b = "";
    for (;; ++a, ++b) {
        signed char ca = static_cast<signed char>(*a);
        signed char cb = static_cast<signed char>(*b);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
}

} // namespace

bool operator<(const kyString& a, const kyString& b) { return compareSigned(a.getString(), b.getString()) < 0; }
bool operator<(const kyString& a, const char* b) { return compareSigned(a.getString(), b) < 0; }
bool operator<(const char* a, const kyString& b) { return compareSigned(a, b.getString()) < 0; }
bool operator>(const kyString& a, const kyString& b) { return compareSigned(a.getString(), b.getString()) > 0; }
bool operator>(const kyString& a, const char* b) { return compareSigned(a.getString(), b) > 0; }
bool operator>(const char* a, const kyString& b) { return compareSigned(a, b.getString()) > 0; }
bool operator<=(const kyString& a, const kyString& b) { return a == b || a < b; }
bool operator<=(const kyString& a, const char* b) { return a == b || a < b; }
bool operator<=(const char* a, const kyString& b) { return a == b || a < b; }
bool operator>=(const kyString& a, const kyString& b) { return a == b || a > b; }
bool operator>=(const kyString& a, const char* b) { return a == b || a > b; }
bool operator>=(const char* a, const kyString& b) { return a == b || a > b; }
