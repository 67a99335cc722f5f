/*
 * Three filters turn single bytes into hexadecimal text, Base64 text or scrambled bytes on the way
 * to a parent adapter, and back on the way from it. Each operation looks up the parent again and
 * raises a fatal error when there is none. The two text filters share the helpers that skip blanks
 * and write 16-bit characters. Only the Base64 filter keeps bytes between calls, so it has to be
 * flushed before its parent is replaced. The scrambler's result depends on all bytes before it, so
 * reader and writer must process the same sequence from its first byte.
 */
#include "kySerializeAdapterEncoder.h"

#include "kyError.h"
#include "implementation/kyHexDigits.h"

KY_DEFINE_TYPE(kySerializeAdapterBCDEncoder, kySerializeAdapter);
KY_DEFINE_TYPE(kySerializeAdapterBase64Encoder, kySerializeAdapter);
KY_DEFINE_TYPE(kySerializeAdapterEncoder, kySerializeAdapter);

namespace {

/// The parent of a filter; a filter used without one is a fatal error.
kySerializeAdapter& parentOf(const kyRefPointer<kySerializeAdapter>& parent, const kySerializeAdapter& filter)
{
    if (!parent.valid())
        kyExceptionThrows::kyThrowFatal("%s has no parent adapter", kyString(filter.getTypeName()));
    return *parent;
}

// The values are a copy made at the time of the call, so later changes to the parent's name or
// flags don't reach the filter. A null parent leaves the filter's earlier values in place.
void copyParentParts(kySerializeAdapter& filter, kySerializeAdapter* parent)
{
    if (!parent)
        return;
    filter.setURLBase(parent->getURLBase());
    filter.setDefaultPath(parent->getDefaultPath());
    filter.setName(parent->getName());
    filter.setPassword(parent->getPassword());
    filter.setAttributes(parent->getAttributes());
    filter.setAdapterFlags(parent->getAdapterFlags());
}

// Asks the parent on each call, not the filter's copied flags, so a change of the parent's flag
// takes effect with the next byte.
bool isWide(kySerializeAdapter& parent) { return (parent.getAdapterFlags() & KY_ADAPTER_FLAG_WIDE_TEXT) != 0; }

/// Takes characters while the parent has data until one above 32 arrives;
/// in 16-bit text the byte after each character is dropped. 0 when none came.
unsigned char nextCharacter(kySerializeAdapter& parent, bool wide)
{
    unsigned char c = 0;
    while (parent.length() != 0) {
        c = parent.read();
        // The length test covers text that ends in the middle of a 16-bit unit: the last character
        // still counts without its second byte.
        if (wide && parent.length() != 0)
            parent.read();
        if (c > 32)
            return c;
    }
    return 0;
}

/// A character that is not a digit counts as 0.
unsigned char hexDigit(unsigned char c)
{
    const int value = kyHexDigitValue(c);
    return static_cast<unsigned char>(value < 0 ? 0 : value);
}

const char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of the alphabet: 'A' (65) gives 0, 'a' (97) gives 26, '0' (48) gives 52. The ranges are
// tested from the highest down, and '/' and '+' come first because both lie below '0'. Characters
// outside the alphabet aren't rejected: '-' (45) gives 45.
unsigned int base64Value(unsigned char c)
{
    unsigned int v;
    if (c == '/')
        v = 63;
    else if (c == '+')
        v = 62;
    else if (c >= 'a')
        v = c - 71u;
    else if (c >= 'A')
        v = c - 65u;
    else if (c >= '0')
        v = c + 4u;
    else
        v = c;
    // Keeps the result within six bits, so that it can't spill into the neighbouring characters'
    // bits in the accumulator.
    return v & 63u;
}

/// Writes count characters, each followed by a zero byte in 16-bit text, in one block.
void writeCharacters(kySerializeAdapter& parent, const unsigned char* chars, unsigned int count, bool wide)
{
    // Room for the largest call: four characters of two bytes each.
    unsigned char out[8];
    unsigned int n = 0;
    for (unsigned int i = 0; i < count; ++i) {
        out[n++] = chars[i];
        if (wide)
            out[n++] = 0;
    }
    parent.write(out, n);
}

} // namespace

#define KY_FORWARD_SHARED_INSTANCES(Class)                                                                      \
    kyRefInstanceDictionary& Class::getRefInstanceDictionary()                                                  \
    {                                                                                                           \
        return parentOf(m_parent, *this).getRefInstanceDictionary();                                           \
    }                                                                                                           \
    kyRefInstanceArray& Class::getRefInstanceArray() { return parentOf(m_parent, *this).getRefInstanceArray(); } \
    unsigned int Class::getNewSharedInstanceID() { return parentOf(m_parent, *this).getNewSharedInstanceID(); }  \
    void Class::clearSharedRefs() { parentOf(m_parent, *this).clearSharedRefs(); }

// --- Hexadecimal text ---------------------------------------------------------------

kySerializeAdapterBCDEncoder::kySerializeAdapterBCDEncoder(kySerializeAdapter* parent) : m_parent(parent)
{
    copyParentParts(*this, parent);
}

kySerializeAdapterBCDEncoder::~kySerializeAdapterBCDEncoder() { m_parent = nullptr; }

void kySerializeAdapterBCDEncoder::setAdapter(kySerializeAdapter* parent)
{
    m_parent = parent;
    copyParentParts(*this, parent);
}

// The high half goes first: 0x3C gives digits[3] and digits[12], written "3C".
void kySerializeAdapterBCDEncoder::write_imp(unsigned char value)
{
    static const char digits[] = "0123456789ABCDEF";
    kySerializeAdapter& parent = parentOf(m_parent, *this);
    const unsigned char chars[2] = {static_cast<unsigned char>(digits[value >> 4]),
                                    static_cast<unsigned char>(digits[value & 15])};
    writeCharacters(parent, chars, 2, isWide(parent));
}

unsigned char kySerializeAdapterBCDEncoder::read_imp()
{
    kySerializeAdapter& parent = parentOf(m_parent, *this);
    const bool wide = isWide(parent);
    // Two separate statements fix the order of the reads; within one expression the compiler could
    // fetch the low digit first. "3C" gives 3 * 16 + 12 = 60, and a lone "3" gives 48.
    const unsigned char high = hexDigit(nextCharacter(parent, wide));
    const unsigned char low = hexDigit(nextCharacter(parent, wide));
    return static_cast<unsigned char>(high * 16 + low);
}

unsigned int kySerializeAdapterBCDEncoder::length_imp()
{
    kySerializeAdapter& parent = parentOf(m_parent, *this);
    // Skipped blanks count as well, so the result is exact only for text without them: "3C 0A 1B"
    // has 8 characters and reports 4 bytes, but holds 3.
    return parent.length() / (isWide(parent) ? 4 : 2);
}

KY_FORWARD_SHARED_INSTANCES(kySerializeAdapterBCDEncoder)

// --- Base64 text --------------------------------------------------------------------

kySerializeAdapterBase64Encoder::kySerializeAdapterBase64Encoder(kySerializeAdapter* parent)
    : m_parent(parent), m_count(0), m_accumulator(0), m_reading(false)
{
    copyParentParts(*this, parent);
}

kySerializeAdapterBase64Encoder::~kySerializeAdapterBase64Encoder()
{
    // Must come before the release, since the open group is written to the parent.
    if (m_parent.valid())
        flush();
    m_parent = nullptr;
}

void kySerializeAdapterBase64Encoder::setAdapter(kySerializeAdapter* parent)
{
    m_parent = parent;
    m_count = 0;
    m_accumulator = 0;
    m_reading = false;
    copyParentParts(*this, parent);
}

// Bytes fill the group from the top: "Man" collects as 0x4D616E, which splits into 19, 22, 5 and
// 46 and is written "TWFu". Nothing reaches the parent until the third byte or a flush.
void kySerializeAdapterBase64Encoder::write_imp(unsigned char value)
{
    kySerializeAdapter& parent = parentOf(m_parent, *this);
    if (m_reading) {
        // Switching from reading to writing: the rest of a decoded group is dropped.
        m_reading = false;
        m_count = 0;
    }
    if (m_count == 0)
        m_accumulator = 0;
    m_accumulator |= static_cast<unsigned int>(value) << ((2 - m_count) * 8);
    m_count = static_cast<unsigned char>((m_count + 1) % 3);
    if (m_count == 0) {
        const unsigned char chars[4] = {
            static_cast<unsigned char>(BASE64_ALPHABET[(m_accumulator >> 18) & 63]),
            static_cast<unsigned char>(BASE64_ALPHABET[(m_accumulator >> 12) & 63]),
            static_cast<unsigned char>(BASE64_ALPHABET[(m_accumulator >> 6) & 63]),
            static_cast<unsigned char>(BASE64_ALPHABET[m_accumulator & 63]),
        };
        writeCharacters(parent, chars, 4, isWide(parent));
    }
}

void kySerializeAdapterBase64Encoder::flush()
{
    // One byte needs two characters and two bytes need three: "M" is written "TQ", "Ma" is written
    // "TWE". The next byte written starts a new group, and nothing in the text marks the short
    // one, so a flush before the end of the data should fall on a multiple of three bytes.
    if (m_count != 0 && !m_reading) {
        kySerializeAdapter& parent = parentOf(m_parent, *this);
        // Clear the bytes of the group beyond the count.
        const unsigned int mask = m_count == 1 ? 0xFF0000u : 0xFFFF00u;
        const unsigned int group = m_accumulator & mask;
        const unsigned char chars[3] = {
            static_cast<unsigned char>(BASE64_ALPHABET[(group >> 18) & 63]),
            static_cast<unsigned char>(BASE64_ALPHABET[(group >> 12) & 63]),
            static_cast<unsigned char>(BASE64_ALPHABET[(group >> 6) & 63]),
        };
        writeCharacters(parent, chars, m_count + 1u, isWide(parent));
    }
    m_count = 0;
}

unsigned char kySerializeAdapterBase64Encoder::read_imp()
{
    // m_count is the number of bytes left, and the next one sits just above the others: with two
    // left, the shift is 8, then 0.
    if (m_reading && m_count != 0) {
        --m_count;
        return static_cast<unsigned char>(m_accumulator >> (m_count * 8));
    }
    kySerializeAdapter& parent = parentOf(m_parent, *this);
    // The accumulator is reused from here on, so written bytes of an open group are lost unless
    // flush was called before.
    m_reading = true;
    m_accumulator = 0xF0000000u;
    unsigned int count = 0;
    for (int shift = 18; shift >= 0; shift -= 6) {
        // 16-bit text needs no special case here, because its zero bytes are skipped like blanks.
        const unsigned char c = parent.length() != 0 ? nextCharacter(parent, false) : 0;
        if (c == 0 || c == '=') {
            // Each missing character moves the group down by one byte, so the decoded bytes end at
            // bit 0: "TWE" gives 0xF04D6100, then 0x00F04D61, from which 0x4D and 0x61 are handed
            // out. The loop goes on after "=", so that the padding is consumed with its group.
            m_accumulator >>= 8;
        } else {
            m_accumulator |= base64Value(c) << shift;
            ++count;
        }
    }
    if (count < 2) {
        // Fewer than two characters make no byte.
        m_count = 0;
        return 0;
    }
    m_count = static_cast<unsigned char>(count - 2);
    return static_cast<unsigned char>(m_accumulator >> (m_count * 8));
}

unsigned int kySerializeAdapterBase64Encoder::length_imp()
{
    kySerializeAdapter& parent = parentOf(m_parent, *this);
    // Computed in 64 bits, as three times a large length would overflow 32. Padding and blanks
    // count too: "TQ==" reports 3 bytes but yields 1.
    const unsigned long long text = parent.length();
    const unsigned long long bytes = isWide(parent) ? text * 3 / 8 : text * 3 / 4;
    return static_cast<unsigned int>(bytes) + (m_reading ? m_count : 0u);
}

KY_FORWARD_SHARED_INSTANCES(kySerializeAdapterBase64Encoder)

// --- Keyed scrambler ----------------------------------------------------------------

kySerializeAdapterEncoder::kySerializeAdapterEncoder(kySerializeAdapter* parent, unsigned long long seed)
    : m_state(seed), m_parent(parent), m_lastCipher(0)
{
    copyParentParts(*this, parent);
}

kySerializeAdapterEncoder::~kySerializeAdapterEncoder() { m_parent = nullptr; }

void kySerializeAdapterEncoder::setAdapter(kySerializeAdapter* parent, unsigned long long seed)
{
    m_parent = parent;
    m_state = seed;
    m_lastCipher = 0;
    copyParentParts(*this, parent);
}

// Each step folds the upper half onto the lower, until the low byte is the exclusive-or of all
// eight: a state of 0x0102 gives 3.
unsigned char kySerializeAdapterEncoder::key() const
{
    unsigned long long k = m_state;
    k ^= k >> 32;
    k ^= k >> 16;
    k ^= k >> 8;
    return static_cast<unsigned char>(k);
}

// Both directions pass the cipher byte, never the plain one, which is what keeps their states
// equal. The product wraps modulo 2 to the 64th.
void kySerializeAdapterEncoder::advance(unsigned char cipher)
{
    m_lastCipher = cipher;
    m_state = m_state * FEEDBACK + cipher;
}

void kySerializeAdapterEncoder::write_imp(unsigned char value)
{
    kySerializeAdapter& parent = parentOf(m_parent, *this);
    // The key must be taken before advance changes the state. With seed 1, a first byte 0x41
    // becomes 0x41 ^ 1 ^ 0 = 0x40; reading 0x40 from the same state gives 0x41 back.
    const unsigned char cipher = static_cast<unsigned char>(value ^ key() ^ m_lastCipher);
    advance(cipher);
    parent.write(cipher);
}

unsigned char kySerializeAdapterEncoder::read_imp()
{
    kySerializeAdapter& parent = parentOf(m_parent, *this);
    const unsigned char cipher = parent.read();
    const unsigned char value = static_cast<unsigned char>(cipher ^ key() ^ m_lastCipher);
    advance(cipher);
    return value;
}

unsigned int kySerializeAdapterEncoder::length_imp() { return parentOf(m_parent, *this).length(); }

KY_FORWARD_SHARED_INSTANCES(kySerializeAdapterEncoder)
