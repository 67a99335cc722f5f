/*
 * Reads items from a ZIP archive that lies in another adapter, and gives minizip its file access
 * through that same adapter. setAdapter opens the archive, setCurrentItem unpacks one whole item
 * into memory, and the read functions then serve that memory. In the other direction the library
 * calls the bridge functions, which lead to readZIP, writeZIP, tellZIP and seekZIP. These work on
 * the parent directly or, if the library could not open it that way, through a view that ends
 * before the archive comment. An output archive is complete only after closeArchive, which still
 * needs the parent.
 */
#include "kySerializeAdapterZIP.h"
#include "implementation/kySdkSender.h"

#include "kyMessage.h"
#include "kySerializeAdapterFile.h"
#include "kySerializeAdapterRandomAccess.h"

#include <unzip.h>
#include <zip.h>

#include <climits>
#include <vector>

KY_DEFINE_TYPE(kySerializeAdapterZIP, kySerializeAdapter);

namespace {

const unsigned int COMMENT_BUFFER_SIZE = 1000;
/// The bytes of the end-of-central-directory record before its comment.
const unsigned int END_RECORD_SIZE = 22;
/// Deflate cannot expand data by more than 1032 to 1: an item that claims
/// more is damaged, and its claimed size must not be allocated.
const unsigned long long MAX_EXPANSION = 1032;
// Keeps the ratio test from refusing small items: 10 packed bytes may still claim 10 * 1032 +
// 65536 = 75,856 bytes.
const unsigned long long EXPANSION_SLACK = 65536;
/// The largest count handed to one library read.
const unsigned int READ_CHUNK = 1u << 30;

kySerializeAdapterZIP* bridged(voidpf stream)
{
    return static_cast<kySerializeAdapterZIP*>(stream);
}

// The file functions handed to minizip. The adapter itself is the stream:
// open returns the opaque pointer, which is the adapter.

voidpf ZCALLBACK bridgeOpen(voidpf opaque, const char* /*filename*/, int /*mode*/)
{
    return opaque;
}

// uLong can be wider than the unsigned int that readZIP takes, so a large request is split. A
// short count ends the loop, and the library gets the number of bytes that really arrived.
uLong ZCALLBACK bridgeRead(voidpf /*opaque*/, voidpf stream, void* buffer, uLong size)
{
    unsigned char* target = static_cast<unsigned char*>(buffer);
    uLong done = 0;
    while (done < size) {
        const uLong left = size - done;
        const unsigned int want = left > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(left);
        const unsigned int got = bridged(stream)->readZIP(target + done, want);
        done += got;
        if (got != want)
            break;
    }
    return done;
}

uLong ZCALLBACK bridgeWrite(voidpf /*opaque*/, voidpf stream, const void* buffer, uLong size)
{
    const unsigned char* source = static_cast<const unsigned char*>(buffer);
    uLong done = 0;
    while (done < size) {
        const uLong left = size - done;
        const unsigned int want = left > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(left);
        const unsigned int put = bridged(stream)->writeZIP(source + done, want);
        done += put;
        if (put != want)
            break;
    }
    return done;
}

// Where long has 32 bits, a position above LONG_MAX would turn into a wrong offset, so it is
// reported as -1. The all ones with which tellZIP reports a failure are above that limit too and
// take the same path.
long ZCALLBACK bridgeTell(voidpf /*opaque*/, voidpf stream)
{
    const unsigned long long position = bridged(stream)->tellZIP();
    return position > static_cast<unsigned long long>(LONG_MAX) ? -1L : static_cast<long>(position);
}

// The library expects 0 or -1 here, not the new position that seekZIP returns.
long ZCALLBACK bridgeSeek(voidpf /*opaque*/, voidpf stream, uLong offset, int origin)
{
    kyOriginPos from;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        from = KY_ORIGIN_START;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        from = KY_ORIGIN_CURRENT;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        from = KY_ORIGIN_END;
        break;
    default:
        return -1;
    }
    // The library passes negative offsets (from the end) as unsigned longs.
    return bridged(stream)->seekZIP(static_cast<long long>(offset), from) == ~0ull ? -1L : 0L;
}

// Leaves the parent alone, because the adapter holds it and finishOutput still works with it after
// zipClose has returned.
int ZCALLBACK bridgeClose(voidpf /*opaque*/, voidpf /*stream*/)
{
    return 0;
}

int ZCALLBACK bridgeError(voidpf /*opaque*/, voidpf stream)
{
    kySerializeAdapter* parent = bridged(stream)->getParent();
    return parent && parent->hasError() ? 1 : 0;
}

zlib_filefunc_def bridgeFunctions(kySerializeAdapterZIP* adapter)
{
    zlib_filefunc_def functions;
    functions.zopen_file = bridgeOpen;
    functions.zread_file = bridgeRead;
    functions.zwrite_file = bridgeWrite;
    functions.ztell_file = bridgeTell;
    functions.zseek_file = bridgeSeek;
    functions.zclose_file = bridgeClose;
    functions.zerror_file = bridgeError;
    functions.opaque = adapter;
    return functions;
}

/// The name handed to the library's open; the bridge ignores it.
const char* const BRIDGE_NAME = "kySerializeAdapterZIP";

/// Served for an empty item, so that the item stream has a block of length 0.
unsigned char s_emptyItem = 0;

} // namespace

// The members get their values before setAdapter runs, since that begins with closeArchive, which
// looks at m_archive.
kySerializeAdapterZIP::kySerializeAdapterZIP(kySerializeAdapter* parent, kySerializeAction action)
    : kySerializeAdapter(), m_currentItem(), m_comment(), m_parent(), m_archive(nullptr), m_action(action),
      m_itemData(nullptr), m_itemStream(nullptr, 0), m_commentSet(false), m_wrapped(false), m_archiveSize(0),
      m_viewed(false), m_viewLead(0), m_viewEnd(0), m_viewPosition(0)
{
    setAdapter(parent, action);
}

kySerializeAdapterZIP::~kySerializeAdapterZIP()
{
    // Passing false lets a comment given to setComment reach the archive even if close was not
    // called. After an earlier close m_archive is null, so nothing happens here. The quiet flag is
    // tested last: it suppresses the message but not the closing.
    if (m_archive && !closeArchive(false) && !(getAdapterFlags() & KY_ADAPTER_FLAG_QUIET))
        kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "%s", getError());
    // The stream reads the item's bytes without owning them, so it is pointed elsewhere before
    // they are deleted.
    m_itemStream.reset(&s_emptyItem, 0);
    delete m_itemData;
    m_itemData = nullptr;
    m_parent = nullptr;
}

void kySerializeAdapterZIP::setAdapter(kySerializeAdapter* parent, kySerializeAction action)
{
    // Must run while m_action and m_parent still describe the old archive: the action decides
    // between unzClose and zipClose, and the parent receives the remaining output. With true, a
    // comment given to setComment is not written into the old archive.
    closeArchive(true);
    m_action = action;
    // Held from here on, so that a parent handed over without a reference is
    // released with this adapter whatever happens below.
    kyRefPointer<kySerializeAdapter> given(parent);
    m_parent = given;
    if (!parent) {
        setError(kySdkTranslated("Missing parent adapter for ZIP archive"));
        return;
    }
    setURLBase(parent->getURLBase());
    setDefaultPath(parent->getDefaultPath());
    setName(parent->getName());
    setPassword(parent->getPassword());
    setAttributes(parent->getAttributes());
    setAdapterFlags(parent->getAdapterFlags());
    if (parent->hasError()) {
        setError(kyString::formatString(kySdkTranslated("Parent archive has error:%s"), parent->getError()));
        return;
    }
    // The library jumps between the item data and the directory at the end, so a parent that
    // cannot seek is replaced by a random access adapter around it. givenParent and finishOutput
    // cast m_parent on the strength of this flag, so the two must change together.
    m_wrapped = !parent->canSeek();
    if (m_wrapped)
        m_parent = new kySerializeAdapterRandomAccess(parent);
    // The library seeks before nearly every read: buffering adapters should
    // not refill large chunks each time.
    m_parent->setSeekMode(true);

    // m_viewed is false at this point, so these seeks reach the parent itself. If the end cannot
    // be found, the size counts as 0.
    const unsigned long long end = seekZIP(0, KY_ORIGIN_END);
    m_archiveSize = end == ~0ull ? 0 : end;
    seekZIP(0, KY_ORIGIN_START);

    zlib_filefunc_def functions = bridgeFunctions(this);
    const bool input = m_action == KY_SERIALIZE_INPUT;
    // For output, an empty parent starts a new archive, and a parent with content is opened as an
    // existing archive that gets further items.
    const int mode = m_archiveSize != 0 ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE;
    const auto open = [&]() -> void* {
        return input ? unzOpen2(BRIDGE_NAME, &functions) : zipOpen2(BRIDGE_NAME, mode, nullptr, &functions);
    };
    m_archive = open();
    unsigned long long record = 0;
    unsigned int commentLength = 0;
    // Second attempt, for an archive whose end record exists although the library did not open it.
    // The view makes that record the last thing the library sees: with the record at 5000 it ends
    // at 5022, whatever follows in the parent. A record at position 0 belongs to an archive
    // without items, and minizip can take that position for a record not found, so a single zero
    // byte is put in front and the record appears at 1.
    if (!m_archive && (input || m_archiveSize != 0) && findEndRecord(record, commentLength)) {
        m_viewed = true;
        m_viewLead = record == 0 ? 1 : 0;
        m_viewEnd = record + END_RECORD_SIZE;
        m_viewPosition = 0;
        m_archive = open();
        // Without an open archive the view is dropped again, so that later calls address the
        // parent directly.
        m_viewed = m_archive != nullptr;
    }
    m_viewComment = kyString();
    if (m_archive && m_viewed) {
        // The view ends before the comment: it is read from the parent,
        // whole for output (it is written back), in part for input.
        std::vector<char> buffer(input && commentLength > COMMENT_BUFFER_SIZE ? COMMENT_BUFFER_SIZE : commentLength);
        // The comment length was read from two bytes, so it is at most 65,535 and the cast to
        // unsigned short below loses nothing.
        const unsigned int want = static_cast<unsigned int>(buffer.size());
        const unsigned int got =
            want && m_parent->seek(static_cast<long long>(m_viewEnd), KY_ORIGIN_START) == m_viewEnd
                ? m_parent->read(reinterpret_cast<unsigned char*>(buffer.data()), want)
                : 0;
        const kyString comment = got > 0 ? kyString(buffer.data(), static_cast<unsigned short>(got)) : kyString();
        if (input)
            m_comment = comment;
        else
            m_viewComment = comment;
    }
    if (input && m_archive && !m_viewed) {
        // The library copies at most the buffer's size and reports the
        // count: a longer comment is cut, never read beyond the buffer.
        char buffer[COMMENT_BUFFER_SIZE];
        const int got = unzGetGlobalComment(static_cast<unzFile>(m_archive), buffer, sizeof(buffer));
        m_comment = got > 0 ? kyString(buffer, static_cast<unsigned short>(got)) : kyString();
    }
    if (!m_archive)
        setError(kyString::formatString(kySdkTranslated("Failed to initialize ZIP archive from adapter %s"),
                                        parent->getURL()));
}

bool kySerializeAdapterZIP::closeArchive(bool keepComment)
{
    if (!m_archive)
        return true;
    void* archive = m_archive;
    // Cleared before the library is called, so that the handle cannot be closed a second time,
    // even if this close fails.
    m_archive = nullptr;
    bool ok;
    if (m_action == KY_SERIALIZE_INPUT) {
        ok = unzClose(static_cast<unzFile>(archive)) == UNZ_OK;
        m_viewed = false;
    } else {
        // The library read no comment through a view: the old one is passed.
        const char* comment = (!keepComment && m_commentSet) ? m_comment.getString()
                              : m_viewed                      ? m_viewComment.getString()
                                                              : nullptr;
        // Given a null comment, minizip keeps the one it read when it opened the archive. m_viewed
        // may be reset only after this call, because the library writes the directory through the
        // bridge and its positions are still those of the view.
        ok = zipClose(static_cast<zipFile>(archive), comment) == ZIP_OK;
        m_viewed = false;
        m_viewComment = kyString();
        // finishOutput stands on the left so that it runs even when zipClose has failed.
        ok = finishOutput() && ok;
    }
    if (!ok) {
        const kySerializeAdapter* given = givenParent();
        setError(kyString::formatString(kySdkTranslated("Failed to close ZIP archive %s"),
                                        given ? given->getURL() : kyString()));
    }
    return ok;
}

bool kySerializeAdapterZIP::finishOutput()
{
    if (!m_parent.valid())
        return false;
    // A parent that cannot seek was wrapped in a copy in memory: the archive
    // reaches it only now (a file among them is flushed), and a write that
    // fails here is the close's failure. A file parent is flushed too.
    bool ok = true;
    if (m_wrapped)
        ok = static_cast<kySerializeAdapterRandomAccess*>(m_parent.get())->writeBack();
    else if (m_parent->isOfType(kySerializeAdapterFile::getClassType()))
        m_parent->flush();
    kySerializeAdapter* given = givenParent();
    // For a wrapped parent these are two adapters, the copy in memory and the real destination,
    // and an error in either one makes the close fail.
    return ok && !m_parent->hasError() && !(given && given->hasError());
}

kySerializeAdapter* kySerializeAdapterZIP::givenParent() const
{
    return m_wrapped ? static_cast<kySerializeAdapterRandomAccess*>(m_parent.get())->getSource() : m_parent.get();
}

bool kySerializeAdapterZIP::close()
{
    return closeArchive(false);
}

void kySerializeAdapterZIP::setComment(const kyString& comment)
{
    m_comment = comment;
    // Tells an empty comment set on purpose, which replaces the old one at the close, from no
    // comment set at all.
    m_commentSet = true;
}

// The format needs two %s, first for the item and then for the archive's URL. It returns false so
// that callers can return its result directly.
bool kySerializeAdapterZIP::failItem(const char* format, const kyString& item)
{
    setError(kyString::formatString(kySdkTranslated(format), item, getURL()));
    return false;
}

// Returns the name as it is spelled in the archive, which the case-sensitive search in
// setCurrentItem needs, or an empty text if there is no match or the archive is not open for
// input.
kyString kySerializeAdapterZIP::findItemNoCase(const kyString& item)
{
    if (!m_archive || m_action != KY_SERIALIZE_INPUT || item.isEmpty())
        return kyString();
    unzFile archive = static_cast<unzFile>(m_archive);
    // minizip's comparison 2 ignores case; it moves the archive's cursor,
    // which setCurrentItem sets again before every read.
    if (unzLocateFile(archive, item.getString(), 2) != UNZ_OK)
        return kyString();
    char name[1024];
    unz_file_info64 info;
    // A name of 1024 bytes or more would come back cut and without a terminator, so it counts as
    // not found; 1023 bytes just fit.
    if (unzGetCurrentFileInfo64(archive, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.size_filename >= sizeof(name))
        return kyString();
    return kyString(name);
}

// For output only the name is stored. For input the item is unpacked into a new array, which
// replaces the former one only after the size, the read and the CRC have passed. After a failure
// m_currentItem is empty.
bool kySerializeAdapterZIP::setCurrentItem(const kyString& item)
{
    if (!m_archive)
        return false;
    if (m_action != KY_SERIALIZE_INPUT) {
        m_currentItem = item;
        return true;
    }
    m_currentItem = kyString();
    unzFile archive = static_cast<unzFile>(m_archive);
    if (unzLocateFile(archive, item.getString(), 1) != UNZ_OK)
        return failItem("Couldn't locate %s in archive %s", item);
    // Drops an error left by an earlier call; the checks below set their own.
    setError(kyString());

    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return failItem("Couldn't get current file info %s in archive %s", item);
    if (unzOpenCurrentFile(archive) != UNZ_OK)
        return failItem("Couldn't open current file %s in archive %s", item);

    // The sizes come from the archive and are trusted only as far as the
    // archive can hold them: the packed bytes lie within it, and inflating
    // cannot multiply them beyond the deflate limit.
    const unsigned long long size = info.uncompressed_size;
    // The array and the item stream count in unsigned int, hence the first limit. The packed size
    // is compared with the archive before it is multiplied: 100 packed bytes may claim up to 100 *
    // 1032 + 65536 = 168,736 bytes.
    if (size > 0xffffffffull || info.compressed_size > m_archiveSize ||
        size > info.compressed_size * MAX_EXPANSION + EXPANSION_SLACK) {
        unzCloseCurrentFile(archive);
        return failItem("Couldn't read current file %s in archive %s", item);
    }

    kyArray<unsigned char>* data = new kyArray<unsigned char>(static_cast<unsigned int>(size));
    // An empty item has no element 0 whose address could be taken.
    unsigned char* bytes = size != 0 ? &(*data)[0] : nullptr;
    unsigned long long total = 0;
    bool readFailed = false;
    // The library returns its count as an int, so one call asks for at most 1,073,741,824 bytes.
    // An item of 3,000,000,000 bytes needs at least three calls, the last for 852,516,352 bytes.
    while (total < size) {
        const unsigned long long left = size - total;
        const unsigned int want = left > READ_CHUNK ? READ_CHUNK : static_cast<unsigned int>(left);
        const int got = unzReadCurrentFile(archive, bytes + total, want);
        if (got < 0) {
            readFailed = true;
            break;
        }
        // The data ended before the claimed size; the comparison of total and size below turns
        // this into a failure.
        if (got == 0)
            break;
        total += static_cast<unsigned int>(got);
    }
    // Closing checks the CRC once every byte was read.
    const int closed = unzCloseCurrentFile(archive);
    // Comes before the test of closed, because the library compares the CRC only when all bytes
    // were read: an item that ended early could close with UNZ_OK.
    if (readFailed || total != size) {
        delete data;
        return failItem("Couldn't read current file %s in archive %s", item);
    }
    if (closed != UNZ_OK) {
        delete data;
        return failItem(closed == UNZ_CRCERROR ? "CRC error in current file %s in archive %s"
                                               : "Couldn't read current file %s in archive %s",
                        item);
    }

    // The stream moves to the new bytes before the old array is deleted, so it does not point to
    // freed memory in between.
    m_itemStream.reset(size != 0 ? bytes : &s_emptyItem, static_cast<unsigned int>(size));
    delete m_itemData;
    m_itemData = data;
    m_currentItem = item;
    return true;
}

// In a view, the lead byte is read as 0 and the rest comes from the parent. With a lead of 1 and
// an end of 22 the view has 23 bytes: reading 4 from position 0 gives one zero and the parent's
// bytes 0 to 2.
unsigned int kySerializeAdapterZIP::readZIP(unsigned char* buffer, unsigned int count)
{
    if (!m_parent.valid())
        return 0;
    if (!m_viewed)
        return m_parent->read(buffer, count);
    const unsigned long long size = m_viewLead + m_viewEnd;
    unsigned int done = 0;
    while (done < count && m_viewPosition < m_viewLead) {
        buffer[done++] = 0;
        ++m_viewPosition;
    }
    if (done < count && m_viewPosition < size) {
        const unsigned long long left = size - m_viewPosition;
        const unsigned int want = left < count - done ? static_cast<unsigned int>(left) : count - done;
        // The parent is positioned anew for each read, because setAdapter, for one, moves it to
        // fetch the comment without changing m_viewPosition.
        const unsigned long long at = m_viewPosition - m_viewLead;
        if (m_parent->seek(static_cast<long long>(at), KY_ORIGIN_START) != at)
            return done;
        const unsigned int got = m_parent->read(buffer + done, want);
        done += got;
        m_viewPosition += got;
    }
    return done;
}

unsigned int kySerializeAdapterZIP::writeZIP(const unsigned char* buffer, unsigned int count)
{
    if (!m_parent.valid())
        return 0;
    if (m_viewed) {
        // Writes through the view land at the same place in the parent; the
        // view grows with them.
        if (m_viewPosition < m_viewLead)
            return 0;
        // The lead byte has no place in the parent, which is why a write there was refused; behind
        // it the two positions differ by m_viewLead.
        const unsigned long long at = m_viewPosition - m_viewLead;
        if (m_parent->seek(static_cast<long long>(at), KY_ORIGIN_START) != at)
            return 0;
        m_parent->write(buffer, count);
        // The error state decides between the full count and 0, so a partial write is not
        // reported. m_viewPosition moves only on success.
        if (m_parent->hasError())
            return 0;
        m_viewPosition += count;
        if (m_viewPosition - m_viewLead > m_viewEnd)
            m_viewEnd = m_viewPosition - m_viewLead;
        return count;
    }
    m_parent->write(buffer, count);
    return m_parent->hasError() ? 0 : count;
}

unsigned long long kySerializeAdapterZIP::tellZIP()
{
    if (!m_parent.valid())
        return ~0ull;
    if (m_viewed)
        return m_viewPosition;
    return m_parent->seek(0, KY_ORIGIN_CURRENT);
}

bool kySerializeAdapterZIP::findEndRecord(unsigned long long& position, unsigned int& commentLength)
{
    if (!m_parent.valid() || m_archiveSize < END_RECORD_SIZE)
        return false;
    // The comment length has 16 bits, so a record whose comment lies within the archive starts in
    // the last 22 + 65535 = 65,557 bytes, and no more than that is read.
    const unsigned long long span =
        m_archiveSize < END_RECORD_SIZE + 65535ull ? m_archiveSize : END_RECORD_SIZE + 65535ull;
    const unsigned long long start = m_archiveSize - span;
    std::vector<unsigned char> tail(static_cast<std::size_t>(span));
    if (m_parent->seek(static_cast<long long>(start), KY_ORIGIN_START) != start ||
        m_parent->read(tail.data(), static_cast<unsigned int>(span)) != span)
        return false;
    // Searches from the back, so that the last fitting record wins. In a tail of 100 bytes it
    // starts at i = 78, the last place with room for 22 bytes. The decrement inside the condition
    // lets the unsigned index reach 0 without wrapping.
    for (std::size_t i = tail.size() - END_RECORD_SIZE + 1; i-- > 0;) {
        if (tail[i] != 'P' || tail[i + 1] != 'K' || tail[i + 2] != 5 || tail[i + 3] != 6)
            continue;
        // The length is stored with its low byte first: 0x34, 0x12 means 0x1234, which is 4660.
        const unsigned int length = tail[i + 20] | (static_cast<unsigned int>(tail[i + 21]) << 8);
        // A signature whose comment would run past the end is only a chance match. Bytes after the
        // comment are accepted.
        if (i + END_RECORD_SIZE + length <= tail.size()) {
            position = start + i;
            commentLength = length;
            return true;
        }
    }
    return false;
}

unsigned long long kySerializeAdapterZIP::seekZIP(long long offset, kyOriginPos origin)
{
    if (!m_parent.valid())
        return ~0ull;
    // Every move becomes one from the start, so that the result can be
    // checked against its target: adapters differ in how they report a
    // refused seek (all ones, or 0).
    if (m_viewed) {
        // In a view of 5022 bytes, an offset of -22 from the end leads to 5000. Targets outside
        // the view are refused and leave the position as it was; only writeZIP can extend the
        // view.
        const unsigned long long size = m_viewLead + m_viewEnd;
        const unsigned long long base =
            origin == KY_ORIGIN_START ? 0 : origin == KY_ORIGIN_CURRENT ? m_viewPosition : size;
        long long target;
        if (__builtin_add_overflow(static_cast<long long>(base), offset, &target) || target < 0 ||
            static_cast<unsigned long long>(target) > size)
            return ~0ull;
        m_viewPosition = static_cast<unsigned long long>(target);
        return m_viewPosition;
    }
    long long base = 0;
    if (origin == KY_ORIGIN_CURRENT || origin == KY_ORIGIN_END) {
        // The parent reports the base by moving there, so after a seek from the end that is
        // refused further down it may stand at its end.
        const unsigned long long at = m_parent->seek(0, origin);
        if (at == ~0ull || at > static_cast<unsigned long long>(LLONG_MAX))
            return ~0ull;
        base = static_cast<long long>(at);
    } else if (origin != KY_ORIGIN_START) {
        return ~0ull;
    }
    long long target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        return ~0ull;
    const unsigned long long reached = m_parent->seek(target, KY_ORIGIN_START);
    return reached == static_cast<unsigned long long>(target) ? reached : ~0ull;
}

// Holds even for a parent that cannot seek, since seek moves within the unpacked item in memory.
bool kySerializeAdapterZIP::canSeek()
{
    return true;
}

void kySerializeAdapterZIP::setSeekMode(bool /*seekMode*/) {}

// Positions count from the start of the current item, not of the archive; the library's own moves
// go through seekZIP.
unsigned long long kySerializeAdapterZIP::seek(long long offset, kyOriginPos origin)
{
    return m_itemStream.seek(offset, origin);
}

bool kySerializeAdapterZIP::supportAction(kySerializeAction /*action*/)
{
    return true;
}

void kySerializeAdapterZIP::flush() {}

bool kySerializeAdapterZIP::aboutToClose(bool /*flag*/)
{
    return true;
}

bool kySerializeAdapterZIP::isActive() const
{
    return true;
}

// Bytes written to the adapter itself are discarded; what reaches the archive comes from the
// library through writeZIP.
void kySerializeAdapterZIP::write_imp(const unsigned char* /*data*/, unsigned int /*len*/) {}

void kySerializeAdapterZIP::write_imp(unsigned char /*value*/) {}

unsigned int kySerializeAdapterZIP::read_imp(unsigned char* data, unsigned int len)
{
    return m_itemStream.read(data, len);
}

unsigned char kySerializeAdapterZIP::read_imp()
{
    return m_itemStream.read();
}

// Refers to the unpacked item, like the two reads above, and not to the archive or the parent.
unsigned int kySerializeAdapterZIP::length_imp()
{
    return m_itemStream.length();
}

// The bookkeeping of shared instances is the parent's, so whatever is serialized through either
// adapter uses the same references and IDs. This function and the three below have to choose
// between parent and base class by the same test, or IDs and the tables they belong to would come
// from different adapters.
kyRefInstanceDictionary& kySerializeAdapterZIP::getRefInstanceDictionary()
{
    if (!m_parent.valid())
        return kySerializeAdapter::getRefInstanceDictionary();
    return m_parent->getRefInstanceDictionary();
}

kyRefInstanceArray& kySerializeAdapterZIP::getRefInstanceArray()
{
    if (!m_parent.valid())
        return kySerializeAdapter::getRefInstanceArray();
    return m_parent->getRefInstanceArray();
}

unsigned int kySerializeAdapterZIP::getNewSharedInstanceID()
{
    if (!m_parent.valid())
        return kySerializeAdapter::getNewSharedInstanceID();
    return m_parent->getNewSharedInstanceID();
}

void kySerializeAdapterZIP::clearSharedRefs()
{
    if (!m_parent.valid())
        kySerializeAdapter::clearSharedRefs();
    else
        m_parent->clearSharedRefs();
}
