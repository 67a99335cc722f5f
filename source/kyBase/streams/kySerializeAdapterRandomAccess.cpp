#include "kySerializeAdapterRandomAccess.h"
#include "implementation/kySdkSender.h"

#include "kyError.h"
#include "kyMessage.h"
#include "kySerializeAdapterFile.h"

#include <cstring>

KY_DEFINE_TYPE(kySerializeAdapterRandomAccess, kySerializeAdapter);

namespace {

const unsigned long long MAX_SIZE = 0xffffffffull;

/// File adapters hold written bytes in a buffer: a failure to store them
/// shows only when they are flushed. Other adapters take the bytes at once
/// (and some, like queues, drop their content on flush).
void settleOutput(kySerializeAdapter& target)
{
    if (target.isOfType(kySerializeAdapterFile::getClassType()))
        target.flush();
}

} // namespace

kySerializeAdapterRandomAccess::kySerializeAdapterRandomAccess(kySerializeAdapter* source)
    : kySerializeAdapter(), m_source(source), m_position(0), m_buffer(100), m_modified(false), m_wroteBack(false),
      m_writeBackURL(), m_writeBackFlags(0), m_writeBackPassword()
{
    load();
}

kySerializeAdapterRandomAccess::kySerializeAdapterRandomAccess(kySerializeAdapter* source,
                                                               const kyString& writeBackURL,
                                                               unsigned long long flags, const kyString& password)
    : kySerializeAdapter(), m_source(source), m_position(0), m_buffer(100), m_modified(false),
      m_wroteBack(false), m_writeBackURL(writeBackURL), m_writeBackFlags(flags), m_writeBackPassword(password)
{
    load();
}

kySerializeAdapterRandomAccess::~kySerializeAdapterRandomAccess()
{
    if (m_modified && !writeBack() && !(getAdapterFlags() & KY_ADAPTER_FLAG_QUIET))
        kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Random access write-back failed (%s):%s", getURL(),
                           getError());
    setDirectWindow(nullptr, nullptr, nullptr);
}

void kySerializeAdapterRandomAccess::load()
{
    if (!m_source.valid())
        return;
    // Everything the source has: its pushed-back bytes come first through
    // the public read, then block reads of what it reports available, until
    // it has no more (a stream that waits is read to its end). The copy
    // keeps only what actually arrived.
    const unsigned int first = m_source->length();
    if (first != 0)
        m_buffer.setChunk(first);
    while (!m_source->hasError() && m_source->hasData(1)) {
        unsigned int n = m_source->length();
        if (n == 0)
            n = 1; // a waiting stream: the block read waits for the next byte
        const unsigned int old = m_buffer.getSize();
        if (MAX_SIZE - old < n)
            n = static_cast<unsigned int>(MAX_SIZE - old);
        if (n == 0)
            break;
        extendTo(static_cast<unsigned long long>(old) + n, false);
        const unsigned int got = m_source->read(m_buffer.getData() + old, n);
        m_buffer.setSize(old + got);
        if (got == 0)
            break;
    }
    expose();
}

unsigned int kySerializeAdapterRandomAccess::getPosition() const
{
    unsigned char* cursor = getDirectCursor();
    return cursor ? static_cast<unsigned int>(cursor - m_buffer.getData()) : m_position;
}

void kySerializeAdapterRandomAccess::settle()
{
    m_position = getPosition();
    setDirectWindow(nullptr, nullptr, nullptr);
}

void kySerializeAdapterRandomAccess::expose()
{
    const unsigned int size = m_buffer.getSize();
    unsigned char* data = m_buffer.getData();
    if (!data || m_position > size) {
        setDirectWindow(nullptr, nullptr, nullptr);
        return;
    }
    setDirectWindow(data + m_position, data + size, m_modified ? data + size : data);
}

void kySerializeAdapterRandomAccess::extendTo(unsigned long long size, bool zero)
{
    const unsigned int old = m_buffer.getSize();
    if (size <= old)
        return;
    if (size > MAX_SIZE)
        kyExceptionThrows::kyThrowFatal("kySerializeAdapterRandomAccess size out of range");
    // Grow geometrically so that a copy written byte by byte past its end
    // does not reallocate for every chunk.
    const unsigned int wanted = static_cast<unsigned int>(size);
    if (wanted > m_buffer.getCapacity()) {
        unsigned long long capacity = static_cast<unsigned long long>(m_buffer.getCapacity()) * 2;
        if (capacity < wanted)
            capacity = wanted;
        if (capacity > MAX_SIZE)
            capacity = MAX_SIZE;
        m_buffer.setCapacity(static_cast<unsigned int>(capacity));
    }
    m_buffer.setSize(wanted);
    if (zero)
        std::memset(m_buffer.getData() + old, 0, wanted - old);
}

bool kySerializeAdapterRandomAccess::canSeek()
{
    return true;
}

unsigned long long kySerializeAdapterRandomAccess::seek(long long offset, kyOriginPos origin)
{
    settle();
    long long base;
    switch (origin) {
    case KY_ORIGIN_START:
        base = 0;
        break;
    case KY_ORIGIN_CURRENT:
        base = m_position;
        break;
    case KY_ORIGIN_END:
        base = m_buffer.getSize();
        break;
    default:
        expose();
        return m_position;
    }
    // Anywhere a 32-bit position can name, also past the end; a target
    // before the start or beyond that range is refused.
    long long target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0 ||
        target > static_cast<long long>(MAX_SIZE)) {
        expose();
        return ~0ull;
    }
    m_position = static_cast<unsigned int>(target);
    expose();
    return m_position;
}

unsigned char kySerializeAdapterRandomAccess::read_imp()
{
    settle();
    extendTo(static_cast<unsigned long long>(m_position) + 1);
    const unsigned char value = m_buffer.getData()[m_position++];
    expose();
    return value;
}

unsigned int kySerializeAdapterRandomAccess::read_imp(unsigned char* data, unsigned int len)
{
    if (len == 0)
        return 0;
    settle();
    extendTo(static_cast<unsigned long long>(m_position) + len);
    if (data)
        std::memcpy(data, m_buffer.getData() + m_position, len);
    m_position += len;
    expose();
    return len;
}

void kySerializeAdapterRandomAccess::write_imp(unsigned char value)
{
    settle();
    extendTo(static_cast<unsigned long long>(m_position) + 1);
    m_buffer.getData()[m_position++] = value;
    m_modified = true;
    expose();
}

void kySerializeAdapterRandomAccess::write_imp(const unsigned char* data, unsigned int len)
{
    if (!data || len == 0)
        return;
    settle();
    extendTo(static_cast<unsigned long long>(m_position) + len);
    std::memmove(m_buffer.getData() + m_position, data, len);
    m_position += len;
    m_modified = true;
    expose();
}

unsigned int kySerializeAdapterRandomAccess::length_imp()
{
    const unsigned int position = getPosition();
    const unsigned int size = m_buffer.getSize();
    return position < size ? size - position : 0;
}

bool kySerializeAdapterRandomAccess::writeBack()
{
    if (!m_modified)
        return true;
    m_modified = false;
    settle();
    expose();
    const unsigned int size = m_buffer.getSize();

    kyRefPointer<kySerializeAdapter> target;
    if (!m_writeBackURL.isEmpty()) {
        kyString error;
        // The copy replaces the target whole, or not at all.
        const unsigned long long flags = m_writeBackFlags | KY_ADAPTER_FLAG_QUIET | KY_ADAPTER_FLAG_REPLACE_WHOLE;
        target = kySerializeAdapter::getURLAdapter(m_writeBackURL, KY_SERIALIZE_OUTPUT, flags, m_writeBackPassword,
                                                  &error);
        if (!target.valid()) {
            setError(error);
            return false;
        }
    } else if (m_source.valid()) {
        // A source opened for reading only gets nothing back: the changes
        // were meant for the copy.
        if (!m_source->supportAction(KY_SERIALIZE_OUTPUT))
            return true;
        // A second write-back must replace the first one, not follow it.
        if (m_wroteBack && m_source->seek(0, KY_ORIGIN_START) != 0) {
            setError(kySdkTranslated("Random access source cannot be written again"));
            return false;
        }
        target = m_source;
    } else {
        setError(kySdkTranslated("Random access data has no source to write back to"));
        return false;
    }

    try {
        if (size != 0)
            target->write(m_buffer.getData(), size);
        settleOutput(*target);
    } catch (const kyBaseError& e) {
        setError(e.getErrorString());
        return false;
    }
    if (target->hasError()) {
        setError(target->getError());
        return false;
    }
    m_wroteBack = true;
    return true;
}

kyRefInstanceDictionary& kySerializeAdapterRandomAccess::getRefInstanceDictionary()
{
    if (!m_source.valid())
        return kySerializeAdapter::getRefInstanceDictionary();
    return m_source->getRefInstanceDictionary();
}

kyRefInstanceArray& kySerializeAdapterRandomAccess::getRefInstanceArray()
{
    if (!m_source.valid())
        return kySerializeAdapter::getRefInstanceArray();
    return m_source->getRefInstanceArray();
}

unsigned int kySerializeAdapterRandomAccess::getNewSharedInstanceID()
{
    if (!m_source.valid())
        return kySerializeAdapter::getNewSharedInstanceID();
    return m_source->getNewSharedInstanceID();
}

void kySerializeAdapterRandomAccess::clearSharedRefs()
{
    if (!m_source.valid())
        kySerializeAdapter::clearSharedRefs();
    else
        m_source->clearSharedRefs();
}
