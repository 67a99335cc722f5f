#ifndef KYDISTRIBUTOR_H
#define KYDISTRIBUTOR_H

#include "kyBaseExport.h"
#include "kyBatchManager.h"
#include "kyDistributorCommand.h"
#include "kyDynamicArray.h"
#include "kyGUID.h"
#include "kyMutex.h"
#include "kyRefList.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"
#include "kySerializeURLFactory.h"
#include "kyService.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

/// A file received for a remote reader: the URL its file data named, the
/// error text it carried and the bytes.
class KYBASE_EXPORT kyDistributorFileData : public kyReference
{
public:
    kyDistributorFileData();
    ~kyDistributorFileData() override;

    kyString m_url;
    kyString m_error;
    kyArray<unsigned char> m_data;
    /// System seconds when it arrived; entries nobody takes expire.
    double m_arrival;
};

/// A worker node of a distribution network, run as the body of a kyService.
///
/// The node listens for frames on a communication channel (an adapter URL,
/// "udp::65432?blocking=no" by default), answers ping requests there, and
/// connects to one server that announces itself with a server id, when the
/// user keys allow it: "distributor/connection/<serverName>" says yes, the
/// server's URL equals one of "connection/authorized/url[1]" to "[9]", and
/// "connection/<serverName>" says yes. On the connection it takes work
/// (run in modules on worker threads), files to check, fetch or store, clock
/// synchronisation, capability queries and configuration files, and sends
/// an alive frame every 100 passes of its 10 ms loop and a ping reply every
/// 1000. While the service body runs, the node opens "remote:" URLs: files
/// read from and written to the server.
///
/// Handlers run on the service thread. Handler and loop messages:
/// "Failed to set config file '%s'" (warning), "Failed to open communication
/// channel (%s)" (warning), "Failed to create batch manager" (warning),
/// "Connected with %s" (notice), "Unknown command (len:%d)" (notice),
/// "Reply from a '%s' at %s (%s) : protocol %d" (debug), a lost connection's
/// error text (notice).
///
/// What comes from the server stays under local control: file and
/// configuration URLs with a scheme, an absolute path or ".." are refused
/// ("Refused file url:%s", warning), so files land only under the service
/// directory; work modules must be plain names; received files load as
/// modules only when the user key "distributor/files/load_modules" says yes;
/// a configuration file the server named is dropped again before another
/// server is admitted, so admission keys never come from it. A frame whose
/// payload is longer than getMaxPayloadLength is not a frame.
class KYBASE_EXPORT kyDistributor : public kyService, public kySerializeURLManagerInterface
{
    KY_DECLARE_TYPE()

public:
    kyDistributor(const kyString& name, const kyString& comment);
    ~kyDistributor() override;

    /// The service body: options "debug", "config", "communication_url",
    /// "workers"; returns when the service stops, the channel fails or a
    /// handler returns false.
    void process(const kyArgumentParser& arguments, bool asService) override;

    /// Reads and dispatches every complete frame the adapter holds now.
    /// Each handler sees its payload alone: onCommand gets an adapter over
    /// exactly the payload's bytes, so a record never reads past it and what
    /// a handler leaves is dropped. A frame of a record without byte block
    /// and value whose payload holds a frame mark was cut short: it is
    /// dropped and reading goes on at that mark. False when the adapter is
    /// null or in error, or a handler answered false. A frame whose record
    /// cannot be read, or whose handler fails with the system's error, is
    /// dropped with the notice "Dropped command %d: %s" (the code, the
    /// error's text) and reading goes on.
    bool pollCommands(kySerializeAdapter* adapter);

    virtual bool onCommand(unsigned int command, unsigned int length, kySerializeAdapter* adapter);
    virtual bool onServerId(kyDistributorCommandServerId* record);
    virtual bool onPingRequest(kyDistributorCommandPingRequest* record);
    virtual bool onPingReply(kyDistributorCommandPingReply* record);
    virtual bool onFileInfo(kyDistributorCommandFileInfo* record);
    virtual bool onFileData(kyDistributorCommandFileData* record);
    virtual bool onQueryCapability(kyDistributorCommandQueryCapability* record);
    virtual bool onTime(kyDistributorCommandTime* record);
    virtual bool onWork(kyDistributorCommandWork* record);
    virtual bool onConfiguration(kyDistributorCommandConfiguration* record);
    virtual bool onStartWorking();
    virtual bool onDataRequest(kyDistributorCommandDataRequest* record);
    virtual bool onData(kyDistributorCommandData* record);
    virtual bool onNewConnection();
    virtual bool onLostConnection();
    /// Opens the channel and creates the workers (fewer than one counts as one).
    virtual bool onInitialize(const kyArgumentParser& arguments, bool asService);
    /// Unloads every module of the process.
    virtual void onUninitialize();

    bool sendAlive();
    bool sendPing();
    bool sendCapsWorkers();
    /// Both return true whatever the sending gave.
    bool sendData(const kyString& name, const kyGUID& id, const kyDynamicType& value);
    bool sendDataRequest(const kyString& name, const kyGUID& id, const kyDynamicType& value);
    /// On the connection when onConnection, else on the channel.
    bool sendDistributorCommand(kyDistributorCommand command, kySerializeData* record, bool onConnection);

    /// Seconds left of the response boost (0 when none).
    double getResponseBoostDuration();
    void setResponseBoostDuration(const double& seconds);

    const kyString& getConfigURL() const { return m_configURL; }
    void setConfigURL(const kyString& url) { m_configURL = url; }

    /// The largest payload a frame may announce (512 MiB by default).
    unsigned int getMaxPayloadLength() const { return m_maxPayload.load(); }
    void setMaxPayloadLength(const unsigned int& length) { m_maxPayload.store(length); }
    /// How long a received file waits for its reader before it is dropped
    /// (60 s, the readers' deadline, by default).
    double getPendingFileLifetime() const { return m_pendingLifetime; }
    void setPendingFileLifetime(const double& seconds) { m_pendingLifetime = seconds; }

    /// The "remote:" manager: a read sends a file request and waits up to
    /// 60 s for the answer (a read opened on the service thread itself gives
    /// null at once: the answer would only arrive after the wait); a write
    /// collects the bytes and sends them when the adapter goes.
    kySerializeAdapter* getURLAdapter(const kyString& url, kySerializeAction action, unsigned long long flags,
                                      const kyString& password, kyString* errorText,
                                      kySerializeAdapterError* errorType) override;
    void registerURLManager();
    void unregisterURLManager();

    const kyGUID& getServiceId() const { return m_serviceId; }
    /// The connection now (null while unconnected).
    kyRefPointer<kySerializeAdapter> getConnection() const;
    kyRefPointer<kySerializeAdapter> getChannel() const;
    kyRefPointer<kyBatchManager> getWorkers() const;

    /// The directory files and work refer to: the program's directory.
    virtual kyString getServiceDirectory() const;

protected:
    /// Replaces the connection (service thread).
    void setConnection(kySerializeAdapter* connection);
    void setChannel(kySerializeAdapter* channel);
    /// The local path of a file URL of the server, or false (with a warning)
    /// when the URL has a scheme, is absolute or names "..".
    bool getLocalFilePath(const kyString& url, bool inServiceDirectory, kyString& path);
    /// Drops pending files older than the lifetime.
    void expirePendingFiles();

private:
    friend class kyDistributorWork;

    void fillPingReply(kyDistributorCommandPingReply& reply);

    kyString m_configURL;
    /// The key file a server named, loaded until another server is admitted.
    kyString m_serverConfigURL;
    mutable kyMutex m_connectionLock;
    kyRefPointer<kySerializeAdapter> m_channel;
    kyRefPointer<kySerializeAdapter> m_connection;
    kyGUID m_serviceId;
    kyMutex m_fileLock;
    kyRefList<kyDistributorFileData> m_pendingFiles;
    /// Counts the files that arrived, so that a remote read waiting for its
    /// answer wakes when one comes instead of looking every 10 ms.
    std::mutex m_arrivalLock;
    std::condition_variable m_arrival;
    unsigned long long m_arrivals = 0;
    kyRefPointer<kyBatchManager> m_workers;
    kyMutex m_boostLock;
    double m_boostStart;
    double m_boostDuration;
    std::atomic<unsigned int> m_maxPayload;
    double m_pendingLifetime;
    /// Whether this node is the "remote:" manager now.
    std::atomic<bool> m_registered;
    /// The thread running process (0 outside it): a remote read opened there
    /// could never see its answer.
    std::atomic<unsigned int> m_serviceThread;
    /// Payload bytes of the frame being dispatched (service thread).
    kyDynamicArray<unsigned char> m_payload;
};

#endif
