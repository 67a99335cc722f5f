/*
 * Turns calls and hub messages into rows on one stream. Both log and onMessage take the time and
 * go through writeRow, which holds the mutex while the format writes the row and the stream is
 * flushed. The format decides the layout and the logger only whether a time tag is passed. The
 * mutex also guards the time-tag switch and the m_writing flag.
 */
#include "kyDataLogger.h"

#include "kyBodyGuard.h"
#include "kyMessage.h"
#include "kyTime.h"

#include <cstdio>

KY_DEFINE_TYPE(kyDataLogFormat, kyReference);
KY_DEFINE_TYPE(kyDataLogFormatAscii, kyDataLogFormat);
KY_DEFINE_TYPE(kyDataLogger, kyReference);

namespace {

void dataLogWrite(kySerializeAdapter* stream, const kyString& text)
{
    if (!text.isEmpty())
        stream->write(reinterpret_cast<const unsigned char*>(text.getString()), text.length());
}

} // namespace

kyDataLogFormatAscii::kyDataLogFormatAscii(const kyString& separator, const kyString& terminator)
    : kyDataLogFormat(), m_separator(separator), m_terminator(terminator)
{
}

void kyDataLogFormatAscii::log(double time, const kyDynamicType& v1, const kyDynamicType& v2,
                               const kyDynamicType& v3, const kyDynamicType& v4, const kyDynamicType& v5,
                               const kyDynamicType& v6, const kyDynamicType& v7, const kyDynamicType& v8,
                               const kyDynamicType& v9, const kyDynamicType& v10, kySerializeAdapter* stream)
{
    if (!stream)
        return;
    const kyDynamicType* values[10] = {&v1, &v2, &v3, &v4, &v5, &v6, &v7, &v8, &v9, &v10};
    for (unsigned int i = 0; i < 10; ++i) {
        // The first void value ends the row even when later ones are set: 1, void, 3 writes only
        // the first value and the terminator.
        if (values[i]->is(kyDynTagVoid))
            break;
        if (i > 0) {
            // The tag belongs to the first value, so a time of 12.5 starts the row with "12.500:".
            // A negative time writes none.
            dataLogWrite(stream, m_separator);
        } else if (time >= 0) {
            char tag[64];
            std::snprintf(tag, sizeof(tag), "%.3f:", time);
            dataLogWrite(stream, kyString(tag));
        }
        dataLogWrite(stream, values[i]->asString(1, 1, kyString("data")));
    }
    dataLogWrite(stream, m_terminator);
}

kyDataLogger::kyDataLogger(const kyString& name, kyDataLogFormat* format)
    : kyReference(), kyMessageReceiverInterface(), m_useTimeTag(false), m_stream(), m_format(), m_mutex(), m_writing(false)
{
    const kyString url = name.isEmpty() ? defaultFileName() : name;
    m_stream = kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_OUTPUT, 0);
    // An adapter that reports an error is dropped, so that a null stream is the one sign of a
    // failed open.
    if (m_stream.valid() && m_stream->hasError())
        m_stream = nullptr;
    m_format = format ? format : new kyDataLogFormatAscii();
}

kyDataLogger::~kyDataLogger()
{
    // Unregistering comes first, before the members that onMessage uses are released. The lock
    // then waits for a row still being written by another thread.
    kyMessage::removeMessageReceiver(this);
    kyBodyGuard guard(m_mutex);
    m_format = nullptr;
    m_stream = nullptr;
}

kyString kyDataLogger::defaultFileName()
{
    return kyTime::now(true).asString(kyString("%4d-%02d-%02d@%02d.%02d.%02d.log"));
}

void kyDataLogger::writeRow(double time, const kyDynamicType& v1, const kyDynamicType& v2, const kyDynamicType& v3,
                            const kyDynamicType& v4, const kyDynamicType& v5, const kyDynamicType& v6,
                            const kyDynamicType& v7, const kyDynamicType& v8, const kyDynamicType& v9,
                            const kyDynamicType& v10)
{
    kyBodyGuard guard(m_mutex);
    // A message made on this thread while it writes a row (the mutex is
    // recursive) would land inside that row: it is left out.
    if (!m_format.valid() || m_writing)
        return;
    m_writing = true;
    // The destructor clears the flag on every way out, also when the format throws. Declared after
    // the guard, it runs before the mutex is released.
    struct WritingScope
    {
        bool& flag;
        ~WritingScope() { flag = false; }
    } writing{m_writing};
    // -1.0 tells the format to leave out the tag. A null stream is passed on, and the format must
    // accept it.
    m_format->log(m_useTimeTag ? time : -1.0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, m_stream.get());
    if (m_stream.valid())
        m_stream->flush();
}

double kyDataLogger::log(const kyDynamicType& v1, const kyDynamicType& v2, const kyDynamicType& v3,
                         const kyDynamicType& v4, const kyDynamicType& v5, const kyDynamicType& v6,
                         const kyDynamicType& v7, const kyDynamicType& v8, const kyDynamicType& v9,
                         const kyDynamicType& v10)
{
    // Taken before the mutex, so a thread that had to wait can write a row with an earlier time
    // than the row above it. The time is returned even when the row is dropped.
    const double time = kyTime::systemSeconds();
    writeRow(time, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10);
    return time;
}

void kyDataLogger::enableMessageReceiver()
{
    kyMessage::addMessageReceiver(this);
}

void kyDataLogger::disableMessageReceiver()
{
    kyMessage::removeMessageReceiver(this);
}

void kyDataLogger::onMessage(const kyString& sender, kyMessageLevel level, const char* text)
{
    const kyDynamicType senderValue(sender);
    const kyDynamicType levelValue(static_cast<double>(level));
    const kyDynamicType textValue(text ? text : "");
    // The seven void values end the row after sender, level and text.
    const kyDynamicType& none = kyDynamicTypeVoidValue();
    writeRow(kyTime::systemSeconds(), senderValue, levelValue, textValue, none, none, none, none, none, none, none);
}

bool kyDataLogger::getUseTimeTag() const
{
    kyBodyGuard guard(m_mutex);
    return m_useTimeTag;
}

void kyDataLogger::setUseTimeTag(const bool& on)
{
    // writeRow reads the switch under the same mutex, so a change takes effect between rows.
    kyBodyGuard guard(m_mutex);
    m_useTimeTag = on;
}
