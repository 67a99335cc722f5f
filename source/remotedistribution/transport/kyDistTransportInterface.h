#ifndef KYDISTTRANSPORTINTERFACE_H
#define KYDISTTRANSPORTINTERFACE_H

#include "kyRemoteDistributionExport.h"

/// The carrier under a remote channel: it moves one fragment at a time, as
/// one datagram or one frame, between this process and its peers. The
/// channel owns its transport (and deletes it with itself) and relies on
/// five operations (and, where offered, getReceiveDescriptor):
///
/// - open, once per opening of the channel: true when the transport can now
///   send and receive. On false the channel stays closed and reports
///   nothing itself, so the transport sets the last distribution error
///   (kyDistSetLastError).
/// - close, while the channel is open (after a reliable channel's shutdown
///   message): stops all traffic; a later open may start it again.
/// - send, once per fragment with its (encoded) bytes, 29 to 1,024 bytes
///   before encoding: the bytes arrive, if at all, as one unit that a
///   peer's receive returns whole. The channel ignores the result.
/// - receive, with a buffer of 1,024 bytes (2,048 with an encoder) and a
///   time-out of 0: returns at once; a positive result is the length of one
///   unit placed in the buffer, 0 or less means nothing was read. A unit
///   longer than the buffer is never returned cut: it is dropped.
/// - the destructor releases everything the transport holds.
///
/// isOpen and isConnected are for applications; the channel calls neither.
/// A transport written by an application meets the list above; framing,
/// connections and addressing are its own.
class KYREMOTEDISTRIBUTION_EXPORT kyDistTransportInterface
{
public:
    kyDistTransportInterface();
    kyDistTransportInterface(const kyDistTransportInterface& other);
    kyDistTransportInterface& operator=(const kyDistTransportInterface& other);
    virtual ~kyDistTransportInterface();

    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    /// Whether the transport can reach its peers now; reconnect lets a
    /// connection-based transport try to restore a lost connection.
    virtual bool isConnected(bool reconnect) = 0;
    virtual bool send(const unsigned char* data, unsigned int length) = 0;
    virtual int receive(unsigned char* buffer, unsigned int length, unsigned int timeoutMs) = 0;
    /// A descriptor that becomes readable when receive may have something,
    /// for the channel's idle wait; -1 (the default) when there is none now.
    /// Valid until the next call of another operation on the same thread.
    virtual int getReceiveDescriptor();
    /// Whether receive has something already read from the descriptor (a
    /// transport that reads ahead): the channel's idle wait then ends at
    /// once, as the descriptor would not become readable for it. False here.
    virtual bool hasBufferedData();
    /// Called by the channel's idle wait when the descriptor it waited on
    /// stayed unreadable until the wait's time-out: a transport may answer
    /// its next receive without a wait with nothing, without reading (a
    /// read would most likely find nothing either). Only that one receive:
    /// the one after it reads again, and getReceiveDescriptor forgets it.
    /// Nothing here.
    virtual void noteNothingReadable();
    /// Gathering, for an owner that drives the transport in passes: while
    /// on, a transport that can keeps the bytes of each send and writes them
    /// together at flushSends (or once they grow large), in the order sent.
    /// Turning it off writes what is gathered. Neither does anything here.
    virtual void gatherSends(bool on);
    virtual void flushSends();
    /// Without waiting, reads what the receive descriptor has pending into
    /// the transport's own buffer (where it keeps one), for receive to hand
    /// out: true when bytes now wait there, or when the read failed (the
    /// next receive then reports it). Frames are neither split nor counted
    /// here. False here: this transport reads only in receive.
    virtual bool readAhead();
};

#endif
