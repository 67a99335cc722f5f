#ifndef KYPURLCOMMAND_H
#define KYPURLCOMMAND_H

#include "kyBaseExport.h"
#include "kyMessage.h"
#include "kySerializeAdapter.h"
#include "kySerializeData.h"
#include "kyString.h"

class kyBatchManager;
class kyPipe;

/// The framed request/reply protocol of remote files, carried over any
/// adapter (in practice a kyPipe). A frame is a 20-byte big-endian header
///
///   sync word 0xCFDEF17669FAB39F (8 bytes), version 203 (4), command (4),
///   length (4: the bytes after the header that belong to the command)
///
/// followed by an optional command record and optional raw data. There is no
/// checksum: a receiver finds the next frame by the sync word alone. Any
/// 32-bit command passes a frame unchanged; these are the file service's.
enum kyPurlCommand : unsigned int
{
    /// Client: open a URL for reading and send its content (kyPurlCommandRequestFile).
    KY_PURL_COMMAND_REQUEST_FILE = 0,
    /// Server: the whole content as raw data; length is its size.
    KY_PURL_COMMAND_FILE_DATA = 1,
    /// Server: a refusal of 0, 3 or 5 (kyPurlCommandError).
    KY_PURL_COMMAND_ERROR = 2,
    /// Client: store the raw data under the URL (kyPurlCommandSaveFile).
    KY_PURL_COMMAND_SAVE_FILE = 3,
    /// Server: yes to 3 or 5.
    KY_PURL_COMMAND_OK = 4,
    /// Client: would a save of this URL be taken? (kyPurlCommandRequestSaveFile)
    KY_PURL_COMMAND_REQUEST_SAVE_FILE = 5
};

/// The frame's constants.
enum : unsigned int
{
    KY_PURL_VERSION = 203,
    KY_PURL_HEADER_SIZE = 20,
    /// The header and record are assembled in a buffer of this size; a larger
    /// record is sent whole from a buffer of its own.
    KY_PURL_ASSEMBLY_SIZE = 500
};
constexpr unsigned long long KY_PURL_SYNC_WORD = 0xCFDEF17669FAB39Full;

/// Base of the file service's records. Strings are their bytes and a 0 byte;
/// numbers are big-endian. read takes a number only when its bytes are
/// available and a string only when at least one byte is, else the field
/// keeps its value; pushBack gives the fields back so that the next read
/// returns the same record.
class KYBASE_EXPORT kyPurlCommandRecord : public kySerializeData
{
public:
    /// The size of the whole record at the front of bytes (count of them):
    /// every string up to its 0 byte, every number whole. 0 while it is not
    /// all there.
    virtual unsigned int wholeSize(const unsigned char* bytes, unsigned int count) const = 0;
};

/// Command 0: url, adapterFlags (64-bit), password. getDataSize is
/// length(url) + length(password) + 10.
class KYBASE_EXPORT kyPurlCommandRequestFile : public kyPurlCommandRecord
{
public:
    kyPurlCommandRequestFile() = default;
    kyPurlCommandRequestFile(const kyString& url, unsigned long long adapterFlags, const kyString& password)
        : m_url(url), m_adapterFlags(adapterFlags), m_password(password)
    {
    }

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;
    unsigned int wholeSize(const unsigned char* bytes, unsigned int count) const override;

    kyString m_url;
    unsigned long long m_adapterFlags = 0;
    kyString m_password;
};

/// Command 3: the same fields and bytes as command 0's record.
class KYBASE_EXPORT kyPurlCommandSaveFile : public kyPurlCommandRequestFile
{
public:
    using kyPurlCommandRequestFile::kyPurlCommandRequestFile;
    kyPurlCommandSaveFile() = default;
};

/// Command 5: url. getDataSize is length(url) + 1.
class KYBASE_EXPORT kyPurlCommandRequestSaveFile : public kyPurlCommandRecord
{
public:
    kyPurlCommandRequestSaveFile() = default;
    explicit kyPurlCommandRequestSaveFile(const kyString& url) : m_url(url) {}

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;
    unsigned int wholeSize(const unsigned char* bytes, unsigned int count) const override;

    kyString m_url;
};

/// Command 2: level (32-bit message level), text, sender, error (32-bit
/// kySerializeAdapterError). getDataSize is length(text) + length(sender) + 10.
class KYBASE_EXPORT kyPurlCommandError : public kyPurlCommandRecord
{
public:
    kyPurlCommandError() = default;
    kyPurlCommandError(unsigned int level, const kyString& text, const kyString& sender, unsigned int error)
        : m_level(level), m_text(text), m_sender(sender), m_error(error)
    {
    }

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;
    unsigned int wholeSize(const unsigned char* bytes, unsigned int count) const override;

    unsigned int m_level = 0;
    kyString m_text;
    kyString m_sender;
    unsigned int m_error = 0;
};

// --- Sending --------------------------------------------------------------------------
//
// The senders report nothing: a write to a broken adapter sets that adapter's
// own error. A frame with raw data goes out in two writes (header and record,
// then the data), so two threads sending on one adapter are serialised by
// their caller.

/// Writes one header and the record (may be null) in a single write; the
/// length field is extraLength plus the record's getDataSize on adapter. The
/// caller sends exactly extraLength raw bytes next (kySendPurlPayload).
KYBASE_EXPORT void kySendPurlCommand(kySerializeAdapter* adapter, kyPurlCommand command, unsigned int extraLength,
                                     kySerializeData* record);
/// The same bytes, written to pipe later by a batch thread of manager
/// (a kyPipeWriter holding the pipe). Returns at once.
KYBASE_EXPORT void kySendPurlCommand(kyBatchManager* manager, kyPipe* pipe, kyPurlCommand command,
                                     unsigned int extraLength, kySerializeData* record);
/// Reads from's length() bytes and writes them to to in a single write;
/// from is consumed.
KYBASE_EXPORT void kySendPurlPayload(kySerializeAdapter* to, kySerializeAdapter* from);
/// Reads all of from now; a batch thread writes the bytes to pipe later.
KYBASE_EXPORT void kySendPurlPayload(kyBatchManager* manager, kyPipe* pipe, kySerializeAdapter* from);
/// Command 2 with {level, text, sender, error}; with showMessage the text is
/// also reported here (sender, level, the text as format).
KYBASE_EXPORT void kySendPurlError(kySerializeAdapter* adapter, const kyString& text,
                                   const kySerializeAdapterError& error, kyMessageLevel level, const kyString& sender,
                                   bool showMessage);
KYBASE_EXPORT void kySendPurlError(kyBatchManager* manager, kyPipe* pipe, const kyString& text,
                                   const kySerializeAdapterError& error, kyMessageLevel level, const kyString& sender,
                                   bool showMessage);

// --- Receiving ------------------------------------------------------------------------
//
// Time-outs count tenths of a second. The receivers poll the adapter's
// length; whenever fewer bytes are there than the next step needs they fail,
// in this order, with "Pipe '%s' has error '%s'" (the adapter has an error),
// "Pipe '%s' is closed" (not active), "Timeout in purl connection pipe '%s'"
// (the time-out passed), '%s' being the adapter's name. The texts are
// translated (sender "TolvaneSDK") and built only when errorText is given;
// nothing is printed.

/// Reads the next frame header, skipping bytes up to the next sync word; on
/// success the adapter stands at the first byte after the header. A wrong
/// version fails with "Wrong version (%d) when expected (%d) in purl command
/// for pipe '%s'" after consuming the version bytes. One deadline covers the
/// whole header; the first 0.2 s poll without sleeping, then 1 ms sleeps.
KYBASE_EXPORT bool kyReceivePurlCommand(kySerializeAdapter* adapter, kyPurlCommand* command, unsigned int* length,
                                        unsigned int timeout, kyString* errorText);
/// Reads one record. A kyPurlCommandRecord is read only once its bytes up to
/// its last string's 0 byte have arrived, or once frameLength bytes are
/// there (the record is then read from those alone), so a record split over
/// several segments is never read cut short. Other records wait for their
/// getDataSize. Polls without sleeping for the first 0.2 s, then with 10 ms
/// sleeps.
KYBASE_EXPORT bool kyReceivePurlPayload(kySerializeAdapter* adapter, kySerializeData* record, unsigned int timeout,
                                        kyString* errorText, unsigned int frameLength = 0xffffffffu);
/// Copies exactly size bytes from from to to as they arrive; the time-out
/// restarts after every chunk, and so does a first 0.2 s of polls without
/// sleeping (then 10 ms sleeps). With progressText, each chunk reports
/// kyProgress::progress((size - remaining) * 100 / size, progressText).
KYBASE_EXPORT bool kyReceivePurlPayload(kySerializeAdapter* from, kySerializeAdapter* to, unsigned int size,
                                        unsigned int timeout, kyString* errorText, kyString* progressText);

#endif
