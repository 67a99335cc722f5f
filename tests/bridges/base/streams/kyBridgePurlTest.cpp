/*
 * Sends command frames through an in-memory queue and reads them back, so sender and receiver are
 * tested without a connection. A frame is a header with a command number and a length, then a
 * command's record, then optional extra bytes, and it has to be received in that order. The record
 * is an ID, a zero-terminated topic, a time for availability notices, and a value. Its bytes are
 * also compared with those of a separate Python encoder. Other tests cover short records, failed
 * receives and handles of the wrong kind.
 */
#include "kyBridgePurl.h"

#include "kyBridgeDynamicType.h"
#include "kyBridgePurlCommand.h"
#include "kyBridgeReference.h"
#include "kyBridgeSerializeAdapter.h"
#include "kyBridgeTestSupport.h"
#include "kyMessageCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::runCommand;
using kyBridgeTestSupport::TempFile;
using kyBridgeTestSupport::utf8;

// No byte value occurs twice within either ID, so swapped fields or a wrong byte order cannot go
// unnoticed in a comparison.
const kyBridgeGUID kPurlID = {0x01020304u, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
const kyBridgeGUID kPurlOtherID = {0xA0B0C0D0u, 0xE0F0, 0x1122, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}};

std::vector<unsigned char> purlDrain(kyBridgeHandle adapter)
{
    // The buffer takes the length reported beforehand and is then cut to what the read delivered,
    // so a short read gives a shorter vector and not trailing zeros.
    std::vector<unsigned char> bytes(SerializeAdapter_length(adapter));
    const unsigned int n = static_cast<unsigned int>(bytes.size());
    bytes.resize(SerializeAdapter_read_buffer(adapter, bytes.data(), 0, n, n));
    return bytes;
}

std::string purlHex(const std::vector<unsigned char>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // The high half comes first and the letters are lower case, as in Python's bytes.hex():
        // 0x5A becomes "5a". The encoder test compares the two texts directly.
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

/// The bytes of a command's record.
std::vector<unsigned char> purlRecordBytes(kyBridgeHandle command)
{
    Held queue(SerializeAdapterQueue_create(1, 64));
    PurlCommandClass_write(command, queue);
    return purlDrain(queue);
}

/// The bytes of a value's stream form.
std::vector<unsigned char> purlValueBytes(kyBridgeHandle value)
{
    Held queue(SerializeAdapterQueue_create(1, 64));
    DynamicType_write(value, queue);
    return purlDrain(queue);
}

bool purlSameID(const kyBridgeGUID& a, const kyBridgeGUID& b)
{
    // Compares the raw memory of both structs, so any padding inside them would take part in the
    // result.
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

TEST(kyBridgePurl, AFrameWithACommandAndExtraBytesArrivesWhole)
{
    Held queue(SerializeAdapterQueue_create(1, 256));
    Held result(DynamicType_create_str(u"forty-two"));
    Held sent(PurlDataCommand_create(kPurlID, u"weather/oslo", result));
    const unsigned char extra[5] = {'h', 'e', 'l', 'l', 'o'};
    // The 5 announces extra bytes that are not part of the record. They have to follow by a call
    // of their own, as on the next line.
    Purl_sendCommand(queue, 1, 5, sent);
    Purl_sendPayload(queue, extra, 5);

    unsigned int command = 99, length = 0;
    ASSERT_EQ(Purl_receiveCommand(queue, &command, &length, 10), 1);
    EXPECT_EQ(command, 1u);
    // The announced length covers the record and the extra bytes. The record is 16 bytes of ID, 12
    // of topic, 1 zero byte and the value, so the total is 29 plus the value's size plus 5.
    EXPECT_EQ(length, PurlCommandClass_getDataSize(sent, nullptr) + 5u);

    // The receiver starts with another ID, another topic and no text, so the checks below can pass
    // only on data taken from the queue.
    Held received(PurlDataCommand_create(kPurlOtherID, u"", nullptr));
    ASSERT_EQ(Purl_receivePayload(queue, received, 10), 1);
    kyBridgeGUID id{};
    PurlDataCommand_getID(received, &id);
    EXPECT_TRUE(purlSameID(id, kPurlID));
    EXPECT_EQ(utf8(PurlDataCommand_getTopic(received)), "weather/oslo");
    Held value(PurlDataCommand_getResult(received));
    EXPECT_EQ(utf8(DynamicType_getString(value)), "forty-two");

    unsigned char bytes[5] = {};
    ASSERT_EQ(Purl_receivePayload2(queue, bytes, 5, 10), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 5), "hello");
    // Header, record and extra bytes together used up exactly what was sent.
    EXPECT_EQ(SerializeAdapter_length(queue), 0u);
}

TEST(kyBridgePurl, AvailabilityNoticesAndRequestsReadBackEqual)
{
    Held queue(SerializeAdapterQueue_create(1, 256));
    Held notice(PurlAvailCommand_create(kPurlID, u"t", 3.25));
    EXPECT_EQ(PurlAvailCommand_getTime(notice), 3.25);
    Held parameters(PurlAvailCommand_getParameters(notice));
    // A notice created without parameters answers with a value of type void, not with a null
    // handle.
    EXPECT_EQ(utf8(DynamicType_getDynamicType(parameters)), "void");
    Held number(DynamicType_create_num(7.5));
    PurlAvailCommand_setParameters(notice, number);
    Purl_sendCommand(queue, 7, 0, notice);

    Held request(PurlRequestCommand_create(kPurlOtherID, u"ask", nullptr));
    Held requestParameters(PurlRequestCommand_getParameters(request));
    EXPECT_EQ(utf8(DynamicType_getDynamicType(requestParameters)), "void");
    // Both frames are queued before either is read. Reading the first must stop exactly at its
    // end, or the header of the second would not be found.
    Purl_sendCommand(queue, 8, 0, request);

    unsigned int command = 0, length = 0;
    ASSERT_EQ(Purl_receiveCommand(queue, &command, &length, 10), 1);
    EXPECT_EQ(command, 7u);
    Held noticeIn(PurlAvailCommand_create(kPurlOtherID, u"old", 0));
    ASSERT_EQ(Purl_receivePayload(queue, noticeIn, 10), 1);
    EXPECT_EQ(PurlAvailCommand_getTime(noticeIn), 3.25);
    EXPECT_EQ(utf8(PurlAvailCommand_getTopic(noticeIn)), "t");
    Held numberIn(PurlAvailCommand_getParameters(noticeIn));
    EXPECT_EQ(DynamicType_getNumber(numberIn), 7.5);

    // The length is optional: a null pointer leaves it out and the receive still succeeds.
    ASSERT_EQ(Purl_receiveCommand(queue, &command, nullptr, 10), 1);
    EXPECT_EQ(command, 8u);
    // Created with the number 7.5, so the void value found below proves that reading replaces an
    // old value.
    Held requestIn(PurlRequestCommand_create(kPurlID, u"x", number));
    ASSERT_EQ(Purl_receivePayload(queue, requestIn, 10), 1);
    kyBridgeGUID id{};
    PurlRequestCommand_getID(requestIn, &id);
    EXPECT_TRUE(purlSameID(id, kPurlOtherID));
    Held parametersIn(PurlRequestCommand_getParameters(requestIn));
    EXPECT_EQ(utf8(DynamicType_getDynamicType(parametersIn)), "void");
}

TEST(kyBridgePurl, RecordBytesMatchAnIndependentEncoder)
{
    Held text(DynamicType_create_str(u"value"));
    Held number(DynamicType_create_num(-2.5));
    // The "ä" takes two bytes in UTF-8, which shows that the topic is encoded and not cut to one
    // byte per character.
    Held request(PurlRequestCommand_create(kPurlID, u"topic/ä", text));
    Held data(PurlDataCommand_create(kPurlOtherID, u"", number));
    Held notice(PurlAvailCommand_create(kPurlID, u"avail", -1234.5625));
    PurlAvailCommand_setParameters(notice, text);

    // Python's struct, from the byte table: the GUID's three numbers
    // big-endian and its last eight bytes, the topic and a zero byte, the
    // time as a big-endian double, then the value's own bytes.
    TempFile script("encode.py");
    script.write("import struct, sys\n"
                 "def guid(d1, d2, d3, d4): return struct.pack('>IHH', d1, d2, d3) + bytes(d4)\n"
                 "a = guid(0x01020304, 0x0506, 0x0708, range(9, 17))\n"
                 "b = guid(0xA0B0C0D0, 0xE0F0, 0x1122, [0x33,0x44,0x55,0x66,0x77,0x88,0x99,0xAA])\n"
                 "text, number = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2])\n"
                 "print((a + 'topic/ä'.encode() + b'\\0' + text).hex())\n"
                 "print((b + b'\\0' + number).hex())\n"
                 "print((a + b'avail\\0' + struct.pack('>d', -1234.5625) + text).hex())\n");
    int status = 0;
    // The values travel as hex arguments made by the library itself. Python therefore checks the
    // order and encoding of the fields around a value, not the value's own format.
    const std::string out = runCommand("python3 '" + script.path().string() + "' " +
                                           purlHex(purlValueBytes(text)) + " " + purlHex(purlValueBytes(number)),
                                       status);
    ASSERT_EQ(status, 0) << out;
    // Python's print ends its output with a line break, so all three records are followed by one
    // here.
    EXPECT_EQ(out, purlHex(purlRecordBytes(request)) + "\n" + purlHex(purlRecordBytes(data)) + "\n" +
                       purlHex(purlRecordBytes(notice)) + "\n");
    // The size must match the bytes really written, since the length announced in a frame is based
    // on it.
    for (kyBridgeHandle command : {request.get(), data.get(), notice.get()})
        EXPECT_EQ(PurlCommandClass_getDataSize(command, nullptr), purlRecordBytes(command).size());
}

TEST(kyBridgePurl, SizeOfAOneByteTopicWithAVoidValue)
{
    Held data(PurlDataCommand_create(kPurlID, u"a", nullptr));
    Held voidValue(DynamicType_create_void());
    // 18 is 16 bytes of ID, 1 topic character and 1 zero byte. The notice below adds 8 bytes for
    // its time, which makes 26.
    EXPECT_EQ(PurlCommandClass_getDataSize(data, nullptr), 18u + DynamicType_getDataSize(voidValue, nullptr));
    Held notice(PurlAvailCommand_create(kPurlID, u"a", 0));
    EXPECT_EQ(PurlCommandClass_getDataSize(notice, nullptr), 26u + DynamicType_getDataSize(voidValue, nullptr));
}

TEST(kyBridgePurl, ShortFieldsKeepTheirValues)
{
    Held voidValue(DynamicType_create_void());
    const std::vector<unsigned char> voidBytes = purlValueBytes(voidValue);
    // The next step depends on this: a void value of 8 bytes or more would be taken for a time.
    ASSERT_LT(voidBytes.size(), 8u);

    // Fewer than 8 bytes after the topic: the time stays, the value is read.
    Held queue(SerializeAdapterQueue_create(1, 64));
    Held source(PurlDataCommand_create(kPurlOtherID, u"t", voidValue));
    // A data record has no time field, so a notice reading it finds the value directly after the
    // topic.
    PurlCommandClass_write(source, queue);
    Held notice(PurlAvailCommand_create(kPurlID, u"old", 6.5));
    Held number(DynamicType_create_num(1));
    // A number is set first, so that the void value expected after the read cannot be a leftover.
    PurlAvailCommand_setParameters(notice, number);
    PurlCommandClass_read(notice, queue);
    EXPECT_EQ(PurlAvailCommand_getTime(notice), 6.5);
    EXPECT_EQ(utf8(PurlAvailCommand_getTopic(notice)), "t");
    kyBridgeGUID id{};
    PurlAvailCommand_getID(notice, &id);
    EXPECT_TRUE(purlSameID(id, kPurlOtherID));
    Held parameters(PurlAvailCommand_getParameters(notice));
    EXPECT_EQ(utf8(DynamicType_getDynamicType(parameters)), "void");

    // Fewer than 16 bytes: the id and topic stay; the value's short read is
    // reported, not thrown at the host.
    const unsigned char shortBytes[] = {1, 2, 3};
    // Three bytes cannot fill the 16 of an ID, so the ID from the previous read has to survive.
    SerializeAdapter_write_buffer(queue, shortBytes, 0, 3, 3);
    kyMessageCapture capture(KY_MESSAGE_FATAL);
    PurlCommandClass_read(notice, queue);
    PurlAvailCommand_getID(notice, &id);
    EXPECT_TRUE(purlSameID(id, kPurlOtherID));
    EXPECT_FALSE(capture.linesWith("PurlCommandClass_read").empty());
}

TEST(kyBridgePurl, PushBackGivesTheSameRecordAgain)
{
    Held queue(SerializeAdapterQueue_create(1, 64));
    Held text(DynamicType_create_str(u"again"));
    Held notice(PurlAvailCommand_create(kPurlID, u"p", 9.0));
    PurlAvailCommand_setParameters(notice, text);
    PurlCommandClass_pushBack(notice, queue);
    // The queue was empty, so what was pushed back must drain in the same byte order as a record
    // written normally.
    EXPECT_EQ(purlDrain(queue), purlRecordBytes(notice));
}

// A command object that once held a larger value still receives a smaller
// record at once: the receiver waits for the record that arrives, not for
// its own former size.
TEST(kyBridgePurl, AReusedCommandReceivesASmallerRecordWithoutWaiting)
{
    Held queue(SerializeAdapterQueue_create(1, 256));
    Held large(DynamicType_create_str(u"a text much longer than the record that comes next"));
    Held receiver(PurlDataCommand_create(kPurlID, u"a long topic name", large));
    Held small(PurlDataCommand_create(kPurlOtherID, u"s", nullptr));
    Purl_sendCommand(queue, 1, 0, small);
    // The wait time is 0 here and on the next line, so a receiver that wanted as many bytes as its
    // old topic and text took up would fail at once.
    ASSERT_EQ(Purl_receiveCommand(queue, nullptr, nullptr, 0), 1);
    ASSERT_EQ(Purl_receivePayload(queue, receiver, 0), 1);
    EXPECT_EQ(utf8(PurlDataCommand_getTopic(receiver)), "s");
}

TEST(kyBridgePurl, ReceiveFailures)
{
    Held queue(SerializeAdapterQueue_create(1, 64));
    unsigned int command = 5, length = 5;
    EXPECT_EQ(Purl_receiveCommand(queue, &command, &length, 0), 0) << "nothing there";
    // A failed receive leaves the caller's variables alone: the 5 set above is still there.
    EXPECT_EQ(command, 5u);

    // A header of another version.
    const unsigned char header[20] = {0xCF, 0xDE, 0xF1, 0x76, 0x69, 0xFA, 0xB3, 0x9F, 0, 0, 0, 202,
                                      0,    0,    0,    1,    0,    0,    0,    0};
    SerializeAdapter_write_buffer(queue, header, 0, 20, 20);
    EXPECT_EQ(Purl_receiveCommand(queue, &command, &length, 0), 0);
    // 12 of the 20 header bytes are consumed, the 8 leading ones and the 4 of the version, so 8
    // remain.
    EXPECT_EQ(SerializeAdapter_length(queue), 8u) << "taken up to the version";
    // The 8 bytes left over have to go, because they would satisfy the 4-byte payload read below,
    // which is meant to find nothing.
    purlDrain(queue);

    unsigned char bytes[4];
    EXPECT_EQ(Purl_receivePayload2(queue, bytes, 4, 0), 0) << "the payload never came";
    EXPECT_EQ(Purl_receivePayload2(queue, nullptr, 4, 0), 0);
    Held data(PurlDataCommand_create(kPurlID, u"x", nullptr));
    EXPECT_EQ(Purl_receivePayload(queue, data, 0), 0);
}

TEST(kyBridgePurl, CommandsHaveNoCloneAndTheirTypeIsTheReferenceType)
{
    Held data(PurlDataCommand_create(kPurlID, u"x", nullptr));
    EXPECT_EQ(utf8(Reference_getReferenceTypeName(data)), "kyReference");
    kyMessageCapture capture(KY_MESSAGE_FATAL);
    // The failure reaches the caller as a null handle together with a fatal message, not as an
    // exception.
    EXPECT_EQ(Reference_clone(data), nullptr);
    EXPECT_FALSE(capture.linesWith("Unimplemented clone").empty()) << capture.text();
}

TEST(kyBridgePurl, SettersAndTheTimeNeedTheirKindOfHandle)
{
    Held data(PurlDataCommand_create(kPurlID, u"x", nullptr));
    PurlDataCommand_setID(data, kPurlOtherID);
    // The ID and topic belong to all three command kinds, so a setter or getter named after one
    // kind works on a command of another. The time and the value are stricter, as the end of this
    // test shows.
    PurlRequestCommand_setTopic(data, u"shared");
    Held text(DynamicType_create_str(u"r"));
    PurlDataCommand_setResult(data, text);
    kyBridgeGUID id{};
    PurlAvailCommand_getID(data, &id);
    EXPECT_TRUE(purlSameID(id, kPurlOtherID));
    EXPECT_EQ(utf8(PurlAvailCommand_getTopic(data)), "shared");
    Held result(PurlDataCommand_getResult(data));
    EXPECT_EQ(utf8(DynamicType_getString(result)), "r");

    kyMessageCapture capture;
    EXPECT_EQ(PurlAvailCommand_getTime(data), 0.0);
    PurlAvailCommand_setTime(data, 1.0);
    PurlDataCommand_setResult(data, data);
    EXPECT_EQ(PurlDataCommand_create(kPurlID, u"x", data), nullptr);
    // One report for each refused call: reading the time, setting the time, and using a command as
    // the value in the setter and in the create call.
    EXPECT_EQ(capture.linesWith("invalid").size(), 4u) << capture.text();
}

} // namespace
