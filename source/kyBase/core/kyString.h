#ifndef KYSTRING_H
#define KYSTRING_H

#include "kyArgument.h"
#include "kyBaseExport.h"
#include "kyCompareInterface.h"
#include "kyMemory.h"
#include "kyType.h"
#include "implementation/kyStringEqualBytes.h"

#include <atomic>
#include <cstdint>
#include <cstring>

/// The text type of the whole system: 8-bit (normally UTF-8) text of at most
/// 65,535 bytes with a 16-bit length, a unique-string identifier (non-zero when
/// the text is interned and shared) and a cached 32-bit hash. Object streams
/// store the hash of type names, so the hash function is part of stored data.
///
/// The hash is computed on first use, not when the text is set: a string that
/// is only built, copied and printed never pays for it. Its value is exactly
/// what computing it at the time the text was set gives, which matters where
/// the text is changed in place through operator()(index): the hash is taken
/// before the reference is handed out and keeps its value (see there).
class KYBASE_EXPORT kyString
{
public:
    // The type record, as KY_DECLARE_ROOT_TYPE() gives it, except that
    // getType() is defined in kyString.cpp: that makes it the class's key
    // function (the virtual table lives in the library), so that the
    // destructor can be inline.
    static kyType s_type;
    static kyType* getClassType() { return &s_type; }
    virtual kyType* getType() const;

    static constexpr unsigned int MAX_LENGTH = 65535;

    kyString() : m_text(nullptr), m_length(0), m_uniqueID(0), m_hash(0) {}
    /// A longer text keeps its first 65,535 bytes. A text whose length the
    /// compiler knows (a literal) is not scanned again.
    kyString(const char* text) : m_text(nullptr), m_length(0), m_uniqueID(0), m_hash(0)
    {
#if defined(__GNUC__) && defined(__OPTIMIZE__)
        // The length is asked of the compiler as a value: a test of the
        // whole condition never folds (clang), and where the length is not
        // known the unused measure is dropped.
        if (text != nullptr) {
            const unsigned long known = __builtin_strlen(text);
            if (__builtin_constant_p(known) && known <= MAX_LENGTH) {
                initialise(text, static_cast<unsigned int>(known));
                return;
            }
        }
#endif
        initialiseMeasured(text);
    }
    /// Exactly length bytes, zero bytes included.
    kyString(const char* text, unsigned short length);
    kyString(const kyString& other);
    kyString(kyString&& other) noexcept;
    /// 16-bit units up to the first zero unit, each encoded as UTF-8 on its own.
    kyString(const char16_t* text);
    /// count units; with raw set each unit's low byte is one byte of the text.
    kyString(const char16_t* text, unsigned short count, unsigned char raw);
    /// The value formatted with format ("%f" when empty).
    kyString(double value, const kyString& format);
    /// The value in the given base (2..62), at least width digits; base < 2 gives "".
    kyString(long long value, unsigned char base, unsigned short width);
    /// Frees an owned buffer; interned text belongs to the table.
    virtual ~kyString()
    {
        if (m_text && m_uniqueID == 0)
            ky_free(m_text);
    }

    kyString& operator=(const kyString& other);
    kyString& operator=(kyString&& other) noexcept;
    kyString& operator=(const char* text);

    /// Concatenation; a result beyond 65,535 bytes raises "Too many characters in kyString".
    kyString operator+(const kyString& other) const;
    kyString operator+(char c) const;
    kyString operator+(const char* text) const;
    /// Appends the unit's UTF-8 encoding (1 to 3 bytes).
    kyString operator+(char16_t c) const;
    kyString& operator+=(const kyString& other);
    kyString& operator+=(char c);
    kyString& operator+=(const char* text);
    kyString& operator+=(char16_t c);

    /// The byte at index; "kyString(index) out of bounds" beyond the text.
    char& operator()(unsigned short index);
    /// The substring of count bytes from index, clipped at the end of the text.
    kyString operator()(unsigned short index, unsigned short count) const;

    unsigned short length() const { return m_length; }
    bool isEmpty() const { return m_length == 0; }
    bool operator!() const { return m_text == nullptr || m_text[0] == 0; }
    const char* getString() const { return m_text ? m_text : s_emptyText; }
    operator const char*() const { return getString(); }
    unsigned short getUniqueID() const { return m_uniqueID; }
    bool isUnique() const { return m_uniqueID != 0; }
    void clear();

    /// The hash of the text as it was set (computed on first use, then kept).
    unsigned int hash() const
    {
        const unsigned int value = loadHash();
        return value != HASH_PENDING ? value : pendingHash();
    }
    /// The string hash; a length of 0 measures the text (at most 65,535 bytes).
    static unsigned int hash(const char* text, unsigned int length);
    unsigned long long wrapHash() const;
    double sortval() const;

    /// real('.') and num(). Explicit, so that a string in a condition or an
    /// arithmetic expression stays unambiguous.
    explicit operator double() const { return real('.'); }
    explicit operator long long() const { return num(); }

    // --- Formatting ----------------------------------------------------------

    /// Formats into this string and returns it (printf-like directives, up to
    /// 16 arguments; see kyStringFormat.cpp for the directive language).
    kyString& format(const kyString& format, KY_ARGUMENTS_16_DECL);
    static kyString formatString(const kyString& format, KY_ARGUMENTS_16_DECL);
    static kyString str(const kyString& format, KY_ARGUMENTS_16_DECL);
    /// Sets the string to the base-52 letter form of the value (as unsigned
    /// 64-bit, least significant letter first) and returns it.
    kyString& identifier(long long value);

    // --- Unique strings ------------------------------------------------------

    /// Interns the text under id (0: any free identifier). True when the string
    /// is interned afterwards; false only for an empty string with id 0. A
    /// conflict between text and identifier raises "Bad unique string ...".
    bool makeUnique(unsigned short id = 0);
    /// Binds the string to the table entry of its text when there is one;
    /// never adds an entry.
    bool checkUnique();

    // --- UTF-8 and 16-bit text -----------------------------------------------

    /// True when the text is not valid UTF-8 (8-bit code-page text); false for
    /// 7-bit text and valid UTF-8.
    bool isAsciiString() const;
    /// True when any byte is 0x80 or above.
    bool hasEscapedUTF8Chars() const;
    /// UTF-8 sequences up to the end or the first faulty one.
    unsigned short getWideStringLength() const;
    /// Decodes into buffer (getWideStringLength() + 1 units), one unit per
    /// sequence (code point cut to 16 bits), a zero unit added when terminate
    /// is set. Returns the units written; 0 for a null buffer.
    unsigned short getWideString(char16_t* buffer, unsigned char terminate) const;
    /// Decodes into the calling thread's next ring buffer, of at least length
    /// units when length is larger; valid until the thread takes 10 more.
    const char16_t* getWideString(unsigned short length = 0) const;

    // --- Searching and testing (ASCII case folding) --------------------------

    /// First position at or after start holding c; the length when none.
    unsigned short find(unsigned char c, unsigned short start = 0) const;
    bool contains(const kyString& text, unsigned short start = 0, unsigned char caseSensitive = 1,
                  unsigned short* position = nullptr) const;
    /// Counts the equal leading bytes; true when the string begins with text.
    bool compare(const kyString& text, unsigned char caseSensitive = 1, unsigned short* count = nullptr) const;
    bool isFirst(const kyString& text, unsigned char caseSensitive = 1) const;
    bool isLast(const kyString& text, unsigned char caseSensitive = 1) const;
    bool isFirst(char c, unsigned char caseSensitive = 1) const;
    bool isLast(char c, unsigned char caseSensitive = 1) const;

    // --- Substrings ----------------------------------------------------------

    kyString left(unsigned short count, unsigned char rest = 0) const;
    kyString right(unsigned short count, unsigned char rest = 0) const;
    kyString leftOf(const kyString& text, unsigned char first = 1, unsigned char caseSensitive = 1) const;
    kyString rightOf(const kyString& text, unsigned char last = 1, unsigned char caseSensitive = 1) const;

    // --- Case, trimming, substitution, filling -------------------------------

    kyString toLower() const;
    kyString toUpper() const;
    kyString strip(char c, unsigned char front = 1, unsigned char back = 1) const;
    kyString stripWhiteSpace(unsigned char front = 1, unsigned char back = 1) const;
    /// A copy with the first occurrence of oldText replaced.
    kyString substitute(const kyString& oldText, const kyString& newText) const;
    /// Replaces every oldChar by newChar in place; returns how many.
    unsigned short substitute(char oldChar, char newChar);
    void reverse();
    static kyString spaces(unsigned short count, char fill = ' ');

    // --- Escapes, code pages, character lists --------------------------------

    kyString convertCtrlToText(unsigned char spacesToo = 0) const;
    kyString convertTextToCtrl() const;
    kyString convertAsciiToUTF8() const;
    kyString convertUTF8ToAscii() const;
    kyString convertUTF8ToNumList(const kyString& format, const kyString& separator) const;
    kyString convertNumListToUTF8() const;

    // --- Numbers and values --------------------------------------------------

    long long num() const;
    double real(unsigned short decimalPoint = '.') const;
    /// What real(decimalPoint) gives a string of the length bytes at text,
    /// without making the string.
    static double realOf(const char* text, unsigned int length, unsigned short decimalPoint = '.');
    long long dotValue(unsigned int base, unsigned int* parts = nullptr) const;
    bool yesNo() const;

    // --- Byte arrays and scrambling ------------------------------------------

    kyArray<unsigned char> getBSTR() const;
    kyArray<char16_t> getWideBSTR() const;
    /// Replaces the text by its keyed scrambled form; twice restores it.
    kyString& scramble(unsigned int key);

    /// Equal texts (interned strings: equal identifiers). An ordinary string
    /// equal to an interned one adopts the interned text (adoptEqual).
    friend bool operator==(const kyString& a, const kyString& b)
    {
        // Two ordinary strings of equal length with equal stored hash values
        // (both computed, or both not yet) are equal exactly when their bytes
        // are. The fields come in one load per string and are tested at once.
        const std::uint64_t fa = a.loadFields(), fb = b.loadFields();
        if (((fa ^ fb) | (fa & FIELDS_UNIQUE_ID)) == 0)
            return kyStringImplementation::equalBytes(a.m_text, b.m_text, static_cast<unsigned short>(fa));
        // Ordinary texts of different lengths, neither empty, differ. (An
        // empty string equals a text that starts with a zero byte.)
        const unsigned int lengthA = static_cast<unsigned short>(fa), lengthB = static_cast<unsigned short>(fb);
        if (((fa | fb) & FIELDS_UNIQUE_ID) == 0 && lengthA != lengthB && lengthA != 0 && lengthB != 0)
            return false;
        return equalOther(a, b);
    }
    friend bool operator!=(const kyString& a, const kyString& b) { return !(a == b); }
    friend KYBASE_EXPORT bool operator==(const kyString& a, const char* b);
    friend KYBASE_EXPORT bool operator==(const char* a, const kyString& b);

protected:
    /// Replaces the text by the shared text of a unique-string table entry.
    void adoptShared(const char* text, unsigned short length, unsigned short uniqueID, unsigned int hash);
    /// Takes over a buffer from ky_malloc holding length bytes and a terminator.
    void adoptOwned(char* buffer, unsigned short length);
    /// Sets an empty string to length bytes of text it does not own (with a
    /// terminator after them) and their hash: for a subclass that keeps the
    /// text itself or lends a text that outlives it. forgetText() must empty
    /// the string before the text goes or anything else may free it.
    void lendText(const char* text, unsigned short length, unsigned int hash)
    {
        m_text = const_cast<char*>(text);
        m_length = length;
        m_uniqueID = 0;
        m_hash = hash;
    }
    /// Empties the string without freeing its text (see lendText).
    void forgetText()
    {
        m_text = nullptr;
        m_length = 0;
        m_uniqueID = 0;
        m_hash = 0;
    }
    /// Where a subclass made in a block with room after the object keeps its
    /// text: one byte past the object, an odd address that no allocator
    /// returns, so release() tells it from an owned buffer and never frees it.
    char* trailingText() const { return reinterpret_cast<char*>(const_cast<kyString*>(this)) + sizeof(kyString) + 1; }
    /// Sets an empty string to a copy of length (> 0) bytes of text at
    /// trailingText(), which must have room for them and a terminator. The
    /// string's own changes work on it as on an owned buffer (a change of
    /// length or the adoption of an equal interned text moves to a buffer or
    /// the shared text); the subclass's destructor forgets the text while it
    /// is still there (forgetText), and such a string is never moved from.
    void keepTrailing(const char* text, unsigned short length) { keepTrailing(text, length, HASH_PENDING); }
    /// keepTrailing of an ordinary string's text, keeping its hash as a copy does.
    void keepTrailing(const kyString& source) { keepTrailing(source.m_text, source.m_length, source.loadHash()); }

private:
    /// An interned string takes a private copy of its text, so that in-place
    /// changes never write the shared table text.
    void makePrivate();
    void assign(const char* text, unsigned int length);
    void release();
    static char* allocate(unsigned int length, const char* file, int line);
    kyString& appendBytes(const char* bytes, unsigned int count);
    kyString concat(const char* bytes, unsigned int count) const;
    void adoptFrom(const kyString& interned) const;
    /// Of two strings with equal texts and equal stored hash values, at least
    /// one interned: false when their hashes differ after all (an interned
    /// table hash equal to HASH_PENDING), else true, and when exactly one is
    /// interned the other shares its text.
    static bool adoptEqual(const kyString& a, const kyString& b);
    /// operator== for two texts of equal length whose stored hash values
    /// differ: unequal when both hashes are computed, else the texts decide
    /// and then the hashes (a hash kept through an in-place edit may differ).
    static bool equalPending(const kyString& a, const kyString& b);
    /// operator== for every pair its inline test leaves open: interned
    /// strings, empty or null texts, and differing lengths or stored hashes.
    static bool equalOther(const kyString& a, const kyString& b);
    void keepTrailing(const char* text, unsigned short length, unsigned int hashValue)
    {
        char* place = trailingText();
        std::memcpy(place, text, length);
        place[length] = 0;
        m_text = place;
        m_length = length;
        m_uniqueID = 0;
        m_hash = hashValue;
    }
    /// Construction from length bytes of text (0: empty).
    void initialise(const char* text, unsigned int length);
    /// Construction from a terminated text, at most 65,535 bytes of it.
    void initialiseMeasured(const char* text);

    static const char s_emptyText[1];

    /// m_hash of an owned string whose hash is not computed yet. A text whose
    /// hash is this value stores it too and is hashed again on each use; an
    /// empty string stores 0; an interned string always holds its table hash.
    static constexpr unsigned int HASH_PENDING = 0x9e3779b9u;

    // Const strings (type names, interned names) are read from many threads,
    // and the first hash() stores the value: every read and the caching store
    // go through atomic_ref (relaxed: plain moves on the usual targets).
    unsigned int loadHash() const { return std::atomic_ref<unsigned int>(m_hash).load(std::memory_order_relaxed); }
    /// m_length, m_uniqueID and m_hash, which lie together in this order in
    /// eight bytes, read at once: the length in the low 16 bits, then the
    /// identifier (FIELDS_UNIQUE_ID), then the hash in the high 32 bits. The
    /// read is atomic like loadHash(), for the same reason.
    std::uint64_t loadFields() const
    {
        typedef std::uint64_t __attribute__((may_alias)) Fields;
        return __atomic_load_n(reinterpret_cast<const Fields*>(&m_length), __ATOMIC_RELAXED);
    }
    static constexpr std::uint64_t FIELDS_UNIQUE_ID = 0xFFFF0000u;
    void storeHash(unsigned int value) const
    {
        std::atomic_ref<unsigned int>(m_hash).store(value, std::memory_order_relaxed);
    }
    /// hash() when the stored value is HASH_PENDING: computes and caches the
    /// hash of an owned text; an interned string's value is its table hash.
    unsigned int pendingHash() const;

    char* m_text;
    unsigned short m_length;
    unsigned short m_uniqueID;
    mutable unsigned int m_hash;
};

KYBASE_EXPORT bool operator!=(const kyString& a, const char* b);
KYBASE_EXPORT bool operator!=(const char* a, const kyString& b);
KYBASE_EXPORT bool operator<(const kyString& a, const kyString& b);
KYBASE_EXPORT bool operator<(const kyString& a, const char* b);
KYBASE_EXPORT bool operator<(const char* a, const kyString& b);
KYBASE_EXPORT bool operator>(const kyString& a, const kyString& b);
KYBASE_EXPORT bool operator>(const kyString& a, const char* b);
KYBASE_EXPORT bool operator>(const char* a, const kyString& b);
KYBASE_EXPORT bool operator<=(const kyString& a, const kyString& b);
KYBASE_EXPORT bool operator<=(const kyString& a, const char* b);
KYBASE_EXPORT bool operator<=(const char* a, const kyString& b);
KYBASE_EXPORT bool operator>=(const kyString& a, const kyString& b);
KYBASE_EXPORT bool operator>=(const kyString& a, const char* b);
KYBASE_EXPORT bool operator>=(const char* a, const kyString& b);

/// Integer to text in bases 2..62, least significant digit produced first and
/// then reversed; width counts digits only. Stores the character count.
KYBASE_EXPORT void kyLtoA(char* out, long long value, unsigned char base, short width, unsigned short* length,
                          unsigned char upperCase);
KYBASE_EXPORT void kyULtoA(char* out, unsigned long long value, unsigned char base, short width,
                           unsigned short* length, unsigned char upperCase);
KYBASE_EXPORT void kyLtoA(char16_t* out, long long value, unsigned char base, short width, unsigned short* length,
                          unsigned char upperCase);
KYBASE_EXPORT void kyULtoA(char16_t* out, unsigned long long value, unsigned char base, short width,
                           unsigned short* length, unsigned char upperCase);

/// Fixed-point text of a double: exactly decimals decimals rounded half up, or
/// with decimals < 0 the shortest text within width characters. Stores the
/// count of characters; the text is read by that count.
KYBASE_EXPORT void kyDtoA(char* out, double value, short decimals, unsigned short* length, int width);
KYBASE_EXPORT void kyDtoA(char16_t* out, double value, short decimals, unsigned short* length, int width);
/// The value in base 52 (letters A-Z, a-z), least significant letter first,
/// padded with spaces to width characters; stores the count.
KYBASE_EXPORT void kyULtoIdent(char* out, unsigned long long value, short width, unsigned short* length);

/// A well-spread 64-bit hash of length bytes of text, for the dictionaries'
/// lookup index only (the stored string hash stays kyString::hash): whole
/// words are multiplied in, the last one overlapping the one before.
inline std::uint64_t kyTextLookupHash(const char* text, unsigned int length)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const std::uint64_t m = 0x9e3779b97f4a7c15ull;
    std::uint64_t h = 0x6a09e667f3bcc909ull ^ length;
    if (length >= 8) {
        std::uint64_t word;
        unsigned int left = length;
        for (; left > 8; left -= 8, p += 8) {
            std::memcpy(&word, p, 8);
            h = (h ^ word) * m;
            h ^= h >> 32;
        }
        std::memcpy(&word, p + left - 8, 8);
        h = (h ^ word) * m;
    } else if (length >= 4) {
        std::uint32_t first, last;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + length - 4, 4);
        h = (h ^ ((static_cast<std::uint64_t>(first) << 32) | last)) * m;
    } else if (length > 0) {
        h = (h ^ (p[0] | (static_cast<std::uint64_t>(p[length / 2]) << 8) |
                  (static_cast<std::uint64_t>(p[length - 1]) << 16))) * m;
    }
    return kyDictMixHash(h);
}

/// Dictionaries look kyString keys up by a hash of the whole text: the
/// stored string hash collides often (names that differ in one digit), and
/// equal stored hashes would otherwise mean comparing texts one by one. A
/// text that starts with a zero byte equals the empty string, so all of those
/// share one lookup hash. same() is string equality without the adoption of
/// interned text that operator== performs.
template <>
struct kyDictLookupTraits<kyString>
{
    static constexpr bool spreadsBetter = true;
    static std::uint64_t hash(const kyString& key, unsigned int /*keyHash*/)
    {
        const char* text = key.getString();
        return text[0] == 0 ? 0 : kyTextLookupHash(text, key.length());
    }
    static bool same(const kyString& a, const kyString& b)
    {
        if (a.getUniqueID() != 0 && b.getUniqueID() != 0)
            return a.getUniqueID() == b.getUniqueID();
        if (!a.isEmpty() && !b.isEmpty())
            return a.hash() == b.hash() && a.length() == b.length() &&
                   std::memcmp(a.getString(), b.getString(), a.length()) == 0;
        return a.getString()[0] == 0 && b.getString()[0] == 0;
    }
};

/// "Yes"/"No" when capitalised, else "yes"/"no".
KYBASE_EXPORT kyString kyYesNo(unsigned char value, unsigned char capitalised);
/// Reverses the order of the value's eight bytes.
KYBASE_EXPORT void flipEndian(unsigned long long& value);

#endif
