#include "kySerializeAdapterFile.h"
#include "implementation/kySdkSender.h"

#include "kyDirectory.h"
#include "kyError.h"
#include "kyFile.h"
#include "kyMessage.h"
#include "platform/kyPlatformFile.h"
#include "platform/kyPlatformFileReplace.h"

#include <cstring>

KY_DEFINE_TYPE(kySerializeAdapterFile, kySerializeAdapter);

template class kyRecycleData_kyBase<kyQueue<unsigned char>>;

namespace {

const unsigned int FILE_QUEUE_CHUNK = 100000;

/// "Could not open '<name>' for reading (<system error>)", each piece translated.
/// Room for the name of a replacing output's temporary file.
constexpr unsigned int REPLACEMENT_NAME_SIZE = 4096;

kyString openFailure(const kyString& name, const char* direction, int code)
{
    return kySdkTranslated("Could not open '") + name + kySdkTranslated(direction) + " (" +
           kyMessage::translate(kyString("TolvaneSDK"), kyGetSysErrorDescription(code)) + ")";
}

} // namespace

void kySerializeAdapterFile::kyFileQueue::onInitItem(kyQueue<unsigned char>& item)
{
    item.setChunk(FILE_QUEUE_CHUNK);
    item.setMode(KY_QUEUE_FIFO);
    item.clear();
}

kySerializeAdapterFile::kySerializeAdapterFile(const kyString& name, kySerializeAction action, bool append,
                                               unsigned long long flags)
    : kySerializeAdapter(name), m_fileQueue(), m_fileName(name),
      m_action(action == KY_SERIALIZE_INPUT_OUTPUT ? KY_SERIALIZE_OUTPUT : action), m_file(nullptr),
      m_byteCounter(0), m_readLargeChunks(true), m_append(action == KY_SERIALIZE_INPUT_OUTPUT ? true : append),
      m_windowOpen(false), m_writeFailed(false)
{
    // The search keeps the file it found open: that stream is the one read
    // (a name it found is never empty).
    unsigned long long size = 0;
    if (m_action == KY_SERIALIZE_INPUT && !(flags & KY_ADAPTER_FLAG_NO_PATH_SEARCH))
        m_fileName = kyDirectory::getExtendedFileName(name, &m_file, &size);
    setName(m_fileName);
    if (m_fileName.isEmpty())
        return;

    if (m_action == KY_SERIALIZE_INPUT) {
        if (!m_file)
            m_file = kyFileOpenRead(m_fileName, &size);
        if (!m_file) {
            setError(openFailure(m_fileName, "' for reading", kyGetLastSysError()));
            setErrorType(KY_SERIALIZE_ADAPTER_ERROR_NOT_CREATED);
            return;
        }
        m_byteCounter = size;
    } else if (m_action == KY_SERIALIZE_OUTPUT) {
        if ((flags & KY_ADAPTER_FLAG_REPLACE_WHOLE) && !m_append) {
            char temporary[REPLACEMENT_NAME_SIZE];
            m_file = kyPlatformFileOpenReplacement(m_fileName.getString(), temporary, sizeof(temporary));
            if (m_file)
                m_replacement = kyString(temporary);
        } else {
            m_file = kyFileOpenWrite(m_fileName, m_append);
        }
        if (!m_file) {
            setError(openFailure(m_fileName, "' for writing", kyGetLastSysError()));
            return;
        }
        m_byteCounter = kyFileSize(m_file);
        kyFileSeek(m_file, 0, KY_ORIGIN_END);
        m_appendsAtEnd = kyPlatformFileAppendsAtEnd(m_file);
        // Output that is not appending still writes each flush at the file's
        // end as it is then, after what other writers added: the system does
        // that for every write, in place of a seek to the end after each
        // flush, until a seek of this stream asks for another position.
        if (!m_appendsAtEnd && m_replacement.isEmpty()) {
            m_appendsAtEnd = kyPlatformFileSetAppendsAtEnd(m_file, true);
            m_appendsTurnedOn = m_appendsAtEnd;
        }
        expose();
    }
}

kySerializeAdapterFile::~kySerializeAdapterFile()
{
    close();
}

bool kySerializeAdapterFile::close()
{
    if (!m_file)
        return !m_writeFailed;
    flush();
    settle();
    std::FILE* file = m_file;
    m_file = nullptr;
    if (m_replacement.isEmpty()) {
        if (!kyFileClose(file) && m_action == KY_SERIALIZE_OUTPUT)
            setWriteError();
        return !m_writeFailed;
    }
    const kyString temporary = m_replacement;
    m_replacement = kyString();
    // Only a failed write of this file keeps the target: an error a writer
    // above set on the stream (a format it gave up) is not about the bytes.
    const bool keep = !m_writeFailed;
    if (!kyPlatformFileCloseReplacement(file, temporary.getString(), m_fileName.getString(), keep) && keep)
        setWriteError();
    return !m_writeFailed;
}

void kySerializeAdapterFile::discard()
{
    if (!m_file || m_replacement.isEmpty()) {
        close();
        return;
    }
    settle();
    queue().clear();
    std::FILE* file = m_file;
    m_file = nullptr;
    const kyString temporary = m_replacement;
    m_replacement = kyString();
    kyPlatformFileCloseReplacement(file, temporary.getString(), m_fileName.getString(), false);
}

void kySerializeAdapterFile::settle()
{
    if (!m_windowOpen)
        return;
    kyQueue<unsigned char>& q = queue();
    const unsigned int at = static_cast<unsigned int>(getDirectCursor() - q.getData());
    if (m_action == KY_SERIALIZE_OUTPUT)
        q.setPositions(q.getReadPos(), at);
    else
        q.setPositions(at, q.getWritePos());
    setDirectWindow(nullptr, nullptr, nullptr);
    m_windowOpen = false;
}

void kySerializeAdapterFile::expose()
{
    kyQueue<unsigned char>& q = queue();
    unsigned char* data = q.getData();
    if (!data || !m_file)
        return;
    if (m_action == KY_SERIALIZE_OUTPUT) {
        // Inline writes up to the output limit or the end of the storage,
        // whichever comes first; a drained buffer restarts at position 0.
        if (q.isEmpty())
            q.setPositions(0, 0);
        const unsigned int capacity = q.getStorage().getCapacity();
        const unsigned long long limit = static_cast<unsigned long long>(q.getReadPos()) + CHUNK_SIZE;
        const unsigned int end = limit < capacity ? static_cast<unsigned int>(limit) : capacity;
        if (end <= q.getWritePos())
            return;
        // The window's bytes must count as elements of the storage, so that
        // a later growth copies them.
        const unsigned int room = end - q.getWritePos();
        q.extend(room);
        q.shrink(room);
        setDirectWindow(data + q.getWritePos(), data, data + end);
    } else if (m_action == KY_SERIALIZE_INPUT) {
        if (q.isEmpty())
            return;
        setDirectWindow(data + q.getReadPos(), data + q.getWritePos(), data);
    } else {
        return;
    }
    m_windowOpen = true;
}

bool kySerializeAdapterFile::canSeek()
{
    return m_action == KY_SERIALIZE_OUTPUT ? m_append : true;
}

void kySerializeAdapterFile::setSeekMode(bool seekMode)
{
    m_readLargeChunks = !seekMode;
}

bool kySerializeAdapterFile::supportAction(kySerializeAction action)
{
    return action == m_action;
}

void kySerializeAdapterFile::setWriteError()
{
    const int code = kyGetLastSysError();
    m_writeFailed = true;
    if (hasError())
        return;
    setError(kySdkTranslated("Could not write to file '") + m_fileName + "' (" +
             kyMessage::translate(kyString("TolvaneSDK"), kyGetSysErrorDescription(code)) + ")");
}

void kySerializeAdapterFile::flush()
{
    if (m_action != KY_SERIALIZE_OUTPUT)
        return;
    settle();
    kyQueue<unsigned char>& q = queue();
    if (m_file) {
        const unsigned int n = q.getSize();
        m_byteCounter += n;
        bool ok = true;
        if (n != 0 && kyFileWrite(m_file, q.getReadPointer(), n) != n)
            ok = false;
        if (!kyFileFlush(m_file))
            ok = false;
        if (!ok)
            setWriteError();
        // An appending file is at its end after every write already.
        if (!m_appendsAtEnd)
            kyPlatformFileSeekToEnd(m_file);
        q.clear();
    } else {
        // Nothing can take the bytes: drop them rather than let the buffer
        // grow without bound, and say so.
        q.clear();
        m_writeFailed = true;
        setError(kySdkTranslated("Could not flush to file '") + m_fileName + "'");
    }
    expose();
}

bool kySerializeAdapterFile::reset(unsigned long long position)
{
    if (m_action == KY_SERIALIZE_OUTPUT) {
        flush();
        if (!m_append && m_file && position > kyFileSize(m_file))
            return false;
    }
    settle();
    queue().clear();
    if (!m_file)
        return false;
    const unsigned long long size = kyFileSize(m_file);
    m_byteCounter = size;
    // The next flush goes to the position: from here on the stream seeks to
    // the end after each flush itself.
    if (m_appendsTurnedOn && position <= size) {
        if (!kyPlatformFileSetAppendsAtEnd(m_file, false)) {
            expose();
            return false;
        }
        m_appendsAtEnd = false;
        m_appendsTurnedOn = false;
    }
    if (position > 0x7fffffffffffffffull || !kyFileReset(m_file, static_cast<long long>(position))) {
        expose();
        return false;
    }
    if (m_action == KY_SERIALIZE_INPUT)
        m_byteCounter = position < size ? size - position : 0;
    else
        m_byteCounter = position;
    expose();
    return true;
}

unsigned long long kySerializeAdapterFile::seek(long long offset, kyOriginPos origin)
{
    if (m_action == KY_SERIALIZE_OUTPUT)
        flush();
    settle();
    if (!m_file) {
        expose();
        return 0;
    }
    const unsigned long long current = kyFileTell(m_file) - queue().getSize();
    const unsigned long long size = kyFileSize(m_file);
    unsigned long long target;
    if (origin == KY_ORIGIN_START)
        target = static_cast<unsigned long long>(offset);
    else if (origin == KY_ORIGIN_END)
        target = size + static_cast<unsigned long long>(offset);
    else
        target = current + static_cast<unsigned long long>(offset);
    if (m_action == KY_SERIALIZE_OUTPUT && !m_append && target > size) {
        expose();
        return 0;
    }
    return reset(target) ? target : 0;
}

unsigned long long kySerializeAdapterFile::length64()
{
    if (m_windowOpen && m_action == KY_SERIALIZE_INPUT) {
        // The bytes the window has left are the buffer's unread ones: the
        // window stays where it was placed, so a reader that asks the length
        // as it goes (progress) can still give back what it read from it.
        kyQueue<unsigned char>& q = queue();
        return m_byteCounter + static_cast<unsigned long long>(q.getData() + q.getWritePos() - getDirectCursor());
    }
    settle();
    const unsigned long long n = m_byteCounter + queue().getSize();
    expose();
    return n;
}

unsigned int kySerializeAdapterFile::length_imp()
{
    const unsigned long long n = length64();
    return n > 0xffffffffull ? 0xffffffffu : static_cast<unsigned int>(n);
}

unsigned char kySerializeAdapterFile::read_imp()
{
    if (m_action == KY_SERIALIZE_OUTPUT)
        kyExceptionThrows::kyThrowWarning("Can use KY_SERIALIZE_OUTPUT on a file opened for reading !\n");
    settle();
    kyQueue<unsigned char>& q = queue();
    if (q.isEmpty() && m_byteCounter != 0) {
        if (m_readLargeChunks) {
            const unsigned int chunk =
                m_byteCounter < CHUNK_SIZE ? static_cast<unsigned int>(m_byteCounter) : CHUNK_SIZE;
            m_byteCounter -= chunk;
            unsigned char* target = q.extend(chunk);
            const unsigned long long got = kyFileRead(m_file, target, chunk);
            if (got < chunk) {
                q.shrink(chunk - static_cast<unsigned int>(got));
                setError(kyString("File read beyond end"));
            }
        } else {
            --m_byteCounter;
            unsigned char value = 0;
            if (kyFileRead(m_file, &value, 1) != 1) {
                setError(kyString("File read beyond end"));
                return 0;
            }
            return value;
        }
    }
    // An empty buffer here is a read past the end: the queue's fatal error.
    const unsigned char value = q.pop();
    expose();
    return value;
}

unsigned int kySerializeAdapterFile::read_imp(unsigned char* data, unsigned int len)
{
    if (m_action == KY_SERIALIZE_OUTPUT)
        return 0;
    settle();
    kyQueue<unsigned char>& q = queue();
    const unsigned int buffered = q.getSize();
    if (buffered < len && m_byteCounter != 0) {
        // Large blocks (and every block with chunking off) bypass the buffer:
        // what is buffered is handed out first, the rest comes straight from
        // the file into the caller's memory.
        const bool direct = data && (len >= DIRECT_READ_SIZE || !m_readLargeChunks);
        unsigned long long need = len - buffered;
        if (!direct && m_readLargeChunks)
            need = CHUNK_SIZE - buffered; // a short read fills the buffer to one chunk
        const unsigned int take = static_cast<unsigned int>(need < m_byteCounter ? need : m_byteCounter);
        m_byteCounter = m_byteCounter > need ? m_byteCounter - need : 0;
        if (direct) {
            if (buffered != 0)
                std::memcpy(data, q.getReadPointer(), buffered);
            q.clear();
            const unsigned long long got = kyFileRead(m_file, data + buffered, take);
            if (got == 0 && take > 0)
                setError(kyString("File read beyond end"));
            expose();
            return buffered + static_cast<unsigned int>(got);
        }
        // Keep the buffer within one chunk: move what is left to its start.
        if (q.getReadPos() != 0) {
            unsigned char* base = q.getData();
            if (buffered)
                std::memmove(base, base + q.getReadPos(), buffered);
            q.setPositions(0, buffered);
        }
        unsigned char* target = q.extend(take);
        const unsigned long long got = kyFileRead(m_file, target, take);
        if (got < take)
            q.shrink(take - static_cast<unsigned int>(got));
        if (got == 0 && take > 0) {
            setError(kyString("File read beyond end"));
            expose();
            return 0;
        }
    }
    const unsigned int available = q.getSize();
    const unsigned int n = len < available ? len : available;
    if (data && n)
        std::memcpy(data, q.getReadPointer(), n);
    q.consume(n);
    expose();
    return n;
}

void kySerializeAdapterFile::write_imp(unsigned char value)
{
    if (m_action == KY_SERIALIZE_INPUT)
        kyExceptionThrows::kyThrowWarning("Can use KY_SERIALIZE_INPUT on a file opened for writing !\n");
    settle();
    if (queue().getSize() > CHUNK_SIZE - 1)
        flush();
    settle();
    *queue().extend(1) = value;
    expose();
}

void kySerializeAdapterFile::write_imp(const unsigned char* data, unsigned int len)
{
    if (m_action == KY_SERIALIZE_INPUT)
        kyExceptionThrows::kyThrowWarning("Can use KY_SERIALIZE_INPUT on a file opened for writing !\n");
    if (!data || len == 0)
        return;
    settle();
    if (static_cast<unsigned long long>(queue().getSize()) + len > CHUNK_SIZE)
        flush();
    settle();
    std::memcpy(queue().extend(len), data, len);
    expose();
}

void kySerializeAdapterFile::cleanUpLargeFiles()
{
    // Drain the pool with pooling off: every queue taken out is released
    // when its holder goes, instead of going back.
    typedef kyRecycleData_kyBase<kyQueue<unsigned char>> Pool;
    Pool::setEnabled(false);
    while (Pool::getStorageCount() != 0) {
        kyFileQueue drain;
    }
    Pool::setEnabled(true);
}
