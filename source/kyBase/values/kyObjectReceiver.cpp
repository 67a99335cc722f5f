#include "implementation/kySdkSender.h"
#include "kyObjectReceiver.h"

#include "implementation/kyObjectEndpointRecord.h"
#include "kyCompress.h"
#include "kyError.h"
#include "kyMessage.h"
#include "kyObject.h"
#include "kyObjectSender.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeString.h"

#include <new>

using namespace kyCompressImplementation;

namespace {

constexpr unsigned int DEFAULT_MAX_FRAME = 256u * 1024u * 1024u;
constexpr unsigned int RECEIVER_PAYLOAD_CHUNK = 100;
/// The payload is read in pieces of at most this size, so that what is
/// allocated follows what has arrived, not what the frame declares.
constexpr unsigned int FRAME_READ_PIECE = 64 * 1024;
constexpr unsigned int REOPEN_DELAY_MS = 10;

unsigned long long readBigEndian(kySerializeAdapter* input, unsigned int bytes)
{
    unsigned char data[8];
    input->read(data, bytes);
    unsigned long long value = 0;
    for (unsigned int i = 0; i < bytes; ++i)
        value = (value << 8) | data[i];
    return value;
}

/// The uncompressed length a compressed block declares, or false when the
/// bytes do not begin with a complete length.
bool declaredLength(const unsigned char* data, unsigned int size, unsigned long long& length)
{
    length = 0;
    for (unsigned int i = 0; i < 10 && i < size; ++i) {
        length |= static_cast<unsigned long long>(data[i] & 0x7F) << (7 * i);
        if ((data[i] & 0x80) == 0)
            return true;
    }
    return false;
}

} // namespace

kyObjectReceiver::kyObjectReceiver(const kyString& name, kySerializeAdapter* adapter)
    : kyThread(KY_THREAD_PRIORITY_NORMAL), m_input(adapter), m_payload(RECEIVER_PAYLOAD_CHUNK), m_decoded(RECEIVER_PAYLOAD_CHUNK),
      m_frameStream(), m_name(name), m_url(), m_maxFrameLength(DEFAULT_MAX_FRAME), m_openFailed(false)
{
    if (adapter)
        m_url = adapter->getURL();
}

kyObjectReceiver::~kyObjectReceiver()
{
    // The body uses the members below: it must have left before they go.
    stop(true);
}

bool kyObjectReceiver::openURL(const kyString& url)
{
    m_url = url;
    m_input = kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_INPUT, 0, kyString(), nullptr, nullptr);
    m_openFailed = !m_input.valid();
    return m_input.valid();
}

void kyObjectReceiver::reopen()
{
    kyThread::kyDelayFunction(REOPEN_DELAY_MS);
    if (isStopping(true))
        return;
    // A URL that failed before is retried quietly: a missing peer is not
    // reported a hundred times a second.
    const unsigned long long flags = m_openFailed ? static_cast<unsigned long long>(KY_ADAPTER_FLAG_QUIET) : 0ull;
    m_input = kySerializeAdapter::getURLAdapter(m_url, KY_SERIALIZE_INPUT, flags, kyString(), nullptr, nullptr);
    m_openFailed = !m_input.valid();
}

void kyObjectReceiver::onObject(kyObject* /*object*/) {}

void kyObjectReceiver::process()
{
    if (!m_input.valid() && m_url.isEmpty())
        return; // nothing to read and nothing to open
    while (!isStopping(true)) {
        kySerializeAdapter* input = m_input.get();
        if (!input || input->hasError() || !input->hasData(1)) {
            if (m_url.isEmpty())
                return; // the input has ended and cannot be opened again
            reopen();
            continue;
        }
        Outcome outcome = findStart(input);
        kyString frameName;
        if (outcome == FRAME_READ)
            outcome = readFrame(input, frameName);
        if (outcome == FRAME_READ)
            decodeFrame(frameName);
        else if (outcome == INPUT_ENDED)
            m_input = nullptr; // the next cycle opens the URL again
        else if (outcome == STOPPING)
            return;
    }
}

kyObjectReceiver::Outcome kyObjectReceiver::findStart(kySerializeAdapter* input)
{
    if (!input->hasData(8))
        return INPUT_ENDED;
    unsigned long long window = readBigEndian(input, 8);
    while (window != KY_OBJECT_FRAME_START_MARK) {
        if (isStopping(true))
            return STOPPING;
        if (!input->hasData(1))
            return INPUT_ENDED;
        window = (window << 8) | input->read();
    }
    return FRAME_READ;
}

kyObjectReceiver::Outcome kyObjectReceiver::readFrame(kySerializeAdapter* input, kyString& frameName)
{
    if (!input->hasData(1))
        return INPUT_ENDED;
    kySerializeString name(0);
    name.read(input);
    if (input->hasError())
        return INPUT_ENDED;
    frameName = name.m_string;
    if (!input->hasData(8 + 4 + 8))
        return INPUT_ENDED;
    const unsigned long long checksum = readBigEndian(input, 8);
    const unsigned int length = static_cast<unsigned int>(readBigEndian(input, 4));
    const unsigned long long endMark = readBigEndian(input, 8);
    // What was read of a dropped frame is not looked at again.
    if (endMark != KY_OBJECT_FRAME_END_MARK || length == 0 || length > getMaxFrameLength())
        return FRAME_DROPPED;

    m_payload.setSize(0);
    unsigned int got = 0;
    while (got < length) {
        if (isStopping(true))
            return STOPPING;
        const unsigned int want = length - got < FRAME_READ_PIECE ? length - got : FRAME_READ_PIECE;
        growArray(m_payload, got + want);
        const unsigned int n = input->read(m_payload.getData() + got, want);
        got += n;
        m_payload.setSize(got);
        if (n < want && !input->hasData(1))
            return INPUT_ENDED;
    }
    if (kyObjectSender::frameChecksum(m_payload.getData(), length) != checksum)
        return FRAME_DROPPED;
    return FRAME_READ;
}

void kyObjectReceiver::decodeFrame(const kyString& frameName)
{
    const unsigned int length = m_payload.getSize();
    unsigned long long declared = 0;
    if (!declaredLength(m_payload.getData(), length, declared) || declared > getMaxFrameLength())
        return;
    // The previous frame's objects go now, before its bytes are overwritten.
    m_frameStream = nullptr;
    m_decoded.setSize(0);
    unsigned int consumed = 0;
    if (decodeBlock(m_payload.getData(), length, m_decoded, consumed, true) != KY_BLOCK_OK)
        return;
    // A fresh stream for every frame: nothing one frame leaves (an error, the
    // object table) reaches the next.
    m_frameStream = new kySerializeAdapterMemory(m_decoded.getData(), m_decoded.getSize());
    m_frameStream->setName(m_name);
    kyObject* object = nullptr;
    try {
        object = kyObject::readObject(m_frameStream.get(), 0, kyString(), false);
    } catch (const kyBaseError& error) {
        kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Object receiver '%s' dropped a frame: %s", m_name,
                           error.getErrorString());
        return;
    } catch (const std::bad_alloc&) {
        kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Object receiver '%s' dropped a frame: %s", m_name,
                           kyString("out of memory"));
        return;
    }
    if (!object)
        return;
    if (frameName == m_name)
        onObject(object);
    object->checkDelete();
}

void kyObjectReceiver::write(kySerializeAdapter* adapter)
{
    kyObjectEndpointWrite(adapter, m_name, m_url);
}

void kyObjectReceiver::read(kySerializeAdapter* adapter)
{
    kyObjectEndpointRead(adapter, m_name, m_url);
    openURL(m_url);
    run(false);
}

unsigned int kyObjectReceiver::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    return kyObjectEndpointSize(m_name, m_url);
}
