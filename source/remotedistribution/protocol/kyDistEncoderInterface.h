#ifndef KYDISTENCODERINTERFACE_H
#define KYDISTENCODERINTERFACE_H

#include "kyArray.h"
#include "kyDistThreadSafeReference.h"
#include "kyRemoteDistributionExport.h"

/// One step of the chain that a remote channel passes every fragment it
/// sends through (encode) and every datagram it receives through (decode).
/// Each encoder may delegate to a next one; for a chain A -> B -> C (A the
/// head, the one the channel holds) encode applies C, then B, then A, and
/// decode A, then B, then C, undoing it. Every process talking over one
/// channel must use the same chain with the same keys.
///
/// The next encoder is neither owned nor referenced: the application keeps
/// every encoder of a chain alive while a channel uses it (the channel holds
/// one reference on the head only). Encoders keep no state between calls,
/// so one chain may serve several channels and threads at once; only the
/// reference count is locked (kyDistThreadSafeReference).
///
/// A subclass implements its own step in encode_imp and decode_imp: write
/// the result into out (setting its size; the input never lies inside out)
/// and return the number of valid bytes, 0 on failure.
class KYREMOTEDISTRIBUTION_EXPORT kyDistEncoderInterface : public kyDistThreadSafeReference
{
public:
    explicit kyDistEncoderInterface(kyDistEncoderInterface* next = nullptr);
    ~kyDistEncoderInterface() override;

    /// Encodes length bytes through the whole chain into out; returns the
    /// valid output bytes (out may be longer). 0 when a step fails, and for
    /// a negative length or null data.
    unsigned int encode(const unsigned char* data, int length, kyArray<unsigned char>& out);
    /// Decodes through the whole chain; as encode.
    unsigned int decode(const unsigned char* data, int length, kyArray<unsigned char>& out);

    kyDistEncoderInterface* getNext() const { return m_next; }

protected:
    /// This encoder's own encoding step alone.
    virtual unsigned int encode_imp(const unsigned char* data, int length, kyArray<unsigned char>& out) = 0;
    /// This encoder's own decoding step alone.
    virtual unsigned int decode_imp(const unsigned char* data, int length, kyArray<unsigned char>& out) = 0;

private:
    kyDistEncoderInterface(const kyDistEncoderInterface&) = delete;
    kyDistEncoderInterface& operator=(const kyDistEncoderInterface&) = delete;

    kyDistEncoderInterface* m_next;
};

#endif
