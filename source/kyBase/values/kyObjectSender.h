#ifndef KYOBJECTSENDER_H
#define KYOBJECTSENDER_H

#include "kyBaseExport.h"
#include "kyDynamicArray.h"
#include "kyRefPointer.h"
#include "kyString.h"

class kyObject;
class kySerializeAdapter;
class kySerializeAdapterCompress;
class kySerializeAdapterQueue;

/// The marks around an object frame's head, both written most significant
/// byte first.
enum : unsigned long long {
    KY_OBJECT_FRAME_START_MARK = 0xFEF0F0FAFEEEDA00ull,
    KY_OBJECT_FRAME_END_MARK = 0xA5F00DFEEDC0DE5Aull,
};

/// Sends single objects to a URL, each as one self-delimiting frame:
///
///     start mark   8 bytes, most significant first
///     name         the sender's name and a zero byte
///     checksum     8 bytes, most significant first (see frameChecksum)
///     length L     4 bytes, most significant first
///     end mark     8 bytes, most significant first
///     payload      L bytes: one compressed block (kyCompress) holding one
///                  object-stream chunk whose identifiers start at 0
///
/// A frame goes to the output adapter in one block write. The sender does
/// not lock: one thread at a time.
class KYBASE_EXPORT kyObjectSender
{
public:
    /// Without adapter the sender has no output until openURL; with one it
    /// references it and takes its URL.
    explicit kyObjectSender(const kyString& name, kySerializeAdapter* adapter = nullptr);
    virtual ~kyObjectSender();
    kyObjectSender(const kyObjectSender&) = delete;
    kyObjectSender& operator=(const kyObjectSender&) = delete;

    /// Opens url for output; the result (also a failure) replaces the output
    /// adapter. True when it opened.
    bool openURL(const kyString& url);
    /// Writes one frame for object. False for null or without an output
    /// adapter; write errors of the output are not examined and the output is
    /// not flushed.
    bool sendObject(kyObject* object);

    /// The name and the URL, each zero-terminated.
    virtual void write(kySerializeAdapter* adapter);
    /// Reads the name and the URL (each only while the adapter has data),
    /// then opens the URL.
    virtual void read(kySerializeAdapter* adapter);
    virtual unsigned int getDataSize(kySerializeAdapter* adapter) const;

    const kyString& getName() const { return m_name; }
    const kyString& getURL() const { return m_url; }
    kySerializeAdapter* getAdapter() const { return m_output.get(); }

    /// The frame checksum: the sum modulo 2^64 of the first length / 8
    /// eight-byte groups, each read least significant byte first; the last
    /// length % 8 bytes are not summed.
    static unsigned long long frameChecksum(const unsigned char* data, unsigned int length);

private:
    kyRefPointer<kySerializeAdapter> m_output;
    kyRefPointer<kySerializeAdapterQueue> m_payload;
    kyRefPointer<kySerializeAdapterCompress> m_encoder;
    kyString m_name;
    kyString m_url;
    /// The frame being sent, reused from frame to frame.
    kyDynamicArray<unsigned char> m_frame;
};

#endif
