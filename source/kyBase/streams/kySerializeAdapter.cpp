#include "kySerializeAdapter.h"

#include "kyBodyGuard.h"
#include "kyError.h"
#include "kyMemory.h"
#include "kyRefInstanceDictionary.h"
#include "kySerializeData.h"

#include <algorithm>

KY_DEFINE_TYPE(kySerializeAdapter, kyReference);

namespace {

constexpr unsigned int PUSH_BACK_CHUNK = 8;
/// Bytes skipped per block read when a reader skips without a buffer.
constexpr unsigned int SKIP_BLOCK = 4096;

/// The capacity for needed bytes. It follows the growth chunk, but never
/// reserves more than about twice what is really held: a chunk raised from a
/// count in the input (allocPushBack) must not make the adapter allocate far
/// beyond the data it has. Below that bound it at least doubles, so that long
/// runs of one-byte pushes cost amortised constant time.
unsigned int nextCapacity(unsigned int capacity, unsigned long long needed, unsigned int chunk)
{
    if (needed > 0xFFFFFFFFull)
        kyExceptionThrows::kyThrowFatal("kySerializeAdapter push-back stack exceeds 4 GiB");
    const unsigned long long byChunk = (needed + chunk - 1) / chunk * chunk;
    const unsigned long long bound = needed * 2 + 64;
    unsigned long long result = std::min(byChunk, bound);
    result = std::max(result, std::min(2ull * capacity, bound));
    result = std::max(result, needed);
    return static_cast<unsigned int>(std::min(result, 0xFFFFFFFFull));
}

} // namespace

kySerializeAdapter::kySerializeAdapter() : kySerializeAdapter(kyString()) {}

kySerializeAdapter::kySerializeAdapter(const kyString& name)
    : kyThreadSafeReference(), kyNameInterface(name), m_directCursor(nullptr), m_directReadEnd(nullptr),
      m_directWriteEnd(nullptr), m_directReadLimit(nullptr), m_directReadStart(nullptr), m_pushBackData(nullptr),
      m_pushBackCount(0), m_pushBackCapacity(0), m_pushBackChunk(PUSH_BACK_CHUNK), m_adapterFlags(0),
      m_adapterVersion(0), m_errorMutex(false), m_errorType(KY_SERIALIZE_ADAPTER_ERROR_NONE), m_errorSet(false),
      m_instanceDictionary(nullptr), m_instanceArray(nullptr), m_sharedInstanceCounter(0)
{
}

kySerializeAdapter::kySerializeAdapter(const kySerializeAdapter& other)
    : kyThreadSafeReference(other), kyNameInterface(other), m_directCursor(nullptr), m_directReadEnd(nullptr),
      m_directWriteEnd(nullptr), m_directReadLimit(nullptr), m_directReadStart(nullptr), m_pushBackData(nullptr),
      m_pushBackCount(0), m_pushBackCapacity(0), m_pushBackChunk(other.m_pushBackChunk),
      m_adapterFlags(other.m_adapterFlags), m_adapterVersion(other.m_adapterVersion), m_urlBase(other.m_urlBase),
      m_defaultPath(other.m_defaultPath), m_password(other.m_password), m_attributes(other.m_attributes),
      m_associatedData(other.m_associatedData), m_errorMutex(false), m_errorType(KY_SERIALIZE_ADAPTER_ERROR_NONE), m_errorSet(false),
      m_instanceDictionary(nullptr), m_instanceArray(nullptr), m_sharedInstanceCounter(other.m_sharedInstanceCounter)
{
    try {
        if (other.m_pushBackCount) {
            growPushBack(other.m_pushBackCount);
            std::memcpy(m_pushBackData, other.m_pushBackData, other.m_pushBackCount);
            setPushBackCount(other.m_pushBackCount);
        }
        copyErrorFrom(other);
        if (other.m_instanceDictionary)
            m_instanceDictionary = new kyRefInstanceDictionary(*other.m_instanceDictionary);
        if (other.m_instanceArray)
            m_instanceArray = new kyRefInstanceArray(*other.m_instanceArray);
    } catch (...) {
        delete m_instanceDictionary;
        ky_free(m_pushBackData);
        throw;
    }
}

kySerializeAdapter::~kySerializeAdapter()
{
    delete m_instanceArray;
    delete m_instanceDictionary;
    ky_free(m_pushBackData);
}

void kySerializeAdapter::copyErrorFrom(const kySerializeAdapter& other)
{
    kyString text;
    kySerializeAdapterError type;
    {
        kyBodyGuard guard(other.m_errorMutex);
        text = other.m_errorText;
        type = other.m_errorType;
    }
    kyBodyGuard guard(m_errorMutex);
    m_errorText = text;
    m_errorType = type;
    m_errorSet.store(!m_errorText.isEmpty(), std::memory_order_release);
}

// --- Virtual operations: base behaviour ----------------------------------------

bool kySerializeAdapter::canSeek()
{
    return false;
}

void kySerializeAdapter::setSeekMode(bool /*seekMode*/) {}

unsigned long long kySerializeAdapter::seek(long long /*offset*/, kyOriginPos /*origin*/)
{
    return ~0ull;
}

bool kySerializeAdapter::supportAction(kySerializeAction /*action*/)
{
    return true;
}

void kySerializeAdapter::mergeAssociatedData(kyReference* object)
{
    if (object)
        m_associatedData = object;
}

void kySerializeAdapter::flush()
{
    setPushBackCount(0);
}

bool kySerializeAdapter::aboutToClose(bool /*flag*/)
{
    return true;
}

bool kySerializeAdapter::isActive() const
{
    return true;
}

bool kySerializeAdapter::hasError() const
{
    return m_errorSet.load(std::memory_order_acquire);
}

kyString kySerializeAdapter::getError() const
{
    kyBodyGuard guard(m_errorMutex);
    return m_errorText;
}

void kySerializeAdapter::setError(const kyString& text)
{
    kyBodyGuard guard(m_errorMutex);
    m_errorText = text;
    m_errorSet.store(!m_errorText.isEmpty(), std::memory_order_release);
}

kySerializeAdapterError kySerializeAdapter::getErrorType() const
{
    kySerializeAdapterError type;
    {
        kyBodyGuard guard(m_errorMutex);
        type = m_errorType;
    }
    if (type != KY_SERIALIZE_ADAPTER_ERROR_NONE)
        return type;
    // hasError is virtual: an adapter whose own state is broken reports a
    // general error without having stored a type.
    return hasError() ? KY_SERIALIZE_ADAPTER_ERROR_GENERAL : KY_SERIALIZE_ADAPTER_ERROR_NONE;
}

void kySerializeAdapter::setErrorType(const kySerializeAdapterError& type)
{
    kyBodyGuard guard(m_errorMutex);
    m_errorType = type;
}

kyString kySerializeAdapter::useExtension(const kyString& extension)
{
    return extension;
}

// --- Shared-instance tables -------------------------------------------------------

kyRefInstanceDictionary& kySerializeAdapter::getRefInstanceDictionary()
{
    if (!m_instanceDictionary)
        m_instanceDictionary = new kyRefInstanceDictionary();
    return *m_instanceDictionary;
}

kyRefInstanceArray& kySerializeAdapter::getRefInstanceArray()
{
    if (!m_instanceArray)
        m_instanceArray = new kyRefInstanceArray();
    return *m_instanceArray;
}

unsigned int kySerializeAdapter::getNewSharedInstanceID()
{
    return m_sharedInstanceCounter++;
}

void kySerializeAdapter::clearSharedRefs()
{
    m_sharedInstanceCounter = 0;
    if (m_instanceDictionary)
        m_instanceDictionary->clear();
}

void kySerializeAdapter::copySharedRefData(const kySerializeAdapter& other)
{
    if (&other == this)
        return;
    if (other.m_instanceDictionary) {
        if (!m_instanceDictionary)
            m_instanceDictionary = new kyRefInstanceDictionary();
        m_instanceDictionary->shareEntriesOf(*other.m_instanceDictionary);
    } else {
        delete m_instanceDictionary;
        m_instanceDictionary = nullptr;
    }
    if (other.m_instanceArray) {
        if (!m_instanceArray)
            m_instanceArray = new kyRefInstanceArray();
        *m_instanceArray = *other.m_instanceArray;
    } else {
        delete m_instanceArray;
        m_instanceArray = nullptr;
    }
    m_sharedInstanceCounter = other.m_sharedInstanceCounter;
}

// --- Medium hooks: base behaviour ----------------------------------------------------

void kySerializeAdapter::write_imp(const unsigned char* data, unsigned int len)
{
    if (!data)
        return;
    for (unsigned int i = 0; i < len; ++i)
        write_imp(data[i]);
}

unsigned int kySerializeAdapter::read_imp(unsigned char* data, unsigned int len)
{
    // The medium alone is asked (length_imp, not length): this hook serves the
    // bytes below the push-back stack.
    unsigned int count = 0;
    while (count < len && (length_imp() != 0 || hasData_imp())) {
        unsigned char value = read_imp();
        if (data)
            data[count] = value;
        ++count;
    }
    return count;
}

unsigned int kySerializeAdapter::length_imp()
{
    return 0;
}

bool kySerializeAdapter::hasData_imp()
{
    return length_imp() != 0;
}

// --- Push-back stack and reading ---------------------------------------------------

void kySerializeAdapter::growPushBack(unsigned int extra)
{
    const unsigned long long needed = static_cast<unsigned long long>(m_pushBackCount) + extra;
    if (needed <= m_pushBackCapacity)
        return;
    const unsigned int capacity = nextCapacity(m_pushBackCapacity, needed, m_pushBackChunk);
    unsigned char* data = static_cast<unsigned char*>(ky_malloc(capacity));
    if (!data)
        KY_BAD_ALLOC();
    if (m_pushBackCount)
        std::memcpy(data, m_pushBackData, m_pushBackCount);
    ky_free(m_pushBackData);
    m_pushBackData = data;
    m_pushBackCapacity = capacity;
}

void kySerializeAdapter::pushBack(const unsigned char* data, unsigned int len)
{
    if (!data || len == 0)
        return;
    growPushBack(len);
    // The stack's top is its highest index: the block's first byte goes there.
    unsigned char* top = m_pushBackData + m_pushBackCount;
    for (unsigned int i = 0; i < len; ++i)
        top[i] = data[len - 1 - i];
    setPushBackCount(m_pushBackCount + len);
}

void kySerializeAdapter::allocPushBack(unsigned int n)
{
    const unsigned long long wanted = static_cast<unsigned long long>(n) + m_pushBackCount;
    unsigned long long chunk = std::max<unsigned long long>(m_pushBackChunk, wanted);
    if (chunk == 0)
        chunk = 1;
    m_pushBackChunk = static_cast<unsigned int>(std::min(chunk, 0xFFFFFFFFull));
}

unsigned int kySerializeAdapter::readUnderPushBack(unsigned int want)
{
    if (want == 0)
        return 0;
    growPushBack(want);
    // Bytes read now come after the pending ones, so they go to the bottom
    // of the stack: lift the pending bytes, read into the gap, reverse it.
    const unsigned int pending = m_pushBackCount;
    unsigned char* base = m_pushBackData;
    if (pending)
        std::memmove(base + want, base, pending);
    unsigned int got;
    try {
        got = read_imp(base, want);
    } catch (...) {
        if (pending)
            std::memmove(base, base + want, pending);
        throw;
    }
    if (got > want)
        got = want;
    std::reverse(base, base + got);
    if (got < want && pending)
        std::memmove(base + got, base + want, pending);
    setPushBackCount(pending + got);
    return got;
}

void kySerializeAdapter::pushBackAdapterData()
{
    readUnderPushBack(length_imp());
}

unsigned char kySerializeAdapter::readByte()
{
    if (m_pushBackCount != 0) {
        const unsigned char value = m_pushBackData[m_pushBackCount - 1];
        setPushBackCount(m_pushBackCount - 1);
        return value;
    }
    return read_imp();
}

unsigned int kySerializeAdapter::readBlock(unsigned char* data, unsigned int len)
{
    if (!data)
        return skip(len);
    unsigned int count = std::min(len, m_pushBackCount);
    for (unsigned int i = 0; i < count; ++i)
        data[i] = m_pushBackData[m_pushBackCount - 1 - i];
    setPushBackCount(m_pushBackCount - count);
    if (count < len)
        count += read_imp(data + count, len - count);
    return count;
}

unsigned int kySerializeAdapter::skip(unsigned int len)
{
    unsigned int count = std::min(len, m_pushBackCount);
    setPushBackCount(m_pushBackCount - count);
    // The rest goes through the block hook in pieces, stopping at the first
    // short piece: a length taken from the input never makes the adapter
    // spin past the end of its data or allocate for it.
    if (count < len && m_directReadLimit - m_directCursor >= static_cast<std::ptrdiff_t>(len - count)) {
        m_directCursor += len - count;
        return len;
    }
    unsigned char scratch[SKIP_BLOCK];
    while (count < len) {
        const unsigned int want = std::min(len - count, SKIP_BLOCK);
        const unsigned int got = read_imp(scratch, want);
        count += std::min(got, want);
        if (got < want)
            break;
    }
    return count;
}

bool kySerializeAdapter::hasDataSlow(unsigned int n)
{
    if (length() >= n)
        return true;
    if (n == 1)
        return hasData_imp();
    // Read ahead as much as the medium offers at a time (one byte when it has
    // none buffered but may still deliver), keeping every byte pushed back.
    // Nothing is read past what the medium has, so probing neither sets an
    // error on the medium nor allocates for bytes that are not there.
    unsigned int have = m_pushBackCount;
    while (have < n) {
        unsigned int want = length_imp();
        if (want == 0) {
            if (!hasData_imp())
                break;
            want = 1;
        }
        want = std::min(want, n - have);
        const unsigned int got = readUnderPushBack(want);
        if (got == 0)
            break;
        have += got;
    }
    return have >= n;
}

// --- Other members ------------------------------------------------------------------

void kySerializeAdapter::serialize(kySerializeData* data, kySerializeAction action)
{
    if (!data)
        return;
    if (action == KY_SERIALIZE_OUTPUT)
        data->write(this);
    else if (action == KY_SERIALIZE_INPUT)
        data->read(this);
}

kyString kySerializeAdapter::getURL() const
{
    kyString url = m_urlBase + m_defaultPath + getName();
    if (!m_attributes.isEmpty())
        url = url + "?" + m_attributes;
    return url;
}
