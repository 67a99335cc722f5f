// libFuzzer target: the records of the boards (crossboards, cross volumes,
// faceboards), read node by node. The first byte of the input chooses the
// record version (bits 0-1: 7, 10, 14 or 20), the board (bits 4-5: crossboard,
// cross volume, faceboard) and its top bit sets the adapter flag that
// reads the base record only; the rest is the node's record. Whatever the
// input, reading must never read past the data or allocate beyond it (every
// array count is checked against the bytes left), positions, records and
// colours must come out with one count, the node must write back a record
// of exactly getDataSize bytes, and its sphere and expanded quads must be
// built from the arrays without reading past them; a cross volume's table is
// empty or whole.
#include "kyCrossVolume.h"
#include "kyCrossboard.h"
#include "kyError.h"
#include "kyFaceboard.h"
#include "kyFuzzSupport.h"
#include "kyGraphLibrary.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"

#include <cstdint>
#include <vector>

namespace {

void boardRecordFuzzRun(const unsigned char* data, unsigned int size)
{
    if (size < 1)
        return;
    static const unsigned int versions[4] = {7, 10, 14, 20};
    const unsigned int version = versions[data[0] & 3];
    std::vector<unsigned char> bytes(data + 1, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size())));
    adapter->setAdapterVersion(version);
    if (data[0] & 0x80)
        adapter->setAdapterFlags(0x80000000ull);
    const unsigned int kind = (data[0] >> 4) & 3;
    kyRefPointer<kyCrossboard> board;
    if (kind == 1)
        board = new kyCrossVolume;
    else if (kind == 2)
        board = new kyFaceboard;
    else
        board = new kyCrossboard;
    try {
        board->read(adapter.get());
    } catch (const kyBaseError&) {
        return;
    }
    const unsigned int n = board->getNumberOfObjects();
    kyFuzzSupport::check(board->getObjectDataArray().getSize() == n);
    kyFuzzSupport::check(board->getColorArray().getSize() == (board->getUseColors() ? n : 0u));
    kyRefPointer<kySerializeAdapterQueue> out(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    out->setAdapterVersion(version);
    const unsigned int expected = board->getDataSize(out.get());
    board->write(out.get());
    kyFuzzSupport::check(out->length() == expected);
    board->updateNode();
    board->buildExpandedGeometry();
    kyFuzzSupport::check(board->getExpandedCoordinates().getSize() == (kind == 2 ? 4 : 12) * n);
    if (kind == 1) {
        const unsigned int table = static_cast<kyCrossVolume*>(board.get())->getTextureParamArray().getSize();
        kyFuzzSupport::check(table == 0 || table == kyCrossVolume::kTextureFloats);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] {
        kyRegisterGraphFactoryObjects();
        kyObject::setMaxStreamIdentifier(1u << 16);
    });
    if (size > (1u << 20))
        return 0;
    boardRecordFuzzRun(data, static_cast<unsigned int>(size));
    return 0;
}
