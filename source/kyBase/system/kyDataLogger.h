#ifndef KYDATALOGGER_H
#define KYDATALOGGER_H

#include "kyBaseExport.h"
#include "kyDynamicType.h"
#include "kyMessageReceiverInterface.h"
#include "kyMutex.h"
#include "kyRefPointer.h"
#include "kyReference.h"
#include "kySerializeAdapter.h"
#include "kyString.h"

/// How a data logger writes one row of up to ten values.
class KYBASE_EXPORT kyDataLogFormat : public kyReference
{
    KY_DECLARE_TYPE()

public:
    /// Writes one row to stream (which may be null: nothing then). time is
    /// the row's time tag in seconds since 1970, or negative for none.
    virtual void log(double time, const kyDynamicType& v1, const kyDynamicType& v2, const kyDynamicType& v3,
                     const kyDynamicType& v4, const kyDynamicType& v5, const kyDynamicType& v6,
                     const kyDynamicType& v7, const kyDynamicType& v8, const kyDynamicType& v9,
                     const kyDynamicType& v10, kySerializeAdapter* stream) = 0;
};

/// Rows as text: the values up to the first "void" one, each as its
/// kyDynamicType::asString text, joined by the separator and ended by the
/// terminator; with a time tag, "%.3f:" of it before the first value. A row
/// whose first value is void is the terminator alone.
class KYBASE_EXPORT kyDataLogFormatAscii : public kyDataLogFormat
{
    KY_DECLARE_TYPE()

public:
    explicit kyDataLogFormatAscii(const kyString& separator = kyString(","),
                                  const kyString& terminator = kyString("\r\n"));

    void log(double time, const kyDynamicType& v1, const kyDynamicType& v2, const kyDynamicType& v3,
             const kyDynamicType& v4, const kyDynamicType& v5, const kyDynamicType& v6, const kyDynamicType& v7,
             const kyDynamicType& v8, const kyDynamicType& v9, const kyDynamicType& v10,
             kySerializeAdapter* stream) override;

private:
    kyString m_separator;
    kyString m_terminator;
};

/// Writes rows of up to ten typed values to a stream, one row per call, in
/// the format it was given. The stream is opened once from a file name or
/// URL; by default a new file named after the local time of creation
/// ("%4d-%02d-%02d@%02d.%02d.%02d.log"). A name that does not open leaves
/// the logger without a stream: rows are dropped.
///
/// Registered as a message receiver (enableMessageReceiver), it logs every
/// message as the row sender, level (a number), text.
///
/// Rows are whole: one mutex holds each row and its flush, so rows of
/// several threads never interleave.
class KYBASE_EXPORT kyDataLogger : public kyReference, public kyMessageReceiverInterface
{
    KY_DECLARE_TYPE()

public:
    /// format null: a kyDataLogFormatAscii with "," and CR LF. The logger
    /// holds a reference to the format.
    explicit kyDataLogger(const kyString& name = kyString(), kyDataLogFormat* format = nullptr);
    /// Unregisters from the message hub; releases the stream and the format.
    ~kyDataLogger() override;

    /// Writes one row and flushes the stream; returns kyTime::systemSeconds()
    /// taken at the start (the row's time tag when time tags are on).
    double log(const kyDynamicType& v1 = kyDynamicTypeVoidValue(), const kyDynamicType& v2 = kyDynamicTypeVoidValue(),
               const kyDynamicType& v3 = kyDynamicTypeVoidValue(), const kyDynamicType& v4 = kyDynamicTypeVoidValue(),
               const kyDynamicType& v5 = kyDynamicTypeVoidValue(), const kyDynamicType& v6 = kyDynamicTypeVoidValue(),
               const kyDynamicType& v7 = kyDynamicTypeVoidValue(), const kyDynamicType& v8 = kyDynamicTypeVoidValue(),
               const kyDynamicType& v9 = kyDynamicTypeVoidValue(),
               const kyDynamicType& v10 = kyDynamicTypeVoidValue());

    void enableMessageReceiver();
    void disableMessageReceiver();
    void onMessage(const kyString& sender, kyMessageLevel level, const char* text) override;

    bool getUseTimeTag() const;
    void setUseTimeTag(const bool& on);

    /// The stream, or null when the name did not open.
    kySerializeAdapter* getStream() const { return m_stream.get(); }

    /// The default file name for the local time now.
    static kyString defaultFileName();

private:
    kyDataLogger(const kyDataLogger&) = delete;
    kyDataLogger& operator=(const kyDataLogger&) = delete;

    void writeRow(double time, const kyDynamicType& v1, const kyDynamicType& v2, const kyDynamicType& v3,
                  const kyDynamicType& v4, const kyDynamicType& v5, const kyDynamicType& v6,
                  const kyDynamicType& v7, const kyDynamicType& v8, const kyDynamicType& v9,
                  const kyDynamicType& v10);

    bool m_useTimeTag;
    kyRefPointer<kySerializeAdapter> m_stream;
    kyRefPointer<kyDataLogFormat> m_format;
    kyMutex m_mutex;
    /// A row is being written (guarded by the mutex).
    bool m_writing;
};

#endif
