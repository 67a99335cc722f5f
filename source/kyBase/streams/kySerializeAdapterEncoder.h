#ifndef KYSERIALIZEADAPTERENCODER_H
#define KYSERIALIZEADAPTERENCODER_H

#include "kyRefPointer.h"
#include "kySerializeAdapter.h"

/// Filters over a parent adapter that transform every byte passing through:
/// hexadecimal text, Base64 text and a keyed scrambler. Each holds one
/// reference to its parent, copies the parent's URL parts, name and flags,
/// and forwards the shared-instance operations to it, so that object streams
/// through a filter number their objects once. The filters hold no buffers:
/// every byte costs one or two calls on the parent.
///
/// The text encoders follow the parent's flag KY_ADAPTER_FLAG_WIDE_TEXT: when
/// it is set every character they write is followed by a zero byte (UTF-16
/// little-endian units), and zero bytes read are skipped.

/// Bytes as hexadecimal text: 00 FF 3C is written "00FF3C". A read takes two
/// digits, skipping characters of code 32 and below; a character that is no
/// digit counts as 0, and so does a missing one.
class KYBASE_EXPORT kySerializeAdapterBCDEncoder : public kySerializeAdapter
{
    KY_DECLARE_TYPE()

public:
    explicit kySerializeAdapterBCDEncoder(kySerializeAdapter* parent);
    ~kySerializeAdapterBCDEncoder() override;

    /// Replaces the parent (and copies its URL parts when not null).
    void setAdapter(kySerializeAdapter* parent);
    kySerializeAdapter* getAdapter() const { return m_parent.get(); }

    kyRefInstanceDictionary& getRefInstanceDictionary() override;
    kyRefInstanceArray& getRefInstanceArray() override;
    unsigned int getNewSharedInstanceID() override;
    void clearSharedRefs() override;

protected:
    using kySerializeAdapter::read_imp;
    using kySerializeAdapter::write_imp;

    void write_imp(unsigned char value) override;
    unsigned char read_imp() override;
    /// The parent's length divided by 2 (by 4 for 16-bit text).
    unsigned int length_imp() override;

private:
    kyRefPointer<kySerializeAdapter> m_parent;
};

/// Bytes as Base64 text (RFC 4648 alphabet, no line breaks). Three bytes
/// make four characters; flush writes a partial group as two or three
/// characters without "=" padding. A read skips characters of code 32 and
/// below and accepts groups with or without padding: a group closed by "="
/// or by the end of the data after three characters gives two bytes, after
/// two characters one byte. The destructor flushes.
class KYBASE_EXPORT kySerializeAdapterBase64Encoder : public kySerializeAdapter
{
    KY_DECLARE_TYPE()

public:
    explicit kySerializeAdapterBase64Encoder(kySerializeAdapter* parent);
    ~kySerializeAdapterBase64Encoder() override;

    /// Replaces the parent and forgets any partial group.
    void setAdapter(kySerializeAdapter* parent);
    kySerializeAdapter* getAdapter() const { return m_parent.get(); }

    /// Writes a partial written group (no padding); in reading drops the
    /// rest of the decoded group. The parent is not flushed.
    void flush() override;

    kyRefInstanceDictionary& getRefInstanceDictionary() override;
    kyRefInstanceArray& getRefInstanceArray() override;
    unsigned int getNewSharedInstanceID() override;
    void clearSharedRefs() override;

protected:
    using kySerializeAdapter::read_imp;
    using kySerializeAdapter::write_imp;

    void write_imp(unsigned char value) override;
    /// A read with fewer than two characters of a group left yields 0.
    unsigned char read_imp() override;
    /// Three quarters of the parent's length (three eighths for 16-bit text)
    /// plus the decoded bytes not yet handed out.
    unsigned int length_imp() override;

private:
    kyRefPointer<kySerializeAdapter> m_parent;
    /// Writing: bytes (0 to 2) in the open group; reading: decoded bytes left.
    unsigned char m_count;
    /// Writing: the open group from bit 23 down; reading: the decoded group.
    unsigned int m_accumulator;
    /// Whether the accumulator holds a decoded group.
    bool m_reading;
};

/// The system's keyed scrambler: a byte-wise stream scrambler with
/// ciphertext feedback, started from a 64-bit seed. With k the exclusive-or
/// of the eight bytes of the state, a byte x is written as
/// y = x ^ k ^ (last cipher byte), after which the state becomes
/// state * FEEDBACK + y. Reader and writer stay in step when they start from
/// the same seed. Not a cipher for secrets: it keeps casual readers out of
/// the files of the formats that use it.
class KYBASE_EXPORT kySerializeAdapterEncoder : public kySerializeAdapter
{
    KY_DECLARE_TYPE()

public:
    /// The fixed feedback multiplier (odd, so the state update is a bijection).
    static constexpr unsigned long long FEEDBACK = 6364136223846793005ull;

    kySerializeAdapterEncoder(kySerializeAdapter* parent, unsigned long long seed);
    ~kySerializeAdapterEncoder() override;

    kySerializeAdapter* getAdapter() const { return m_parent.get(); }

    kyRefInstanceDictionary& getRefInstanceDictionary() override;
    kyRefInstanceArray& getRefInstanceArray() override;
    unsigned int getNewSharedInstanceID() override;
    void clearSharedRefs() override;

protected:
    using kySerializeAdapter::read_imp;
    using kySerializeAdapter::write_imp;

    /// Replaces the parent and restarts the sequence from the seed.
    void setAdapter(kySerializeAdapter* parent, unsigned long long seed);

    void write_imp(unsigned char value) override;
    unsigned char read_imp() override;
    /// The parent's length.
    unsigned int length_imp() override;

private:
    unsigned char key() const;
    void advance(unsigned char cipher);

    unsigned long long m_state;
    kyRefPointer<kySerializeAdapter> m_parent;
    unsigned char m_lastCipher;
};

#endif
