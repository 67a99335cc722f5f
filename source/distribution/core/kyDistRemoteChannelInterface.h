#ifndef KYDISTREMOTECHANNELINTERFACE_H
#define KYDISTREMOTECHANNELINTERFACE_H

#include "kyDistributionExport.h"
#include "kyDistributionFwd.h"
#include "kyRefPointer.h"
#include "kyReference.h"

/// The abstract remote channel through which a manager's session server
/// engine and replicated server engine reach other processes. This library
/// names no concrete channel: the application creates one (with the remote
/// transports' channel factories, or a channel class of its own) and hands
/// it to the manager's start.
///
/// A channel has no thread and no lock of its own: the one engine thread
/// that holds it calls it, so its reference count is kyReference's plain one.
/// That thread opens it when it starts, then in every pass of its loop calls
/// receive until it answers false and onTick once, sends what it has to
/// send, and closes the channel when it ends.
///
/// Failures answer false or 0 and set the calling thread's last distribution
/// error (kyDistSetLastError).
class KYDISTRIBUTION_EXPORT kyDistRemoteChannelInterface : public kyReference
{
    KY_DECLARE_TYPE()

public:
    kyDistRemoteChannelInterface();
    ~kyDistRemoteChannelInterface() override;

    /// Attaches the transport and the optional encoder chain before open;
    /// true when accepted. Called by the channel factories and applications.
    virtual bool setTransport(kyDistTransportInterface* transport, kyDistEncoderInterface* encoder) = 0;
    /// Makes the channel ready to send and receive; false with the last error
    /// set on failure.
    virtual bool open() = 0;
    /// Stops the channel; send and receive fail afterwards.
    virtual void close() = 0;
    /// Whether the channel was opened and not closed.
    virtual bool isOpen() = 0;
    /// Queues or transmits a complete message (fragments already holding the
    /// payload behind the header gap; its destination an instance, or the
    /// null instance for all). Answers the number of fragments transmitted by
    /// this call: 0 when the message only waits behind earlier traffic (no
    /// error set) or could not be sent (last error set). The caller keeps its
    /// reference; the channel takes its own for as long as it keeps the message.
    virtual int send(kyDistRemoteMessage* message) = 0;
    /// First releases what message holds. False when nothing more can be
    /// delivered now (or the channel is not open, last error set). True when
    /// the call did work: message then holds the next complete message with
    /// its sender filled in, or stays empty when the call only consumed
    /// channel traffic (fragments, acknowledgements, control messages).
    virtual bool receive(kyRefPointer<kyDistRemoteMessage>& message) = 0;
    /// The bytes the channel writes at the start of every 1,024-byte
    /// fragment; constant for the channel's life.
    virtual unsigned int getProtocolHeaderSize() = 0;
    /// Housekeeping (time-outs, resends, removal of silent peers), once in
    /// every pass of the engine's loop. Does nothing here.
    virtual void onTick();
    /// The traffic still waiting inside the channel, as the channel counts
    /// it; 0 here.
    virtual unsigned int getPendingData();
    /// The engine's idle wait, after a pass that found nothing to do: up to
    /// milliseconds for a fire of wake, ended early when the channel has
    /// something to receive if it can tell; true when either came. Here:
    /// wake's wait alone.
    virtual bool waitForData(kyDistTrigger& wake, unsigned int milliseconds);

private:
    kyDistRemoteChannelInterface(const kyDistRemoteChannelInterface&) = delete;
    kyDistRemoteChannelInterface& operator=(const kyDistRemoteChannelInterface&) = delete;
};

#endif
