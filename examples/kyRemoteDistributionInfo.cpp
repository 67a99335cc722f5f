// Uses the installed SDK's remote-distribution library: checks its version,
// writes a fragment header and sends a text through an encoder chain
// (compressor over scrambler) and back.
#include "kyArray.h"
#include "kyDistDefaultCompressor.h"
#include "kyDistDefaultEncoder.h"
#include "kyDistProtocolMessageHeader.h"
#include "kyRemoteDistributionLibrary.h"

#include <cstdio>
#include <cstring>

// Runs two independent checks, a header written into a raw byte buffer and an encode/decode round
// trip, and only the round trip decides the exit code.
int main()
{
    kyCheckLibraryVersion_remotedistribution(KY_REMOTEDISTRIBUTION_VERSION_MAJOR,
                                             KY_REMOTEDISTRIBUTION_VERSION_MINOR,
                                             KY_REMOTEDISTRIBUTION_VERSION_PATCH);
    unsigned char fragment[kyDistProtocolMessageHeader::SIZE] = {};
    kyDistProtocolMessageHeader header;
    // The header works directly on this array, which is why the bytes printed at the end are read
    // from fragment itself.
    header.setBuffer(fragment);
    header.setVersion(kyDistProtocolMessageHeader::VERSION);
    header.setChannel(2);
    // 258 is 0x0102, so its two low bytes differ and the printed bytes 11 to 14 show their order.
    header.setSenderIndex(258);

    const char text[] = "shared state, shared state, shared state";
    kyDistDefaultEncoder scrambler(0x1234);
    // The compressor is given the scrambler's address, so the scrambler is declared first and
    // destroyed last.
    kyDistDefaultCompressor compressor(&scrambler);
    kyArray<unsigned char> encoded;
    kyArray<unsigned char> decoded;
    // sizeof counts the terminating null: 40 characters plus 1 make 41 bytes.
    const unsigned int n = compressor.encode(reinterpret_cast<const unsigned char*>(text), sizeof(text), encoded);
    const unsigned int back = compressor.decode(&encoded.get(0), static_cast<int>(n), decoded);
    // The length is compared first, so memcmp runs only when exactly 41 bytes came back.
    const bool same = back == sizeof(text) && std::memcmp(&decoded.get(0), text, back) == 0;
    std::printf("kySDK remote distribution library %s: version %u channel %u index %02x%02x%02x%02x, %s\n",
                KY_REMOTEDISTRIBUTION_VERSION_TEXT, header.getVersion(), header.getChannel(), fragment[11],
                fragment[12], fragment[13], fragment[14], same ? "chain round trip" : "chain broken");
    return same ? 0 : 1;
}
