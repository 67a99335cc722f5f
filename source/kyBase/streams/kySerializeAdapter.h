#ifndef KYSERIALIZEADAPTER_H
#define KYSERIALIZEADAPTER_H

#include "kyMutex.h"
#include "kyNameInterface.h"
#include "kyRefPointer.h"
#include "kyString.h"
#include "kyThreadSafeReference.h"

#include <atomic>
#include <cstddef>
#include <cstring>

class kySerializeData;
class kySerializeURLManagerInterface;
class kyRefInstanceDictionary;
class kyRefInstanceArray;

/// What an adapter is opened for; the values combine as bits.
enum kySerializeAction : unsigned int {
    KY_SERIALIZE_OUTPUT = 1,
    KY_SERIALIZE_INPUT = 2,
    KY_SERIALIZE_INPUT_OUTPUT = 3,
};

/// Origin of seek, numbered like the C library's seek origins.
enum kyOriginPos : unsigned int {
    KY_ORIGIN_START = 0,
    KY_ORIGIN_CURRENT = 1,
    KY_ORIGIN_END = 2,
};

/// The kind of an adapter's error; also handed out by whoever opens adapters.
/// Openers that retry treat NOT_CONNECTED and TRANSFER as transient.
enum kySerializeAdapterError : unsigned int {
    KY_SERIALIZE_ADAPTER_ERROR_NONE = 0,
    KY_SERIALIZE_ADAPTER_ERROR_NOT_CREATED = 1,
    KY_SERIALIZE_ADAPTER_ERROR_NOT_AUTHORIZED = 2,
    KY_SERIALIZE_ADAPTER_ERROR_ACTION_NOT_SUPPORTED = 3,
    KY_SERIALIZE_ADAPTER_ERROR_NOT_CONNECTED = 4,
    KY_SERIALIZE_ADAPTER_ERROR_TRANSFER = 5,
    KY_SERIALIZE_ADAPTER_ERROR_SYNTAX = 6,
    KY_SERIALIZE_ADAPTER_ERROR_UNKNOWN_GUID = 7,
    KY_SERIALIZE_ADAPTER_ERROR_GENERAL = 8,
};

/// Adapter flag bits known to the stream layer; the other bits of the 64-bit
/// word belong to the format readers and writers and pass through unchanged.
enum : unsigned long long {
    /// Failures are not sent as messages, only stored as error text and type.
    KY_ADAPTER_FLAG_QUIET = 0x1,
    /// Text on this stream is in 16-bit characters.
    KY_ADAPTER_FLAG_WIDE_TEXT = 0x2,
    /// Object streams report no progress.
    KY_ADAPTER_FLAG_NO_PROGRESS = 0x8,
    /// A file opened for input is taken by its name, without the search paths.
    KY_ADAPTER_FLAG_NO_PATH_SEARCH = 0x10,
    /// The URL factory refuses the schemes that carry raw addresses of this
    /// process ("mem:", "adapt:"). Set it whenever the URL comes from data
    /// (a file, a key, a network peer) rather than from the program itself.
    KY_ADAPTER_FLAG_NO_RAW_ADDRESS = 0x8000000000000000ull,
    /// A file opened for output without append is written to a temporary
    /// file beside it and renamed over it only when it was closed without a
    /// write error, so a failed write leaves the previous file whole.
    KY_ADAPTER_FLAG_REPLACE_WHOLE = 0x4000000000000000ull,
};

/// The byte stream of the whole system. Every concrete stream derives from it
/// and implements the protected `_imp` hooks (at least the one-byte read_imp and
/// write_imp); the base supplies what does not depend on the medium:
///
/// - a push-back stack, so that a reader can un-read bytes it has looked at
///   (the byte pushed last is read first);
/// - availability tests (length, hasData) built on length_imp and hasData_imp;
/// - an error text and type, guarded by a mutex so that other threads may read
///   them while the stream works;
/// - the parts of the URL the adapter was opened from, a password, adapter
///   flags and an adapter version for format readers and writers;
/// - one associated object and the shared-instance tables of object streams.
///
/// Apart from the error state and the reference count, an adapter is used by
/// one thread at a time.
///
/// Direct window: an adapter whose bytes sit in memory may expose them through
/// setDirectWindow, so that read and write of a few bytes are served inline
/// without a virtual call while no byte is pushed back. The window is one
/// cursor with a read end and a write end inside the same block (or all three
/// null); the adapter keeps the cursor as its own position, and its `_imp`
/// hooks are called only for what the window cannot serve.
class KYBASE_EXPORT kySerializeAdapter : public kyThreadSafeReference, public kyNameInterface
{
    KY_DECLARE_TYPE()

public:
    /// An adapter without a name.
    kySerializeAdapter();
    explicit kySerializeAdapter(const kyString& name);
    /// Copies name, flags, version, URL parts, pending pushed-back bytes, the
    /// error state, the instance counter and both instance tables; the
    /// associated data is shared, or cloned when it asks for deep copies.
    /// The copy has no direct window: a subclass sets its own.
    kySerializeAdapter(const kySerializeAdapter& other);
    kySerializeAdapter& operator=(const kySerializeAdapter&) = delete;
    /// Deletes the instance tables (releasing their entries) and releases the
    /// associated data. Does not flush.
    ~kySerializeAdapter() override;

    // --- Virtual operations --------------------------------------------------

    virtual bool canSeek();
    /// Hint for adapters that buffer: true when the reader seeks often.
    virtual void setSeekMode(bool seekMode);
    /// The new position, or the value with all 64 bits set when the adapter
    /// cannot seek there.
    virtual unsigned long long seek(long long offset, kyOriginPos origin);
    virtual bool supportAction(kySerializeAction action);
    /// A non-null object replaces the associated data; null changes nothing.
    virtual void mergeAssociatedData(kyReference* object);
    /// Discards the pushed-back bytes; buffering adapters also push their output on.
    virtual void flush();
    /// Asked before the owner closes the stream; true lets it close.
    virtual bool aboutToClose(bool flag);
    /// Connection-based adapters answer whether the connection is open.
    virtual bool isActive() const;
    virtual bool hasError() const;
    virtual kyString getError() const;
    virtual void setError(const kyString& text);

    /// The object-stream tables, created on first use. Adapters over another
    /// adapter forward these four so that a chain numbers its objects once.
    virtual kyRefInstanceDictionary& getRefInstanceDictionary();
    virtual kyRefInstanceArray& getRefInstanceArray();
    /// The next shared-instance number (the first is 0).
    virtual unsigned int getNewSharedInstanceID();
    /// Restarts the numbering and clears the dictionary; the array is kept.
    virtual void clearSharedRefs();

    /// The format extension a reader should use for this stream.
    virtual kyString useExtension(const kyString& extension);

    // --- Bytes ---------------------------------------------------------------

    void write(unsigned char value)
    {
        if (m_directCursor < m_directWriteEnd)
            *m_directCursor++ = value;
        else
            write_imp(value);
    }
    void write(const unsigned char* data, unsigned int len)
    {
        if (data && m_directWriteEnd - m_directCursor >= static_cast<std::ptrdiff_t>(len)) {
            if (len) {
                std::memcpy(m_directCursor, data, len);
                m_directCursor += len;
            }
        } else {
            write_imp(data, len);
        }
    }

    /// The byte pushed back last, else the next byte of the medium.
    unsigned char read()
    {
        // The window's read end is closed while bytes are pushed back, so
        // one comparison decides. Both paths meet in an int: the byte loaded
        // from the window is widened once, not again where they join.
        unsigned int value;
        if (m_directCursor < m_directReadEnd)
            value = *m_directCursor++;
        else
            value = readByte();
        return static_cast<unsigned char>(value);
    }
    /// Pushed-back bytes first, then one block read of the medium for the
    /// rest; returns the count delivered. A null buffer skips up to len bytes
    /// and returns the count actually skipped.
    unsigned int read(unsigned char* data, unsigned int len)
    {
        if (data && m_directReadEnd - m_directCursor >= static_cast<std::ptrdiff_t>(len)) {
            if (len) {
                std::memcpy(data, m_directCursor, len);
                m_directCursor += len;
            }
            return len;
        }
        return readBlock(data, len);
    }

    /// Un-reads one byte: the next read returns it.
    void pushBack(unsigned char value)
    {
        if (m_pushBackCount == m_pushBackCapacity)
            growPushBack(1);
        m_pushBackData[m_pushBackCount++] = value;
        m_directReadEnd = nullptr;
    }
    /// Un-reads a block: the next len reads return it in its own order.
    void pushBack(const unsigned char* data, unsigned int len);
    /// Prepares the push-back stack for a large block: raises its growth
    /// chunk to n plus the bytes pending. Storage grows only at the next push.
    void allocPushBack(unsigned int n);
    /// Takes the bytes the medium has available now into the push-back stack,
    /// behind any bytes already pushed back, so that the adapter holds them.
    void pushBackAdapterData();

    /// Bytes that can be read without waiting: pushed-back bytes plus length_imp.
    unsigned int length() { return m_pushBackCount + length_imp(); }
    /// length() >= n, answered inline when the pushed-back bytes and the
    /// direct window hold n bytes (the medium is then not asked).
    bool lengthAtLeast(unsigned int n)
    {
        if (m_pushBackCount >= n)
            return true;
        if (m_directReadLimit - m_directCursor >= static_cast<std::ptrdiff_t>(n - m_pushBackCount))
            return true;
        return length() >= n;
    }
    /// True when at least n more bytes can be read. May read ahead (and block
    /// on a waiting medium); bytes read ahead are kept pushed back, so the
    /// stream reads the same afterwards.
    bool hasData(unsigned int n)
    {
        if (m_pushBackCount >= n)
            return true;
        // Bytes in the direct window are part of length_imp.
        if (m_directReadLimit - m_directCursor >= static_cast<std::ptrdiff_t>(n - m_pushBackCount))
            return true;
        return hasDataSlow(n);
    }

    /// KY_SERIALIZE_OUTPUT writes data, KY_SERIALIZE_INPUT reads it; any other
    /// action does nothing.
    void serialize(kySerializeData* data, kySerializeAction action);

    /// URL base + default path + name, then "?" and the attributes when there are any.
    kyString getURL() const;

    // --- Scanning the direct window ------------------------------------------

    /// For readers that scan many bytes at a time: the bytes that the next
    /// one-byte reads would take from the direct window, without reading
    /// them. Null with count 0 while a byte is pushed back or the window has
    /// no byte to read.
    const unsigned char* peekDirectBytes(unsigned int& count) const
    {
        if (m_pushBackCount == 0 && m_directReadEnd > m_directCursor) {
            count = static_cast<unsigned int>(m_directReadEnd - m_directCursor);
            return m_directCursor;
        }
        count = 0;
        return nullptr;
    }
    /// Consumes count of the bytes peekDirectBytes showed (at most that
    /// count), as count one-byte reads would.
    void skipDirectBytes(unsigned int count) { m_directCursor += count; }
    /// For readers that give back bytes they have just read: the bytes taken
    /// from the direct window since it was last placed, up to the cursor (the
    /// last of them read last). Null with count 0 while a byte is pushed back
    /// or no window serves reads.
    const unsigned char* peekDirectBehind(unsigned int& count) const
    {
        if (m_pushBackCount == 0 && m_directReadStart && m_directReadStart <= m_directCursor &&
            m_directCursor <= m_directReadLimit) {
            count = static_cast<unsigned int>(m_directCursor - m_directReadStart);
            return m_directReadStart;
        }
        count = 0;
        return nullptr;
    }
    /// Un-reads the last count of the bytes peekDirectBehind showed (at most
    /// that count) by moving the cursor back: the next reads return them
    /// again, as after pushing them back.
    void unskipDirectBytes(unsigned int count) { m_directCursor -= count; }

    /// Byte reads and writes for a caller's loop, with the direct window's
    /// cursor and ends held here instead of in the adapter. The adapter's own
    /// read() and write(value) load the cursor and end and store the cursor
    /// for every byte, since their slow path is a call that may move them
    /// (and a byte store may alias them); a ByteCursor that lives in the
    /// caller's frame keeps them in registers and hands the cursor back only
    /// around its slow path (the adapter's own byte read or write) and when
    /// it goes. Every byte read or written, every error and the adapter's
    /// position are those of the adapter's read() and write(value) in the
    /// same order. While a ByteCursor lives, use the adapter only through it:
    /// the adapter's own position is behind until the ByteCursor goes.
    class ByteCursor
    {
    public:
        explicit ByteCursor(kySerializeAdapter& adapter)
            : m_adapter(adapter), m_cursor(adapter.m_directCursor), m_readEnd(adapter.m_directReadEnd),
              m_writeEnd(adapter.m_directWriteEnd)
        {
        }
        ~ByteCursor() { m_adapter.m_directCursor = m_cursor; }
        ByteCursor(const ByteCursor&) = delete;
        ByteCursor& operator=(const ByteCursor&) = delete;

        /// What the adapter's read() returns.
        unsigned char read()
        {
            if (m_cursor < m_readEnd) [[likely]]
                return *m_cursor++;
            return readSlow();
        }
        /// What the adapter's write(value) does.
        void write(unsigned char value)
        {
            if (m_cursor < m_writeEnd) [[likely]]
                *m_cursor++ = value;
            else
                writeSlow(value);
        }

    private:
        // Inlined so that the ByteCursor's address never reaches a call:
        // only the adapter's does, and the cursor stays a register value.
        [[gnu::always_inline]] unsigned char readSlow()
        {
            m_adapter.m_directCursor = m_cursor;
            unsigned char value;
            try {
                value = m_adapter.readByte();
            } catch (...) {
                reload();
                throw;
            }
            reload();
            return value;
        }
        [[gnu::always_inline]] void writeSlow(unsigned char value)
        {
            m_adapter.m_directCursor = m_cursor;
            try {
                m_adapter.write_imp(value);
            } catch (...) {
                reload();
                throw;
            }
            reload();
        }
        /// Takes the window as the slow path left it.
        [[gnu::always_inline]] void reload()
        {
            m_cursor = m_adapter.m_directCursor;
            m_readEnd = m_adapter.m_directReadEnd;
            m_writeEnd = m_adapter.m_directWriteEnd;
        }

        kySerializeAdapter& m_adapter;
        unsigned char* m_cursor;
        unsigned char* m_readEnd;
        unsigned char* m_writeEnd;
    };

    // --- URLs (kyURL.cpp, kySerializeURLFactory.cpp) -------------------------

    /// Splits url into URL base (scheme, lower case, ending in ":"), default
    /// path (up to and including the last "/"), name and attributes (after
    /// "?"); "zip:", "purl:" and "cache:" URLs have forms of their own. Every
    /// output may be null; those given are always written. syntaxOk receives
    /// false only when a "zip:" or "purl:" URL does not match its form. True
    /// when the URL has a URL base or its default path starts with "/".
    static bool getURLBaseEncoding(const kyString& url, kyString* urlBase, kyString* defaultPath, kyString* name,
                                   kyString* attributes, unsigned char* syntaxOk = nullptr);
    /// The value of key in an attribute text ("k=v" pairs joined by "&" or
    /// "&amp;"; a bare key reads "true"), else defaultValue. First match wins.
    static kyString getURLAttributeValue(const kyString& key, const kyString& attributes,
                                         const kyString& defaultValue);
    /// True when the key has a non-empty value in the attribute text.
    static bool hasURLAttributeValue(const kyString& key, const kyString& attributes);

    /// The URL factory: a new adapter for url (reference count 0: the caller
    /// takes the first reference), or null. Registered URL managers of the
    /// scheme are asked first, in registration order; otherwise the built-in
    /// schemes ("file:", "mem:", "adapt:", anything else opens a file). The
    /// flag KY_ADAPTER_FLAG_QUIET suppresses messages; errorText and errorType
    /// (each may be null) are written on failure whatever the flags.
    static kySerializeAdapter* getURLAdapter(const kyString& url, kySerializeAction action,
                                             unsigned long long flags = 0, const kyString& password = kyString(),
                                             kyString* errorText = nullptr,
                                             kySerializeAdapterError* errorType = nullptr);
    /// Adds a manager under scheme (lower-cased, ":" appended when missing);
    /// null is ignored. The same scheme may carry several managers.
    static void registerURLManager(const kyString& scheme, kySerializeURLManagerInterface* manager);
    /// Removes the first registration of manager under scheme (normalised
    /// the same way); nothing when there is none.
    static void unregisterURLManager(const kyString& scheme, kySerializeURLManagerInterface* manager);
    /// The first manager under scheme (used as given), or the one after
    /// previous; null when there is none.
    static kySerializeURLManagerInterface* getURLManager(const kyString& scheme,
                                                         kySerializeURLManagerInterface* previous = nullptr);
    static bool hasRegisteredURLManager(const kyString& scheme);

    // --- Properties (plain assignments, not locked) --------------------------

    KY_PROPERTY(unsigned long long, AdapterFlags, m_adapterFlags)
    KY_PROPERTY(unsigned int, AdapterVersion, m_adapterVersion)
    KY_PROPERTY(kyString, URLBase, m_urlBase)
    KY_PROPERTY(kyString, DefaultPath, m_defaultPath)
    KY_PROPERTY(kyString, Password, m_password)
    KY_PROPERTY(kyString, Attributes, m_attributes)
    KY_PROPERTY(kyRefPointer<kyReference>, AssociatedData, m_associatedData)

public:
    /// The stored type; when none is stored, GENERAL while hasError() is true, else NONE.
    kySerializeAdapterError getErrorType() const;
    void setErrorType(const kySerializeAdapterError& type);

    /// Makes this adapter's instance tables and counter equal to the other's:
    /// entries reference the same objects; tables the other lacks are deleted.
    void copySharedRefData(const kySerializeAdapter& other);

protected:
    /// Writes each byte with the one-byte write_imp.
    virtual void write_imp(const unsigned char* data, unsigned int len);
    virtual void write_imp(unsigned char value) = 0;
    /// Reads single bytes while the medium has data (length_imp, else
    /// hasData_imp) and fewer than len were read; a null buffer drops them.
    virtual unsigned int read_imp(unsigned char* data, unsigned int len);
    /// Called when the caller expects a byte; what happens when none is there
    /// is the concrete adapter's business.
    virtual unsigned char read_imp() = 0;
    /// Bytes of the medium readable now without waiting; the block read_imp
    /// must deliver that many.
    virtual unsigned int length_imp();
    /// Whether the medium may still deliver data, even when none is there now.
    virtual bool hasData_imp();

    /// Sets the direct window (see the class comment). Pass all three null to
    /// switch it off; to serve only one direction, put the other end at the
    /// start of the block.
    void setDirectWindow(unsigned char* cursor, unsigned char* readEnd, unsigned char* writeEnd)
    {
        m_directCursor = cursor;
        m_directReadStart = cursor;
        m_directReadLimit = readEnd;
        m_directReadEnd = m_pushBackCount ? nullptr : readEnd;
        m_directWriteEnd = writeEnd;
    }
    unsigned char* getDirectCursor() const { return m_directCursor; }
    void setDirectCursor(unsigned char* cursor)
    {
        m_directCursor = cursor;
        m_directReadStart = cursor;
    }

    /// Pending pushed-back bytes, and the storage reserved for them.
    unsigned int getPushBackCount() const { return m_pushBackCount; }
    unsigned int getPushBackCapacity() const { return m_pushBackCapacity; }
    /// Empties the push-back stack (its storage stays).
    void clearPushBack() { setPushBackCount(0); }

private:
    /// read() beyond the window: the pushed-back byte, else read_imp.
    unsigned char readByte();
    /// Sets the count of pushed-back bytes; the window serves reads only
    /// while there are none.
    void setPushBackCount(unsigned int count)
    {
        m_pushBackCount = count;
        m_directReadEnd = count ? nullptr : m_directReadLimit;
    }
    unsigned int readBlock(unsigned char* data, unsigned int len);
    unsigned int skip(unsigned int len);
    bool hasDataSlow(unsigned int n);
    /// Grows the push-back storage to hold extra more bytes.
    void growPushBack(unsigned int extra);
    /// Reads up to want bytes from the medium with the block read_imp and
    /// places them under the pending pushed-back bytes; returns the count.
    unsigned int readUnderPushBack(unsigned int want);
    void copyErrorFrom(const kySerializeAdapter& other);

    // Hot fields first: the direct window and the push-back stack.
    unsigned char* m_directCursor;
    /// The read end inline reads test: m_directReadLimit, or null while
    /// bytes are pushed back.
    unsigned char* m_directReadEnd;
    unsigned char* m_directWriteEnd;
    /// The read end of the window as the adapter set it.
    unsigned char* m_directReadLimit;
    /// The cursor where the window was last placed: the bytes from there to
    /// the cursor may be un-read by moving the cursor back.
    unsigned char* m_directReadStart;
    unsigned char* m_pushBackData;
    unsigned int m_pushBackCount;
    unsigned int m_pushBackCapacity;
    unsigned int m_pushBackChunk;

    unsigned long long m_adapterFlags;
    unsigned int m_adapterVersion;
    kyString m_urlBase;
    kyString m_defaultPath;
    kyString m_password;
    kyString m_attributes;
    kyRefPointer<kyReference> m_associatedData;

    /// Guards m_errorText and m_errorType.
    kyMutex m_errorMutex;
    kyString m_errorText;
    kySerializeAdapterError m_errorType;
    /// Whether m_errorText is set: written under m_errorMutex wherever the
    /// text is, read without it, so that hasError() takes no lock.
    std::atomic<bool> m_errorSet;

    kyRefInstanceDictionary* m_instanceDictionary;
    kyRefInstanceArray* m_instanceArray;
    unsigned int m_sharedInstanceCounter;
};

#endif
