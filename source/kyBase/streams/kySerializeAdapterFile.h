#ifndef KYSERIALIZEADAPTERFILE_H
#define KYSERIALIZEADAPTERFILE_H

#include "kyQueue.h"
#include "kyRecycleData_kyBase.h"
#include "kySerializeAdapter.h"

#include <cstdio>

// One pool of file buffers for the whole process, kept in the base library.
extern template class KYBASE_EXPORT kyRecycleData_kyBase<kyQueue<unsigned char>>;

/// The serialize adapter over one file of the local file system, opened for
/// reading or for writing, never both. Bytes pass through a byte buffer
/// borrowed from a process-wide pool: reading fills it from the file in
/// chunks of up to 1,000,000 bytes, writing collects up to 1,000,000 bytes
/// before they go to the file. Block reads of 64 KiB and more take what is
/// buffered and then go straight from the file into the caller's memory. The buffer is served through
/// the direct window, so single-byte reads and writes cost no call.
///
/// Failures are error texts on the adapter, never messages: a file that does
/// not open (type NOT_CREATED when reading), and a write or flush that the
/// system refuses (disk full, broken descriptor). Sizes and positions are
/// 64-bit; length() saturates at 0xFFFFFFFF, length64() is exact.
class KYBASE_EXPORT kySerializeAdapterFile : public kySerializeAdapter
{
    KY_DECLARE_TYPE()

public:
    /// Holder of the byte buffer: a pooled first-in-first-out byte queue
    /// with growth chunk 100,000, emptied for every new holder (a recycled
    /// queue keeps its storage).
    class KYBASE_EXPORT kyFileQueue : public kyRecycleData_kyBase<kyQueue<unsigned char>>
    {
    protected:
        void onInitItem(kyQueue<unsigned char>& item) override;
    };

    /// Opens name for action: KY_SERIALIZE_INPUT reads (the name is resolved
    /// through kyDirectory::getExtendedFileName unless flags carry
    /// KY_ADAPTER_FLAG_NO_PATH_SEARCH), KY_SERIALIZE_OUTPUT writes (append
    /// keeps the contents, otherwise the file is truncated),
    /// KY_SERIALIZE_INPUT_OUTPUT writes with append. An empty name opens
    /// nothing and sets no error. Output without append and with the flag
    /// KY_ADAPTER_FLAG_REPLACE_WHOLE goes to a temporary file beside name
    /// that replaces name when the adapter closes without a failed write (and
    /// is removed otherwise; errors others set on the stream do not count): the previous file stays whole until then.
    kySerializeAdapterFile(const kyString& name, kySerializeAction action, bool append = false,
                           unsigned long long flags = 0);
    /// Closes the file (see close); the buffer goes back to the pool.
    ~kySerializeAdapterFile() override;

    /// Flushes and closes the file; a replacing output then takes the
    /// place of its target unless a write failed. False, with the error
    /// text set ("Could not write to file '%s' (reason)"), when any write,
    /// the flush or the replacement failed; later writes have no effect.
    bool close();
    /// Closes the file without finishing it: a replacing output removes its
    /// temporary file and leaves the target as it was (buffered bytes are
    /// dropped); any other output is closed as by close.
    void discard();

    /// Writing: only with append; reading: always.
    bool canSeek() override;
    /// seekMode true turns chunked reading off (single bytes come straight
    /// from the file), for readers that seek often and read little.
    void setSeekMode(bool seekMode) override;
    /// Moves to offset from origin; the new position, or 0 when refused (a
    /// target past the end of a file written without append, or no file).
    unsigned long long seek(long long offset, kyOriginPos origin) override;
    /// True only for the action the adapter was opened for.
    bool supportAction(kySerializeAction action) override;
    /// Writes the buffered bytes and hands them to the system; a failure
    /// sets the error text.
    void flush() override;

    /// Moves to position from the start (after a flush when writing); false
    /// when refused or when the file cannot seek there.
    virtual bool reset(unsigned long long position);

    bool readLargeChunks() const { return m_readLargeChunks; }
    void readLargeChunks(bool on) { m_readLargeChunks = on; }
    /// Reading: bytes still to read; writing: the current write position.
    unsigned long long length64();
    /// The name that was actually opened.
    const kyString& getFileName() const { return m_fileName; }
    kySerializeAction getAction() const { return m_action; }

    /// Empties the buffer pool (buffers of living adapters come back later).
    static void cleanUpLargeFiles();

    /// Chunk of reads from the file and limit of buffered output.
    static const unsigned int CHUNK_SIZE = 1000000;
    /// Block reads of at least this size go straight into the caller's memory.
    static const unsigned int DIRECT_READ_SIZE = 65536;

protected:
    using kySerializeAdapter::read_imp;
    using kySerializeAdapter::write_imp;
    void write_imp(const unsigned char* data, unsigned int len) override;
    void write_imp(unsigned char value) override;
    unsigned int read_imp(unsigned char* data, unsigned int len) override;
    unsigned char read_imp() override;
    unsigned int length_imp() override;

private:
    kySerializeAdapterFile(const kySerializeAdapterFile&) = delete;
    kySerializeAdapterFile& operator=(const kySerializeAdapterFile&) = delete;

    kyQueue<unsigned char>& queue() { return m_fileQueue.getData(); }
    /// Folds the direct window back into the queue positions and closes it.
    void settle();
    /// Opens the direct window over the queue: buffered bytes for reading,
    /// free room up to the output limit for writing.
    void expose();
    void setWriteError();

    kyFileQueue m_fileQueue;
    kyString m_fileName;
    kySerializeAction m_action;
    std::FILE* m_file;
    /// Reading: bytes of the file not yet moved into the buffer; writing: the
    /// file position of the first buffered byte.
    unsigned long long m_byteCounter;
    bool m_readLargeChunks;
    bool m_append;
    bool m_windowOpen;
    /// Whether a write or flush of the file failed (other errors a user of
    /// the stream sets do not count).
    bool m_writeFailed;
    /// The system writes every flush at the file's end (appending): no seek
    /// to the end is needed after it.
    bool m_appendsAtEnd = false;
    /// This stream made the system append (output opened without appending,
    /// before any seek).
    bool m_appendsTurnedOn = false;
    /// The temporary file written in place of m_fileName (replacing output
    /// only; empty otherwise).
    kyString m_replacement;
};

#endif
