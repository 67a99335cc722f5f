#ifndef KYDISTDEFAULTENCODER_H
#define KYDISTDEFAULTENCODER_H

#include "kyDistEncoderInterface.h"
#include "kyRemoteDistributionExport.h"

/// The system's keyed byte scrambler. With x(s) the XOR of the four bytes
/// of a 32-bit value s, encoding starts from s = key, c = 0 and for each
/// input byte v sets c = c XOR v XOR x(s), outputs c and continues with
/// s = s x 16 + c (modulo 2^32). Decoding reverses it byte by byte. Every
/// call starts again from the key, so each fragment is scrambled on its own;
/// the output is as long as the input. It hides the bytes from a casual
/// reader, nothing more: it is no cipher.
class KYREMOTEDISTRIBUTION_EXPORT kyDistDefaultEncoder : public kyDistEncoderInterface
{
public:
    explicit kyDistDefaultEncoder(unsigned int key, kyDistEncoderInterface* next = nullptr);
    ~kyDistDefaultEncoder() override;

    unsigned int getKey() const { return m_key; }

protected:
    unsigned int encode_imp(const unsigned char* data, int length, kyArray<unsigned char>& out) override;
    unsigned int decode_imp(const unsigned char* data, int length, kyArray<unsigned char>& out) override;

private:
    unsigned int m_key;
};

#endif
