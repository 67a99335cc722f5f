#ifndef KYOBJECTRECEIVER_H
#define KYOBJECTRECEIVER_H

#include "kyBaseExport.h"
#include "kyDynamicArray.h"
#include "kyRefPointer.h"
#include "kyString.h"
#include "kyThread.h"

#include <atomic>

class kyObject;
class kySerializeAdapter;
class kySerializeAdapterMemory;

/// A thread that reads object frames (see kyObjectSender) from a URL opened
/// for reading and hands every object whose frame carries its name to
/// onObject, on the thread.
///
/// The thread looks for the start mark byte by byte, so garbage before a
/// frame is passed over. A frame with a wrong end mark, a length of 0 or
/// above getMaxFrameLength(), a wrong checksum or a payload that does not
/// decode is dropped and the search goes on after it. Each frame is decoded
/// with a stream state of its own: a frame of an unknown class or a corrupt
/// chunk (reported as a warning) costs only that frame.
///
/// When the input has ended or failed (the adapter cannot deliver the bytes
/// that are asked for, or reports an error), the thread waits 10 ms and
/// opens its URL again; a URL that cannot be opened is tried every 10 ms
/// (quietly after the first failure) until the thread is stopped. A frame
/// that arrives in pieces is read as its bytes come.
///
/// The objects of a frame stay referenced until the next frame is decoded;
/// onObject takes its own reference to keep one.
class KYBASE_EXPORT kyObjectReceiver : public kyThread
{
public:
    /// With adapter, the receiver references it as its input and takes its
    /// URL. The thread is not started (call run).
    explicit kyObjectReceiver(const kyString& name, kySerializeAdapter* adapter = nullptr);
    /// Stops the thread and waits until it has left.
    ~kyObjectReceiver() override;
    kyObjectReceiver(const kyObjectReceiver&) = delete;
    kyObjectReceiver& operator=(const kyObjectReceiver&) = delete;

    /// Opens url for input; the result (also a failure) replaces the input
    /// adapter. True when it opened. Not guarded against the running thread.
    bool openURL(const kyString& url);

    /// Called on the thread for every object of a frame carrying the
    /// receiver's name. Does nothing here.
    virtual void onObject(kyObject* object);

    /// The name and the URL, each zero-terminated.
    virtual void write(kySerializeAdapter* adapter);
    /// Reads the name and the URL (each only while the adapter has data),
    /// opens the URL and starts the thread.
    virtual void read(kySerializeAdapter* adapter);
    virtual unsigned int getDataSize(kySerializeAdapter* adapter) const;

    const kyString& getName() const { return m_name; }
    const kyString& getURL() const { return m_url; }

    /// The largest payload a frame may declare, and the largest object
    /// stream its block may unpack to (default 256 MiB). Longer frames are
    /// dropped before anything is allocated for them.
    void setMaxFrameLength(unsigned int bytes) { m_maxFrameLength.store(bytes); }
    unsigned int getMaxFrameLength() const { return m_maxFrameLength.load(); }

protected:
    void process() override;

private:
    enum Outcome { FRAME_READ, FRAME_DROPPED, INPUT_ENDED, STOPPING };

    /// Finds the next start mark on the input.
    Outcome findStart(kySerializeAdapter* input);
    /// Reads the frame after a start mark into the payload buffer.
    Outcome readFrame(kySerializeAdapter* input, kyString& frameName);
    /// Decodes the payload and hands its object on.
    void decodeFrame(const kyString& frameName);
    /// Waits 10 ms and opens the URL again.
    void reopen();

    kyRefPointer<kySerializeAdapter> m_input;
    kyDynamicArray<unsigned char> m_payload;
    kyDynamicArray<unsigned char> m_decoded;
    /// The object stream of the last decoded frame (it holds its objects).
    kyRefPointer<kySerializeAdapterMemory> m_frameStream;
    kyString m_name;
    kyString m_url;
    std::atomic<unsigned int> m_maxFrameLength;
    bool m_openFailed;
};

#endif
