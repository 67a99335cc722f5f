#ifndef KYPIPEURLSERVER_H
#define KYPIPEURLSERVER_H

#include "kyBaseExport.h"
#include "kyPipeServer.h"

#include <atomic>
#include <map>

class kyPipeURLServerStream;

/// A pipe server that lends the URLs of this process to other processes:
/// a client asks with the purl protocol (kyPurlCommand.h) for a URL's
/// content (0), to store content (3) or whether a store would be taken (5),
/// and the server opens the URL with the URL factory here. Nothing is relayed
/// and nothing is queued for reading; every refusal is sent as command 2 at
/// level 0x5000 and reported here too.
///
/// Admission: allowedGUID lists the pipe ids that may connect (separated by
/// ";", "," or white space, each compared whole); empty admits everyone.
///
/// URL rules (allowURL): the whole URL (name and options too) is looked at.
/// Refused unless the matching permission is set: a URL with a scheme or a
/// leading "/" (absolute), one holding "..", one holding "$(" (key
/// references). An absolute URL's scheme must be in allowedURLBases when
/// that is not empty. A relative URL is a file that must resolve (links
/// followed) under the working directory or a directory of TOLVANE_PATH, and
/// is opened by that resolved path.
///
/// The client's adapter flags are cut to 0x1, 0x2 and 0x8; the server adds
/// 0x1 and 0x8 and the no-raw-address flag, so "mem:" and "adapt:" never
/// open here, whatever the permissions.
///
/// Received bytes are read in arrival order per pipe; a refused or failed
/// save drops its raw data rather than leaving it to be searched for the
/// next header.
class KYBASE_EXPORT kyPipeURLServer : public kyPipeServer
{
    KY_DECLARE_TYPE()

public:
    /// Relay off, permissions at their defaults (nothing but relative
    /// reads); the owner sets them and calls run.
    kyPipeURLServer(const kyString& name, const kyString& options);
    ~kyPipeURLServer() override;

    // The permissions may change while clients are served: the flags are
    // atomic, the texts are read and written under a lock of their own.
    kyString getAllowedGUID() const;
    void setAllowedGUID(const kyString& ids);
    bool getAllowAbsoluteURL() const { return m_allowAbsoluteURL.load(std::memory_order_relaxed); }
    void setAllowAbsoluteURL(const bool& on) { m_allowAbsoluteURL.store(on, std::memory_order_relaxed); }
    bool getAllowBackstepURL() const { return m_allowBackstepURL.load(std::memory_order_relaxed); }
    void setAllowBackstepURL(const bool& on) { m_allowBackstepURL.store(on, std::memory_order_relaxed); }
    bool getAllowRegistryURL() const { return m_allowRegistryURL.load(std::memory_order_relaxed); }
    void setAllowRegistryURL(const bool& on) { m_allowRegistryURL.store(on, std::memory_order_relaxed); }
    bool getAllowWrite() const { return m_allowWrite.load(std::memory_order_relaxed); }
    void setAllowWrite(const bool& on) { m_allowWrite.store(on, std::memory_order_relaxed); }
    kyString getAllowedURLBases() const;
    void setAllowedURLBases(const kyString& bases);

    /// Admission of a connecting client: its id must be listed (when a list
    /// is set) and its options must pass allowURL.
    bool onPipeOpenRequest(const kyString& remotePipeID, const kyString& remoteOptions) override;

    /// The service: runs the requests that have arrived on pipe.
    void onPipeRecieveData(kyPipe* pipe, unsigned char* bytes, unsigned int count) override;
    void onPipeTerminate(kyPipe* pipe) override;

protected:
    /// The URL rules (see the class comment), without the file resolution.
    bool allowURL(const kyString& url);

private:
    /// The URL the factory opens for a request: an absolute URL as it is, a
    /// relative one as "file:" and its resolved path; empty when a relative
    /// URL resolves outside the roots. For output the directories are made
    /// first (after the check).
    kyString confineURL(const kyString& url, bool output);
    kyPipeURLServerStream* streamFor(kyPipe* pipe);
    /// Serves the next request on stream (serveOne); a request that fails
    /// with the system's error is answered with it and the pipe closed.
    void serve(kyPipe* pipe, kyPipeURLServerStream* stream);
    /// Reads the next request's header and hands it to the step of its
    /// command (an unknown one is refused).
    void serveOne(kyPipe* pipe, kyPipeURLServerStream* stream);
    /// Reads the request record that follows the header; a broken one is
    /// refused with code and the pipe disconnected (false).
    bool receiveRequest(kyPipe* pipe, kyPipeURLServerStream* stream, kySerializeData* request, unsigned int length,
                        kySerializeAdapterError code);
    /// The load of a file: its content goes back as file data.
    void serveLoad(kyPipe* pipe, kyPipeURLServerStream* stream, unsigned int length);
    /// The save of a file: the content that follows the request is written.
    void serveSave(kyPipe* pipe, kyPipeURLServerStream* stream, unsigned int length);
    /// Whether a save would be taken: "OK" or the refusal.
    void serveSaveRequest(kyPipe* pipe, kyPipeURLServerStream* stream, unsigned int length);

    mutable kyMutex m_permissionLock;
    kyString m_allowedGUID;
    std::atomic<bool> m_allowAbsoluteURL;
    std::atomic<bool> m_allowBackstepURL;
    std::atomic<bool> m_allowRegistryURL;
    std::atomic<bool> m_allowWrite;
    kyString m_allowedURLBases;

    /// The bytes of each pipe not read yet, in arrival order.
    kyMutex m_streamLock;
    std::map<kyPipe*, kyRefPointer<kyPipeURLServerStream>> m_streams;
};

#endif
