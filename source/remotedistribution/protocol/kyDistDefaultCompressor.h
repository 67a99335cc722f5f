#ifndef KYDISTDEFAULTCOMPRESSOR_H
#define KYDISTDEFAULTCOMPRESSOR_H

#include "kyDistEncoderInterface.h"
#include "kyRemoteDistributionExport.h"

/// Compresses every fragment into one zlib stream (RFC 1950) with the base
/// library's kyCompress, and inflates received ones with kyUnCompress.
///
/// Nothing is lost for data that does not shrink: when the default level
/// gives more than the input's length plus 10 bytes, the fragment goes out
/// as a stored (level 0) zlib stream instead, the input's length plus 11
/// bytes for a fragment (1,035 for a full one of 1,024 bytes), which every
/// peer's inflate reads and the 2,048-byte receive buffer holds.
///
/// Decoding inflates into at most 2,048 bytes: a stream that is not zlib,
/// is cut short or inflates to more gives 0.
class KYREMOTEDISTRIBUTION_EXPORT kyDistDefaultCompressor : public kyDistEncoderInterface
{
public:
    /// The most bytes a decoded datagram may inflate to.
    static constexpr unsigned int MAX_DECODED = 2048;

    explicit kyDistDefaultCompressor(kyDistEncoderInterface* next = nullptr);
    ~kyDistDefaultCompressor() override;

protected:
    unsigned int encode_imp(const unsigned char* data, int length, kyArray<unsigned char>& out) override;
    unsigned int decode_imp(const unsigned char* data, int length, kyArray<unsigned char>& out) override;
};

#endif
