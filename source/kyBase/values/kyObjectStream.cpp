// The object stream: chunks of objects with back references, the user-data
// block of kyObject, the progress reports of long streams and the skipping
// of chunks whose class is not registered.

#include "implementation/kyFactorySharing.h"
#include "implementation/kySdkSender.h"
#include "kyAdapterSharedData.h"
#include "kyObject.h"

#include "kyBodyGuard.h"
#include "kyError.h"
#include "kyMessage.h"
#include "kyProgress.h"
#include "kyRefInstanceDictionary.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"
#include "kySerializeString.h"
#include "kyTime.h"
#include "kyUserDataAttributeContainer.h"
#include "kyUserDataDictionary.h"
#include "platform/kyPlatformFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

KY_DEFINE_TYPE(kyAdapterSharedData, kyReference);

kyAdapterSharedData::~kyAdapterSharedData() = default;

namespace {

constexpr double PROGRESS_INTERVAL = 0.2;
/// Bytes taken at a time when a chunk is skipped.
constexpr unsigned int OBJECT_SKIP_BLOCK = 64 * 1024;
/// Names tried for a dump file: "eater.bin", then "eater_1.bin" and so on.
constexpr unsigned int DUMP_NAME_TRIES = 1000;
/// The least an entry of the user-data block takes: an empty name's zero
/// byte and a four-byte word.
constexpr unsigned int MIN_ENTRY_SIZE = 5;

std::atomic<unsigned int> s_maxIdentifier{1u << 24};
std::atomic<unsigned int> s_maxDepth{1024};

struct DumpSettings
{
    kyMutex lock;
    kyString directory;
};

DumpSettings& dumpSettings()
{
    static DumpSettings s_settings;
    return s_settings;
}

/// The nesting depth of readObject on this thread.
thread_local unsigned int t_readDepth = 0;

struct DepthGuard
{
    DepthGuard() { ++t_readDepth; }
    ~DepthGuard() { --t_readDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

/// The objects whose read is under way on this thread, outermost first.
thread_local std::vector<const kyObject*> t_reading;

// Out of line, so that readObject's frame, which deep object trees stack
// once per level, holds none of the vector's growth code.
[[gnu::noinline]] void readingPush(const kyObject* object)
{
    t_reading.push_back(object);
}

[[gnu::noinline]] void readingPop()
{
    t_reading.pop_back();
}

/// Keeps an object in t_reading while its data is read.
struct ReadingGuard
{
    explicit ReadingGuard(const kyObject* object) { readingPush(object); }
    ~ReadingGuard() { readingPop(); }
    ReadingGuard(const ReadingGuard&) = delete;
    ReadingGuard& operator=(const ReadingGuard&) = delete;
};

/// Whether object is being read on this thread (the chunk now read lies inside its chunk).
[[gnu::noinline]] bool isBeingRead(const kyObject* object)
{
    return std::find(t_reading.begin(), t_reading.end(), object) != t_reading.end();
}

void putBigEndian(unsigned char* out, unsigned int value)
{
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

unsigned int getBigEndian(const unsigned char* in)
{
    return (static_cast<unsigned int>(in[0]) << 24) | (static_cast<unsigned int>(in[1]) << 16) |
           (static_cast<unsigned int>(in[2]) << 8) | in[3];
}

unsigned int getLittleEndian(const unsigned char* in)
{
    return (static_cast<unsigned int>(in[3]) << 24) | (static_cast<unsigned int>(in[2]) << 16) |
           (static_cast<unsigned int>(in[1]) << 8) | in[0];
}

void writeHead(kySerializeAdapter* adapter, unsigned int key, unsigned int size, unsigned int id)
{
    unsigned char head[KY_OBJECT_STREAM_HEAD_SIZE];
    putBigEndian(head, key);
    putBigEndian(head + 4, size);
    putBigEndian(head + 8, id);
    adapter->write(head, KY_OBJECT_STREAM_HEAD_SIZE);
}

void writeLittleEndian(kySerializeAdapter* adapter, unsigned int value)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    adapter->write(bytes, 4);
}

/// Four bytes; a short read is the fatal error of the value wrappers.
void readWord(kySerializeAdapter* adapter, unsigned char* bytes)
{
    if (adapter->read(bytes, 4) != 4)
        kySerializeBinaryReadFailed(adapter, 4);
}

/// A name and its zero byte (kySerializeString with its defaults): bytes up
/// to the zero byte or the end of the data, at most 65,535 of them.
kyString readName(kySerializeAdapter* adapter)
{
    char local[256];
    std::string longer;
    unsigned int count = 0;
    while (adapter->hasData(1)) {
        const unsigned char b = adapter->read();
        if (b == 0)
            break;
        if (count == kyString::MAX_LENGTH) {
            adapter->pushBack(b);
            adapter->setError("Text longer than 65535 bytes in kySerializeString");
            break;
        }
        if (count < sizeof(local)) {
            local[count] = static_cast<char>(b);
        } else {
            if (longer.empty())
                longer.assign(local, count);
            longer.push_back(static_cast<char>(b));
        }
        ++count;
    }
    if (count == 0)
        return kyString();
    const char* text = count <= sizeof(local) ? local : longer.data();
    return kyString(text, static_cast<unsigned short>(count));
}

void writeName(kySerializeAdapter* adapter, const kyString& name)
{
    if (name.length() == 0) {
        adapter->write(static_cast<unsigned char>(0));
        return;
    }
    // The text and its zero byte in one write.
    adapter->write(reinterpret_cast<const unsigned char*>(name.getString()), name.length() + 1u);
}

/// Sets the adapter's error, warns and throws: the stream cannot be read on.
[[noreturn]] void corruptStream(kySerializeAdapter* adapter)
{
    const kyString url = adapter->getURL();
    adapter->setError(kyString::formatString(kyMessage::translate(kySdkSender(), "Corrupt Stream in %s!!"), url));
    kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Corrupt Stream in %s!!", url);
    kyExceptionThrows::kyThrowFatal("Corrupt Stream in %s!!", url);
}

/// Works out the chunk size of object, just numbered in the writer's table
/// (number), into its number, which it returns. The objects the size pass
/// meets inside are numbered as well, which may move the numbers.
kyRefInstanceDictionary::Number& sizeNumber(kyRefInstanceDictionary& table, kyRefInstanceDictionary::Number& number,
                                            const kyObject* object, kySerializeAdapter* adapter)
{
    const std::size_t capacity = table.getNumberCapacity();
    const unsigned int chunkSize = object->getDataSize(adapter) + KY_OBJECT_STREAM_HEAD_SIZE;
    kyRefInstanceDictionary::Number* at = table.getNumberCapacity() == capacity ? &number : table.findNumber(object);
    at->m_chunkSize = chunkSize;
    return *at;
}

// --- Progress ---------------------------------------------------------------------

void reportProgress(kySerializeAdapter* adapter, unsigned int total, const kyString& banner, bool writing)
{
    if (total == 0 || banner.isEmpty() || (adapter->getAdapterFlags() & KY_ADAPTER_FLAG_NO_PROGRESS))
        return;
    const unsigned int length = adapter->length();
    const double done = writing ? static_cast<double>(length) : static_cast<double>(total - length);
    const double percent = done * 100.0 / static_cast<double>(total);
    kyProgress::progress(static_cast<unsigned char>(static_cast<long long>(percent)), banner.getString());
}

/// The first step of every writeObject and readObject. The outermost call
/// with a banner and a total attaches a progress record to the adapter;
/// from then on every call reports with that banner and total, at most
/// every 0.2 seconds.
void progressStep(kySerializeAdapter* adapter, unsigned int total, const kyString& banner, bool writing)
{
    const bool quiet = (adapter->getAdapterFlags() & KY_ADAPTER_FLAG_NO_PROGRESS) != 0;
    kyReference* associated = adapter->getAssociatedData().get();
    if (!associated) {
        if (banner.isEmpty() || total == 0 || quiet)
            return; // nothing to report
        kyRefPointer<kySerializeAdapterProgressInfo> info(new kySerializeAdapterProgressInfo);
        info->setBanner(banner);
        info->setTotalLength(total);
        info->setTime(kyTime::systemSeconds());
        adapter->setAssociatedData(kyRefPointer<kyReference>(info.get()));
        reportProgress(adapter, total, banner, writing);
        return;
    }
    if (associated->isOfType(kySerializeAdapterProgressInfo::getClassType())) {
        kySerializeAdapterProgressInfo* info = static_cast<kySerializeAdapterProgressInfo*>(associated);
        const double now = kyTime::systemSeconds();
        if (now - info->getTime() < PROGRESS_INTERVAL)
            return;
        info->setTime(now);
        reportProgress(adapter, info->getTotalLength(), info->getBanner(), writing);
        return;
    }
    reportProgress(adapter, total, banner, writing);
}

// --- Skipping a chunk of an unknown class -------------------------------------------

kyString joinPath(const kyString& directory, const kyString& name)
{
    if (directory.isLast('/'))
        return directory + name;
    return directory + "/" + name;
}

/// A new file in directory, created exclusively (never through a link, never
/// over an existing file). Null when none could be made; path holds the last
/// name tried.
std::FILE* createDumpFile(const kyString& directory, kyString& path)
{
    for (unsigned int n = 0; n < DUMP_NAME_TRIES; ++n) {
        const kyString name = n == 0 ? kyString("eater.bin") : kyString::formatString("eater_%d.bin", n);
        path = joinPath(directory, name);
        // "x": O_EXCL, which also refuses a link in the file's place.
        if (std::FILE* file = kyPlatformFileOpen(path.getString(), "wbx"))
            return file;
        if (errno != EEXIST)
            return nullptr; // the directory refuses new files: other names will not help
    }
    return nullptr;
}

/// Consumes the rest of a chunk (size - 8 bytes, or what the data holds) and
/// dumps it when a dump directory is set.
void skipChunk(kySerializeAdapter* adapter, unsigned int size, unsigned int key)
{
    const kyString directory = kyObject::getSkipDumpDirectory();
    kyString path;
    std::FILE* file = nullptr;
    bool fileOk = false;
    if (!directory.isEmpty()) {
        file = createDumpFile(directory, path);
        if (file) {
            // The text line with its zero byte, as kySerializeString writes it.
            const kyString line = kyString::formatString("Eater Len:%d Id:%d\n", size, key);
            fileOk = kyPlatformFileWrite(file, line.getString(), line.length() + 1ull) == line.length() + 1ull;
        }
    }
    const unsigned int remaining = size - 8;
    unsigned char block[OBJECT_SKIP_BLOCK];
    unsigned int skipped = 0;
    while (skipped < remaining) {
        const unsigned int want = remaining - skipped < OBJECT_SKIP_BLOCK ? remaining - skipped : OBJECT_SKIP_BLOCK;
        const unsigned int got = adapter->read(block, want);
        if (file && got && kyPlatformFileWrite(file, block, got) != got)
            fileOk = false;
        skipped += got;
        if (got < want)
            break; // the data ended inside the chunk
    }
    kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Eater Size:%d", skipped);
    if (directory.isEmpty())
        return;
    if (file && !kyPlatformFileClose(file))
        fileOk = false;
    if (file && fileOk)
        kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Wrote Eater '%s'", path);
    else
        kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Failed to write Eater '%s'", path);
}

/// The object for a chunk whose key several classes share: the chunk's
/// identifier and data (as far as the stream holds them) are read, handed to
/// the registry to choose the class by, and given back to the stream. Out of
/// line, so that its buffer does not enlarge readObject's frame, which deep
/// object trees stack once per level.
[[gnu::noinline]] kyObject* createSharedKeyObject(kySerializeAdapter* adapter, unsigned int key, unsigned int size)
{
    const unsigned long long wanted = size - 8ull;
    const unsigned int there = adapter->length();
    std::vector<unsigned char> bytes(wanted < there ? static_cast<std::size_t>(wanted) : there);
    const unsigned int got = bytes.empty() ? 0 : adapter->read(bytes.data(), static_cast<unsigned int>(bytes.size()));
    if (got)
        adapter->pushBack(bytes.data(), got);
    const unsigned char* data = got > 4 ? bytes.data() + 4 : nullptr;
    return kyObject::createFactoryObject(key, data, got > 4 ? got - 4 : 0, size - KY_OBJECT_STREAM_HEAD_SIZE);
}

} // namespace

// --- Limits and settings -------------------------------------------------------------

void kyObject::setMaxStreamIdentifier(unsigned int limit) { s_maxIdentifier.store(limit); }
unsigned int kyObject::getMaxStreamIdentifier() { return s_maxIdentifier.load(); }
void kyObject::setMaxStreamDepth(unsigned int limit) { s_maxDepth.store(limit); }
unsigned int kyObject::getMaxStreamDepth() { return s_maxDepth.load(); }

void kyObject::setSkipDumpDirectory(const kyString& directory)
{
    DumpSettings& settings = dumpSettings();
    kyBodyGuard guard(settings.lock);
    settings.directory = directory;
}

kyString kyObject::getSkipDumpDirectory()
{
    DumpSettings& settings = dumpSettings();
    kyBodyGuard guard(settings.lock);
    return settings.directory;
}

// --- Chunks -----------------------------------------------------------------------------

void kyObject::writeObject(kyObject* object, kySerializeAdapter* adapter, unsigned int total, const kyString& banner,
                           bool share)
{
    if (!adapter)
        return;
    progressStep(adapter, total, banner, true);
    if (!object) {
        const unsigned char zero[4] = {0, 0, 0, 0};
        adapter->write(zero, 4);
        return;
    }
    // One look-up: a shared object is numbered when it has no number yet,
    // before its size is worked out, so that objects inside that refer back
    // to it count as back references.
    kyRefInstanceDictionary& table = adapter->getRefInstanceDictionary();
    bool entered = false;
    kyRefInstanceDictionary::Number* number = share ? &table.number(object, entered) : table.findNumber(object);
    unsigned int chunkSize = 0;
    if (entered) {
        number = &sizeNumber(table, *number, object, adapter);
        chunkSize = number->m_chunkSize;
    } else if (number) {
        if (number->isWritten()) {
            writeHead(adapter, KY_OBJECT_STREAM_BACK_REFERENCE, KY_OBJECT_STREAM_HEAD_SIZE, number->getObjectID());
            return;
        }
        chunkSize = number->m_chunkSize;
    } else {
        chunkSize = object->getDataSize(adapter) + KY_OBJECT_STREAM_HEAD_SIZE;
    }
    const unsigned int id = adapter->getNewSharedInstanceID();
    writeHead(adapter, getFactoryKey(object->getType()), chunkSize, id);
    if (number)
        number->setWritten(id);
    object->write(adapter);
}

namespace {

// Out of line, as the other steps of readObject below: deep object trees
// stack readObject's frame once per level, and what these steps keep on
// the stack (the bytes of a word, the texts of an error) would stand in
// every one of them.
[[gnu::noinline]] unsigned int readStreamWord(kySerializeAdapter* adapter)
{
    unsigned char word[4];
    readWord(adapter, word);
    return getBigEndian(word);
}

/// The object a back-reference chunk names (its identifier follows).
[[gnu::noinline]] kyObject* readBackReference(kySerializeAdapter* adapter, bool acceptEnclosing)
{
    const unsigned int id = readStreamWord(adapter);
    // An identifier no full chunk gave yields null and leaves the table as it is.
    kyRefInstanceArray& table = adapter->getRefInstanceArray();
    if (id >= table.getSize())
        return nullptr;
    // Asked of the C++ class, not of the type record: a class may hang
    // its record under another root (the graph's nodes do). A plain
    // kyObject is told by its class alone, without the search of a cast.
    kyReference* entry = table.get(id).get();
    kyObject* earlier = entry && typeid(*entry) == typeid(kyObject) ? static_cast<kyObject*>(entry)
                                                                    : dynamic_cast<kyObject*>(entry);
    // A reference to an object whose chunk encloses this one would make
    // a reference cycle that is never freed: it is read as null.
    return earlier && !acceptEnclosing && isBeingRead(earlier) ? nullptr : earlier;
}

[[gnu::noinline]] void refuseUnknownFactory(kySerializeAdapter* adapter, unsigned int key, unsigned int size,
                                            bool skipUnknown)
{
    adapter->setError(kyString::formatString(kyMessage::translate(kySdkSender(), "Unknown Factory : %ld"), key));
    if (skipUnknown)
        skipChunk(adapter, size, key);
}

/// Reads the identifier of a full chunk and enters object under it.
[[gnu::noinline]] void enterReadObject(kySerializeAdapter* adapter, kyObject* object)
{
    const unsigned int id = readStreamWord(adapter);
    if (id >= kyObject::getMaxStreamIdentifier())
        corruptStream(adapter);
    kyRefInstanceArray& table = adapter->getRefInstanceArray();
    if (id >= table.getCapacity()) {
        // Doubling, so that a stream of n objects costs O(n) copies in all.
        unsigned long long capacity = table.getCapacity() * 2ull;
        if (capacity <= id)
            capacity = id + 1ull;
        if (capacity > kyObject::getMaxStreamIdentifier())
            capacity = kyObject::getMaxStreamIdentifier();
        table.growCapacity(static_cast<unsigned int>(capacity));
    }
    // A writer gives every full chunk an identifier of its own. Taking a
    // used one would release the object under it, which a caller (or the
    // chunk enclosing this one) may hold only through the table.
    if (table.get(id).valid())
        corruptStream(adapter);
    table.get(id) = object;
}

} // namespace

kyObject* kyObject::readObject(kySerializeAdapter* adapter, unsigned int total, const kyString& banner,
                               bool skipUnknown, bool acceptEnclosing)
{
    if (!adapter || adapter->hasError())
        return nullptr;
    progressStep(adapter, total, banner, false);
    DepthGuard depth;
    if (t_readDepth > getMaxStreamDepth())
        corruptStream(adapter);

    const unsigned int key = readStreamWord(adapter);
    if (key == KY_OBJECT_STREAM_NULL)
        return nullptr;
    const unsigned int size = readStreamWord(adapter);
    if (size < KY_OBJECT_STREAM_HEAD_SIZE)
        corruptStream(adapter);

    if (key == KY_OBJECT_STREAM_BACK_REFERENCE)
        return readBackReference(adapter, acceptEnclosing);

    kyObject* object = kyFactoryKeyIsShared(key) ? createSharedKeyObject(adapter, key, size) : createFactoryObject(key);
    if (!object) {
        refuseUnknownFactory(adapter, key, size, skipUnknown);
        return nullptr;
    }
    kyRefPointer<kyObject> hold(object);
    enterReadObject(adapter, object);
    ReadingGuard reading(object);
    object->read(adapter);
    return object;
}

unsigned int kyObject::getChunkSize(kyObject* object, kySerializeAdapter* adapter)
{
    if (!object)
        return 4;
    if (!adapter)
        return object->getDataSize(nullptr);
    kyRefInstanceDictionary& table = adapter->getRefInstanceDictionary();
    bool entered = false;
    kyRefInstanceDictionary::Number& number = table.number(object, entered);
    if (!entered)
        return KY_OBJECT_STREAM_HEAD_SIZE;
    return sizeNumber(table, number, object, adapter).m_chunkSize;
}

// --- The user-data block of kyObject ------------------------------------------------------

namespace {

/// Whether write stores this user data, and how.
enum StoredKind { NOT_STORED, STORED_CONTAINER, STORED_OBJECT };

/// Starts fetching every user data of dictionary into the cache, and the
/// slots of table where their numbers are looked up: the passes then find
/// the objects they descend into one after another without waiting for
/// each in turn.
void prefetchUserData(const kyUserDataDictionary& dictionary, const kyRefInstanceDictionary* table)
{
    kyDictIterator<kyString, kyUserData> it(dictionary);
    while (kyDictEntry<kyString, kyUserData>* entry = it.next()) {
        __builtin_prefetch(entry->m_item);
        if (table)
            table->prefetchNumber(entry->m_item);
    }
}

/// Starts fetching the whole of dictionary (its first bucket table and
/// entries lie in it; null fetches nothing): the walks over it then wait on
/// the cache once instead of once for each bucket and entry in turn.
void prefetchDictionary(const kyUserDataDictionary* dictionary)
{
    if (!dictionary)
        return;
    const char* bytes = reinterpret_cast<const char*>(dictionary);
    for (std::size_t offset = 0; offset < sizeof(kyUserDataDictionary); offset += 64)
        __builtin_prefetch(bytes + offset);
}

StoredKind storedKind(const kyUserData* data)
{
    if (!data)
        return NOT_STORED;
    if (data->isExactType(kyUserDataAttributeContainer::getClassType()))
        return STORED_CONTAINER;
    if (data->isOfType(kyObject::getClassType()))
        return STORED_OBJECT;
    return NOT_STORED;
}

} // namespace

void kyObject::write(kySerializeAdapter* adapter)
{
    if (!m_userData) {
        writeLittleEndian(adapter, 0);
        return;
    }
    prefetchDictionary(m_userData);
    prefetchUserData(*m_userData, &adapter->getRefInstanceDictionary());
    unsigned int count = 0;
    {
        kyDictIterator<kyString, kyUserData> it(*m_userData);
        while (kyDictEntry<kyString, kyUserData>* entry = it.next()) {
            if (storedKind(entry->m_item) != NOT_STORED)
                ++count;
        }
    }
    writeLittleEndian(adapter, count);
    kyDictIterator<kyString, kyUserData> it(*m_userData);
    while (kyDictEntry<kyString, kyUserData>* entry = it.next()) {
        switch (storedKind(entry->m_item)) {
        case STORED_CONTAINER:
            writeName(adapter, entry->m_key);
            writeLittleEndian(adapter, KY_OBJECT_STREAM_CONTAINER_MARK);
            static_cast<kyUserDataAttributeContainer*>(entry->m_item)->write(adapter);
            break;
        case STORED_OBJECT:
            writeName(adapter, entry->m_key);
            writeObject(static_cast<kyObject*>(entry->m_item), adapter, 0, kyString(), true);
            break;
        case NOT_STORED:
            break;
        }
    }
}

void kyObject::read(kySerializeAdapter* adapter)
{
    unsigned char word[4];
    readWord(adapter, word);
    const unsigned int count = getLittleEndian(word);
    removeAllUserData();
    for (unsigned int i = 0; i < count; ++i) {
        // A chunk that could not be read (an unknown class) ends the block:
        // what follows it is not this block's.
        if (adapter->hasError())
            return;
        // Every entry takes bytes: a count beyond the data is no loop bound.
        if (!adapter->hasData(MIN_ENTRY_SIZE))
            corruptStream(adapter);
        kyString name = readName(adapter);
        readWord(adapter, word);
        if (getLittleEndian(word) == KY_OBJECT_STREAM_CONTAINER_MARK) {
            kyUserDataAttributeContainer* container = new kyUserDataAttributeContainer;
            // Attached before its attributes arrive, so that their events reach this object.
            addUserData(std::move(name), container);
            container->read(adapter);
            continue;
        }
        adapter->pushBack(word, 4);
        if (kyObject* object = readObject(adapter, 0, kyString(), true))
            addUserData(std::move(name), object);
    }
}

void kyObject::pushBack(kySerializeAdapter* /*adapter*/)
{
    kyExceptionThrows::kyThrowFatal("PushBack of kyObject is NOT allowed !!");
}

unsigned int kyObject::getDataSize(kySerializeAdapter* adapter) const
{
    unsigned int size = 4;
    if (!m_userData)
        return size;
    prefetchDictionary(m_userData);
    prefetchUserData(*m_userData, adapter ? &adapter->getRefInstanceDictionary() : nullptr);
    kyDictIterator<kyString, kyUserData> it(*m_userData);
    while (kyDictEntry<kyString, kyUserData>* entry = it.next()) {
        switch (storedKind(entry->m_item)) {
        case STORED_CONTAINER:
            size += entry->m_key.length() + 1u + 4u +
                    static_cast<kyUserDataAttributeContainer*>(entry->m_item)->getDataSize(adapter);
            break;
        case STORED_OBJECT:
            size += entry->m_key.length() + 1u + getChunkSize(static_cast<kyObject*>(entry->m_item), adapter);
            break;
        case NOT_STORED:
            break;
        }
    }
    return size;
}
