#include "kyGUID.h"

#include "kyBodyGuard.h"
#include "kyError.h"
#include "kyKeyDatabase.h"
#include "kyMessage.h"
#include "kyRefList.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"
#include "kySerializeString.h"
#include "kySerializeValue.h"
#include "kyThread.h"
#include "kyThreadDeallocator.h"
#include "kyTime.h"
#include "implementation/kyByteOrder.h"
#include "implementation/kyHexDigits.h"
#include "platform/kyPlatformMachine.h"

#include <atomic>
#include <cstring>

namespace {

// Seconds from 1582-10-15 00:00 (start of the GUID timestamp) to 1970-01-01.
constexpr double kGregorianOffsetSeconds = 12219292800.0;
constexpr double kTicksPerSecond = 10000000.0;

constexpr const char* kMalformedLength = "Malformed kyGUID {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
constexpr const char* kMalformedFirst = "Malformed kyGUID {???????\?-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
constexpr const char* kMalformedSecond = "Malformed kyGUID {XXXXXXXX-???\?-XXXX-XXXX-XXXXXXXXXXXX}";
constexpr const char* kMalformedThird = "Malformed kyGUID {XXXXXXXX-XXXX-???\?-XXXX-XXXXXXXXXXXX}";
constexpr const char* kMalformedBytes = "Malformed kyGUID {XXXXXXXX-XXXX-XXXX-???\?-????????????}";

template <class C>
unsigned int measure(const C* text)
{
    unsigned int n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

/// Parses the 36- or 38-character form into guid; on failure returns the
/// message to send and leaves guid untouched.
template <class C>
const char* parseGUID(const C* text, unsigned int n, _GUID& guid)
{
    if (!text)
        return kMalformedLength;
    if (n == 38) {
        if (text[0] != C('{') || text[37] != C('}'))
            return kMalformedLength;
        ++text;
    } else if (n != 36) {
        return kMalformedLength;
    }
    if (text[8] != C('-') || text[13] != C('-') || text[18] != C('-') || text[23] != C('-'))
        return kMalformedLength;

    unsigned long long value = 0;
    _GUID result;
    if (!kyReadHexDigits(text, 8, value))
        return kMalformedFirst;
    result.Data1 = static_cast<unsigned int>(value);
    if (!kyReadHexDigits(text + 9, 4, value))
        return kMalformedSecond;
    result.Data2 = static_cast<unsigned short>(value);
    if (!kyReadHexDigits(text + 14, 4, value))
        return kMalformedThird;
    result.Data3 = static_cast<unsigned short>(value);
    for (unsigned int i = 0; i < 8; ++i) {
        const unsigned int at = i < 2 ? 19 + 2 * i : 24 + 2 * (i - 2);
        if (!kyReadHexDigits(text + at, 2, value))
            return kMalformedBytes;
        result.Data4[i] = static_cast<unsigned char>(value);
    }
    guid = result;
    return nullptr;
}

template <class C>
void parseInto(const C* text, unsigned int length, _GUID& guid)
{
    const unsigned int n = length != 0 ? length : (text ? measure(text) : 0);
    if (const char* failure = parseGUID(text, n, guid)) {
        guid = _GUID{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
        kyMessage::message(KY_MESSAGE_WARNING, failure);
    }
}


} // namespace

kyGUID::kyGUID(const kyString& text) : kyGUID()
{
    if (!text.isEmpty())
        parseInto(text.getString(), text.length(), m_guid);
}

kyGUID::kyGUID(const char* text, unsigned int length) : kyGUID()
{
    parseInto(text, length, m_guid);
}

kyGUID::kyGUID(const char16_t* text, unsigned int length) : kyGUID()
{
    parseInto(text, length, m_guid);
}

kyGUID::kyGUID(const wchar_t* text, unsigned int length) : kyGUID()
{
    parseInto(text, length, m_guid);
}

kyGUID::kyGUID(const unsigned long long& word0, const unsigned long long& word1)
{
    m_guid.Data1 = static_cast<unsigned int>(word0);
    m_guid.Data2 = static_cast<unsigned short>(word0 >> 32);
    m_guid.Data3 = static_cast<unsigned short>(word0 >> 48);
    for (unsigned int i = 0; i < 8; ++i)
        m_guid.Data4[i] = static_cast<unsigned char>(word1 >> (8 * i));
}

kyGUID::kyGUID(unsigned int first, unsigned short second, unsigned short third, const kyGUIDBytes& bytes)
{
    m_guid.Data1 = first;
    m_guid.Data2 = second;
    m_guid.Data3 = third;
    std::memcpy(m_guid.Data4, bytes.m_bytes, 8);
}

void kyGUID::getGUID(unsigned long long& word0, unsigned long long& word1) const
{
    word0 = static_cast<unsigned long long>(m_guid.Data1) | static_cast<unsigned long long>(m_guid.Data2) << 32 |
            static_cast<unsigned long long>(m_guid.Data3) << 48;
    word1 = kyLittleEndian64(m_guid.Data4);
}

void kyGUID::getGUID(unsigned int& w0, unsigned int& w1, unsigned int& w2, unsigned int& w3) const
{
    w0 = m_guid.Data1;
    w1 = static_cast<unsigned int>(m_guid.Data2) | static_cast<unsigned int>(m_guid.Data3) << 16;
    w2 = kyLittleEndian32(m_guid.Data4);
    w3 = kyLittleEndian32(m_guid.Data4 + 4);
}

kyString kyGUID::asString() const
{
    static const char digits[] = "0123456789ABCDEF";
    char text[39];
    unsigned int at = 0;
    auto put = [&](unsigned long long value, unsigned int count) {
        for (unsigned int i = count; i-- > 0;)
            text[at++] = digits[(value >> (4 * i)) & 0xf];
    };
    text[at++] = '{';
    put(m_guid.Data1, 8);
    text[at++] = '-';
    put(m_guid.Data2, 4);
    text[at++] = '-';
    put(m_guid.Data3, 4);
    text[at++] = '-';
    put(m_guid.Data4[0], 2);
    put(m_guid.Data4[1], 2);
    text[at++] = '-';
    for (unsigned int i = 2; i < 8; ++i)
        put(m_guid.Data4[i], 2);
    text[at++] = '}';
    text[at] = 0;
    return kyString(text, static_cast<unsigned short>(at));
}

bool kyGUID::operator==(const kyGUID& other) const
{
    return m_guid.Data1 == other.m_guid.Data1 && m_guid.Data2 == other.m_guid.Data2 &&
           m_guid.Data3 == other.m_guid.Data3 && std::memcmp(m_guid.Data4, other.m_guid.Data4, 8) == 0;
}

bool kyGUID::operator<(const kyGUID& other) const
{
    unsigned long long a0, a1, b0, b1;
    getGUID(a0, a1);
    other.getGUID(b0, b1);
    if (a0 != b0)
        return a0 < b0;
    return a1 < b1;
}

unsigned int kyGUID::hash() const
{
    unsigned int w0, w1, w2, w3;
    getGUID(w0, w1, w2, w3);
    return w0 ^ w1 ^ w2 ^ w3;
}

bool kyGUID::isNull() const
{
    return *this == kyGUID();
}

bool kyGUID::isTimeBased() const
{
    const short third = static_cast<short>(m_guid.Data3);
    return third >= 4096 && third <= 8191;
}

kyTime kyGUID::getGenerationTime() const
{
    if (!isTimeBased())
        return kyTime(0.0);
    const unsigned long long ticks = static_cast<unsigned long long>(m_guid.Data3 & 0xfff) << 48 |
                                     static_cast<unsigned long long>(m_guid.Data2) << 32 | m_guid.Data1;
    return kyTime(static_cast<double>(ticks) / kTicksPerSecond - kGregorianOffsetSeconds);
}

// --- Generation -------------------------------------------------------------

namespace {

// Mixed into the machine number so that the node field does not show the
// machine's identifier itself.
constexpr unsigned long long kNodeMixing = 0x6b79475549444e31ull;

// The user key that keeps the machine number of a system without a machine
// identifier, so that it stays the same across processes.
const char* const kMachineNumberKey = "guid/GuidMachineNumber";

constexpr unsigned int kThreadSlots = 10000;

/// The last timestamp each thread (by its enumeration index) put into a
/// GUID. Only the owning thread writes its slot.
std::atomic<unsigned long long> s_threadTimestamps[kThreadSlots];

/// Threads beyond the enumeration table share one slot under a lock.
std::atomic<unsigned long long> s_sharedTimestamp{0};
kyMutex& sharedSlotMutex()
{
    static kyMutex* mutex = new kyMutex(false);
    return *mutex;
}

std::atomic<unsigned long long> s_node{0};

unsigned long long storedMachineNumber()
{
    const kyString stored = kyKeyDatabase::getUserKey(kMachineNumberKey, kyString(), 1, 0);
    unsigned long long number = 0;
    if (stored.length() == 16 && kyReadHexDigits(stored.getString(), 16, number) && number != 0)
        return number;
    if (!kyPlatformRandomNumber(number) || number == 0)
        number = static_cast<unsigned long long>(kyTime::systemSeconds() * kTicksPerSecond) ^
                 (static_cast<unsigned long long>(kyThread::getThreadID()) << 32);
    kyString text;
    static const char digits[] = "0123456789ABCDEF";
    for (int shift = 60; shift >= 0; shift -= 4)
        text += digits[(number >> shift) & 0xf];
    kyKeyDatabase::setUserKey(kMachineNumberKey, text, kyString(), 0);
    return number;
}

unsigned long long nodeValue()
{
    unsigned long long node = s_node.load(std::memory_order_relaxed);
    if (node != 0)
        return node;
    unsigned long long machine = 0;
    if (!kyPlatformMachineNumber(machine))
        machine = storedMachineNumber();
    node = machine ^ kNodeMixing;
    if (node == 0)
        node = kNodeMixing;
    // Two threads racing here compute the same value.
    s_node.store(node, std::memory_order_relaxed);
    return node;
}

/// The next timestamp of the thread: t, or one past the thread's last when
/// the clock has not moved past it.
unsigned long long nextTimestamp(std::atomic<unsigned long long>& slot, unsigned long long t)
{
    const unsigned long long last = slot.load(std::memory_order_relaxed);
    const unsigned long long v = t > last ? t : last + 1;
    slot.store(v, std::memory_order_relaxed);
    return v;
}

} // namespace

void kyGUID::generate()
{
    const unsigned int thread = kyThread::getThreadID();
    const double seconds = kyTime::systemSeconds();
    const unsigned long long t = static_cast<unsigned long long>((seconds + kGregorianOffsetSeconds) * kTicksPerSecond);

    const unsigned int index = kyThread::getThreadEnum(thread);
    unsigned long long v;
    if (index < kThreadSlots) {
        v = nextTimestamp(s_threadTimestamps[index], t);
    } else {
        kyBodyGuard guard(sharedSlotMutex());
        v = nextTimestamp(s_sharedTimestamp, t);
    }

    m_guid.Data1 = static_cast<unsigned int>(v);
    m_guid.Data2 = static_cast<unsigned short>(v >> 32);
    m_guid.Data3 = static_cast<unsigned short>(((v >> 48) & 0x0fff) | 0x1000);

    const unsigned int c = (thread & 0x3fff) | 0x8000;
    m_guid.Data4[0] = static_cast<unsigned char>(c >> 8);
    m_guid.Data4[1] = static_cast<unsigned char>(c & 0xff);

    const unsigned long long node = nodeValue();
    for (unsigned int i = 0; i < 6; ++i)
        m_guid.Data4[2 + i] = static_cast<unsigned char>(node >> (40 - 8 * i));
}

kyGUID kyGUID::generateGUID()
{
    kyGUID guid;
    guid.generate();
    return guid;
}

unsigned long long kyGUID::getMachineNumber()
{
    return nodeValue();
}

// --- kySerializeGUID --------------------------------------------------------

void kySerializeGUID::write(kySerializeAdapter* adapter)
{
    const _GUID& guid = m_guid.getConstGUID();
    unsigned char bytes[16];
    bytes[0] = static_cast<unsigned char>(guid.Data1 >> 24);
    bytes[1] = static_cast<unsigned char>(guid.Data1 >> 16);
    bytes[2] = static_cast<unsigned char>(guid.Data1 >> 8);
    bytes[3] = static_cast<unsigned char>(guid.Data1);
    bytes[4] = static_cast<unsigned char>(guid.Data2 >> 8);
    bytes[5] = static_cast<unsigned char>(guid.Data2);
    bytes[6] = static_cast<unsigned char>(guid.Data3 >> 8);
    bytes[7] = static_cast<unsigned char>(guid.Data3);
    std::memcpy(bytes + 8, guid.Data4, 8);
    adapter->write(bytes, 16);
}

void kySerializeGUID::read(kySerializeAdapter* adapter)
{
    _GUID& guid = m_guid.getGUID();
    kySerializeBinary<unsigned int> first(guid.Data1, true);
    first.read(adapter);
    guid.Data1 = first.m_value;
    kySerializeBinary<unsigned short> second(guid.Data2, true);
    second.read(adapter);
    guid.Data2 = second.m_value;
    kySerializeBinary<unsigned short> third(guid.Data3, true);
    third.read(adapter);
    guid.Data3 = third.m_value;
    // Bytes that do not arrive keep their previous values.
    adapter->read(guid.Data4, 8);
}

void kySerializeGUID::pushBack(kySerializeAdapter* adapter)
{
    const _GUID& guid = m_guid.getConstGUID();
    adapter->pushBack(guid.Data4, 8);
    kySerializeBinary<unsigned short>(guid.Data3, true).pushBack(adapter);
    kySerializeBinary<unsigned short>(guid.Data2, true).pushBack(adapter);
    kySerializeBinary<unsigned int>(guid.Data1, true).pushBack(adapter);
}

// --- kyGuidStringDict -------------------------------------------------------

KY_DEFINE_TYPE(kyGuidStringDict, kyReference);

namespace {

constexpr unsigned int kDictHashSize = 10;

/// The process-wide list of registered dictionaries. It lives until the
/// process ends and is never destroyed, so that a dictionary registered by
/// a library that unloads late is not released after its code is gone.
struct GuidDictRegistry
{
    kyMutex m_mutex{true};
    kyRefList<kyGuidStringDict> m_list;
};

GuidDictRegistry& guidDictRegistry()
{
    static GuidDictRegistry* instance = new GuidDictRegistry;
    return *instance;
}

// Created when the library loads, as the registry is expected to exist then.
[[maybe_unused]] const bool s_registryCreated = (guidDictRegistry(), true);

} // namespace

kyGuidStringDict::kyGuidStringDict() : m_prefix(), m_postfix(), m_mutex(true), m_dict(kDictHashSize, false)
{
    m_dict.setRecycleEntries(false);
    m_dict.setNoCache(false);
}

kyGuidStringDict::~kyGuidStringDict()
{
    kyBodyGuard guard(m_mutex);
    // The last release of each text may happen on the deallocation thread.
    // The dictionary's references drop in the same hold of the deallocator's
    // lock as the hand-overs, so that its thread never finds a text queued
    // and still held here.
    kyThreadDeallocator::waitLock();
    kyDictIterator<kyGUID, Text> it(m_dict);
    while (kyDictEntry<kyGUID, Text>* entry = it.next()) {
        if (entry->m_item)
            kyThreadDeallocator::deallocObject(entry->m_item, true);
    }
    m_dict.clear();
    kyThreadDeallocator::unLock();
}

void kyGuidStringDict::enter(const kyGUID& guid, const kyString& text)
{
    kyBodyGuard guard(m_mutex);
    m_dict.remove(guid);
    m_dict.enter(guid, new Text(text));
}

kyString kyGuidStringDict::find(const kyGUID& guid)
{
    kyBodyGuard guard(m_mutex);
    if (m_dict.isEmpty())
        return kyString();
    Text* text = m_dict.find(guid);
    if (!text)
        return kyString();
    kyString result(m_prefix);
    result += *text;
    result += m_postfix;
    return result;
}

void kyGuidStringDict::setPrefix(const kyString& prefix)
{
    kyBodyGuard guard(m_mutex);
    m_prefix = prefix;
}

void kyGuidStringDict::setPostfix(const kyString& postfix)
{
    kyBodyGuard guard(m_mutex);
    m_postfix = postfix;
}

const kyString& kyGuidStringDict::getPrefix() const
{
    kyBodyGuard guard(m_mutex);
    return m_prefix;
}

const kyString& kyGuidStringDict::getPostfix() const
{
    kyBodyGuard guard(m_mutex);
    return m_postfix;
}

void kyGuidStringDict::addDictionary(kyGuidStringDict* dictionary)
{
    if (!dictionary)
        return;
    GuidDictRegistry& r = guidDictRegistry();
    kyBodyGuard guard(r.m_mutex);
    if (!r.m_list.contains(dictionary))
        r.m_list.append(dictionary);
}

void kyGuidStringDict::removeDictionary(kyGuidStringDict* dictionary)
{
    if (!dictionary)
        return;
    GuidDictRegistry& r = guidDictRegistry();
    kyBodyGuard guard(r.m_mutex);
    r.m_list.remove(dictionary);
}

kyString kyGuidStringDict::lookup(const kyGUID& guid)
{
    GuidDictRegistry& r = guidDictRegistry();
    kyBodyGuard guard(r.m_mutex);
    for (auto* node = r.m_list.getFirstNode(); node; node = node->m_next) {
        if (!node->m_item)
            continue;
        kyString text = node->m_item->find(guid);
        if (!text.isEmpty())
            return text;
    }
    return kyString();
}

void kyGuidStringDict::ref()
{
    lockedRef(m_mutex);
}

void kyGuidStringDict::unref()
{
    lockedUnref(m_mutex);
}

unsigned int kyGuidStringDict::unrefNoDelete()
{
    return lockedUnrefNoDelete(m_mutex);
}

bool kyGuidStringDict::checkDelete()
{
    return lockedCheckDelete(m_mutex);
}

unsigned int kyGuidStringDict::getRef() const
{
    return lockedGetRef(m_mutex);
}

void kyGuidStringDict::write(kySerializeAdapter* adapter)
{
    kyBodyGuard guard(m_mutex);
    kyWriteString(adapter, m_prefix, false);
    kyWriteValue(adapter, m_dict.getSize(), false);
    kyDictIterator<kyGUID, Text> it(m_dict);
    while (kyDictEntry<kyGUID, Text>* entry = it.next()) {
        kySerializeGUID guid(entry->m_key);
        guid.write(adapter);
        kyWriteString(adapter, entry->m_item ? static_cast<const kyString&>(*entry->m_item) : kyString(), false);
    }
}

void kyGuidStringDict::read(kySerializeAdapter* adapter)
{
    kyBodyGuard guard(m_mutex);
    m_dict.clear();
    kyReadValue(adapter, m_prefix, false);
    unsigned int count = 0;
    kyReadUInt32(adapter, count, false);
    // The count comes from the data: the entries end with the data, however
    // large it says they are. An entry needs its whole GUID; a text cut off
    // by the end of the data is taken as far as it goes.
    for (unsigned int i = 0; i < count; ++i) {
        kyGUID guid;
        if (!kyReadValue(adapter, guid, false))
            break;
        kyString text;
        kyReadValue(adapter, text, false);
        m_dict.enter(guid, new Text(text));
    }
}

void kyGuidStringDict::pushBack(kySerializeAdapter* /*adapter*/)
{
    kyExceptionThrows::kyThrowFatal("pushBack is not implemented for kyGuidStringDict");
}

unsigned int kyGuidStringDict::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    kyBodyGuard guard(m_mutex);
    unsigned int size = m_prefix.length() + 5u;
    kyDictIterator<kyGUID, Text> it(m_dict);
    while (const kyDictEntry<kyGUID, Text>* entry = it.next())
        size += (entry->m_item ? static_cast<const kyString&>(*entry->m_item).length() : 0u) + 17u;
    return size;
}
