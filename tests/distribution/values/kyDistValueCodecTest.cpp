// The stored forms against an independent decoder and encoder in Python's
// struct (kyDistValueCodec.py), written from the format tables: our bytes
// decode to the description our objects give and encode back to the same
// bytes, and bytes the codec writes from a description read back into it.
#include "kyDistBuiltInNames.h"
#include "kyDistEvent.h"
#include "kyDistEventAttributeIterator.h"
#include "kyDistObject.h"
#include "kyDistObjectAttributeIterator.h"
#include "kyDistTestSupport.h"
#include "kyDistTransaction.h"
#include "kyDistTransactionIterator.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"
#include "kyUniqueString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Hex lets any byte, such as 0xFC or a quote, travel inside the JSON text: "car" becomes 636172.
std::string codecHex(const std::string& text)
{
    return kyDistTestSupport::hex(kyDistTestSupport::Bytes(text.begin(), text.end()));
}

/// A name as the codec describes it.
std::string codecName(const kyString& name)
{
    // A name whose unique ID counts as shared is described by its number, any other by its text in
    // hex. Both forms have to agree with the codec's own choice, or the compared descriptions
    // differ.
    if (kyDistIsSharedUniqueID(name.getUniqueID()))
        return "{\"id\":" + std::to_string(name.getUniqueID()) + "}";
    return "{\"text\":\"" + codecHex(kyTestSupport::text(name)) + "\"}";
}

/// A value as the base library writes it.
std::string codecValue(const kyDynamicType& value)
{
    kyDynamicType copy = value;
    return kyDistTestSupport::hex(kyTestSupport::written(copy));
}

// The result is compared as text with the codec's answer, so the order of the keys and the absence
// of spaces matter. In this and the other descriptions the keys stand in alphabetical order.
std::string codecAttribute(const kyDistAttribute& attribute)
{
    return "{\"name\":" + codecName(attribute.getName()) + ",\"value\":\"" + codecValue(attribute.getValue()) + "\"}";
}

// An owner is an array of the name in hex, the process ID and the machine ID, in that order.
std::string codecOwner(const kyDistClientID& client)
{
    return "[\"" + codecHex(kyTestSupport::text(client.getName())) + "\"," +
           std::to_string(client.getInstance().getProcessID()) + "," +
           std::to_string(client.getInstance().getMachineID()) + "]";
}

// The owner comes first in the list, followed by the clients waiting for ownership in their queued
// order. Without an owner the list stays empty and the requests are not looked at.
std::string codecObjectAttribute(const kyDistObjectAttribute& attribute)
{
    std::string owners;
    if (attribute.hasOwner()) {
        owners = codecOwner(attribute.getOwner());
        for (kyList<kyDistClientID>::Node* node = attribute.getOwnershipRequests()->getFirstNode(); node;
             node = node->m_next)
            owners += "," + codecOwner(*node->m_item);
    }
    return "{\"name\":" + codecName(attribute.getName()) + ",\"owners\":[" + owners + "],\"value\":\"" +
           codecValue(attribute.getValue()) + "\"}";
}

// Attributes are listed in the iterator's order. The codec lists them in the order of the bytes,
// so the test also requires that storing and iterating agree on it.
std::string codecObject(const kyRefPointer<kyDistObject>& object)
{
    std::string attributes;
    kyDistObjectAttributeIterator it(object);
    while (it())
        attributes += (attributes.empty() ? "" : ",") + codecObjectAttribute(*it.currentObjectAttribute());
    return "{\"attributes\":[" + attributes + "],\"name\":\"" + codecHex(kyTestSupport::text(object->getName())) +
           "\"}";
}

std::string codecEvent(const kyRefPointer<kyDistEvent>& event)
{
    std::string attributes;
    kyDistEventAttributeIterator it(event);
    while (it())
        attributes += (attributes.empty() ? "" : ",") + codecAttribute(it.current());
    return "{\"attributes\":[" + attributes + "]}";
}

std::string codecTransaction(const kyDistTransaction& transaction)
{
    std::string attributes;
    kyDistTransactionIterator it(transaction);
    while (it())
        attributes += (attributes.empty() ? "" : ",") + codecAttribute(it.current());
    return "{\"attributes\":[" + attributes + "]}";
}

/// One record for the codec: its kind, our stored bytes and our description.
struct CodecRecord
{
    std::string kind;
    std::string hex;
    std::string description;
};

// Runs the script once for a whole batch of commands. The callers count on one answer line per
// command, in the same order.
std::vector<std::string> runCodec(const std::string& commands)
{
    return kyDistTestSupport::runLines(std::string("python3 ") + KY_DIST_VALUE_CODEC, commands);
}

TEST(kyDistValueCodec, OurBytesDecodeToOurDescriptionAndEncodeBack)
{
    // The name itself begins with the byte 0xFC. The description still gives the bare text, fc78,
    // so whatever the stored form adds for such a name has to be undone by the decoder.
    const kyDistAttribute escaped(kyString("\xFC" "x"), kyDynamicType(kyString("text")));
    const kyDistAttribute interned(kyString(kyDynTagGuid), kyDynamicType(1.0));
    const kyDistAttribute session(kyUniqueString(kyString("kyDistSession")), kyDynamicType());

    kyRefPointer<kyDistObject> object(new kyDistObject(kyString("truck")));
    object->setAttributeValue(kyString("speed"), kyDynamicType(12.5));
    object->setAttributeValue(kyString("\xFC"), kyDynamicType(kyString("odd")));
    object->setAttributeValue(kyUniqueString(kyString("kyDistEvent")), kyDynamicType(kyVec3_<float>(1, 2, 3)));
    kyDistObjectAttribute* speed = object->findAttribute(kyString("speed"));
    // All eight bytes of the two IDs differ, so swapped bytes or swapped IDs would show in the
    // comparison.
    speed->requestOwnership(kyDistClientID(kyString("A"), 0x01020304, 0x05060708));
    speed->requestOwnership(kyDistClientID(kyString("B"), 9, 10));
    // A client with an empty name must still appear, as an empty hex string.
    speed->requestOwnership(kyDistClientID(kyString(""), 11, 12));

    kyRefPointer<kyDistEvent> event(new kyDistEvent());
    for (int i = 0; i < 25; ++i)
        event->setAttributeValue(kyString::formatString("e%d", i), kyDynamicType(static_cast<double>(i)));
    // The empty event covers a description whose attribute list is [].
    kyRefPointer<kyDistEvent> emptyEvent(new kyDistEvent());

    kyRefPointer<kyDistTransaction> transaction(new kyDistTransaction(kyString("t"), kyDynamicType(kyString("v"))));
    transaction->setAttributeName(kyString("DebugClient"));

    // Each row pairs the bytes our code stores with the description built from the same object by
    // the helpers above; the first word selects the format in the codec.
    const std::vector<CodecRecord> records = {
        {"attribute", kyDistTestSupport::hex(kyDistTestSupport::stored(escaped)), codecAttribute(escaped)},
        {"attribute", kyDistTestSupport::hex(kyDistTestSupport::stored(interned)), codecAttribute(interned)},
        {"attribute", kyDistTestSupport::hex(kyDistTestSupport::stored(session)), codecAttribute(session)},
        {"objattr", kyDistTestSupport::hex(kyDistTestSupport::stored(*speed)), codecObjectAttribute(*speed)},
        {"object", kyDistTestSupport::hex(kyDistTestSupport::stored(*object)), codecObject(object)},
        {"event", kyDistTestSupport::hex(kyDistTestSupport::stored(*event)), codecEvent(event)},
        {"event", kyDistTestSupport::hex(kyDistTestSupport::stored(*emptyEvent)), codecEvent(emptyEvent)},
        {"transaction", kyDistTestSupport::hex(kyDistTestSupport::stored(*transaction)), codecTransaction(*transaction)},
    };
    std::string commands;
    // Each record gives two commands, decode with the bytes and encode with the description, so
    // record i is answered at 2 * i and 2 * i + 1.
    for (const CodecRecord& r : records)
        commands += "decode " + r.kind + " " + r.hex + "\nencode " + r.kind + " " + r.description + "\n";
    const std::vector<std::string> answers = runCodec(commands);
    // Stops here on a wrong number of answers, since the loop below indexes them by position.
    ASSERT_EQ(answers.size(), 2 * records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].kind + " " + records[i].hex);
        // The codec ends a decode answer with the bytes it did not use; the dash stands for none.
        EXPECT_EQ(answers[2 * i], records[i].description + " -") << "decoded, nothing left";
        EXPECT_EQ(answers[2 * i + 1], records[i].hex) << "encoded from our description";
    }
}

TEST(kyDistValueCodec, BytesTheCodecWritesReadBack)
{
    // The values are written by our own code and passed on as hex, so this test is about the
    // names, owners and counts that the codec puts around them.
    const std::string number = codecValue(kyDynamicType(7.0));
    const std::string text = codecValue(kyDynamicType(kyString("seven")));
    const std::string commands =
        // An object: a shared interned name, an escaped one and a plain one with owners.
        "encode object {\"name\":\"" + codecHex("car") + "\",\"attributes\":["
        "{\"name\":{\"id\":95},\"owners\":[],\"value\":\"" + number + "\"},"
        "{\"name\":{\"text\":\"fc6e\"},\"owners\":[[\"" + codecHex("own") + "\",1,2]],\"value\":\"" + text + "\"},"
        "{\"name\":{\"text\":\"" + codecHex("p") + "\"},\"owners\":[[\"" + codecHex("x") + "\",3,4],[\"" +
        codecHex("y") + "\",5,6],[\"" + codecHex("z") + "\",7,8]],\"value\":\"" + number + "\"}]}\n"
        // An event whose name repeats, and a transaction with an interned reserved text.
        "encode event {\"attributes\":[{\"name\":{\"text\":\"61\"},\"value\":\"" + number +
        "\"},{\"name\":{\"text\":\"61\"},\"value\":\"" + text + "\"}]}\n"
        "encode transaction {\"attributes\":[{\"name\":{\"id\":1},\"value\":\"" + text + "\"}]}\n";
    const std::vector<std::string> answers = runCodec(commands);
    // One answer for each encode line: object, event, transaction.
    ASSERT_EQ(answers.size(), 3u);

    // Starts with an empty name, so "car" below can only come from the restored bytes.
    kyRefPointer<kyDistObject> object(new kyDistObject(kyString()));
    kyDistTestSupport::Restored result = kyDistTestSupport::restoreFrom(*object, kyDistTestSupport::fromHex(answers[0]));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.left, 0u);
    EXPECT_EQ(kyTestSupport::text(object->getName()), "car");
    // The codec was given only the number 95 for this name; finding it by its text shows that the
    // ID is turned back into the interned name.
    EXPECT_EQ(object->getAttributeNumber(kyString("kyDistSession")), 7.0);
    EXPECT_EQ(object->findAttribute(kyString("kyDistSession"))->getName().getUniqueID(), KY_DIST_ID_SESSION);
    // The description's fc6e is the byte 0xFC followed by "n", and the restored name must be
    // exactly those two bytes.
    EXPECT_EQ(kyTestSupport::text(object->getAttributeString(kyString("\xFC" "n"))), "seven");
    EXPECT_EQ(object->getOwnerOf(kyString("\xFC" "n")), kyDistClientID(kyString("own"), 1, 2));
    // Of the three listed clients the first is the owner; the last, "z", must be found among the
    // waiting requests.
    EXPECT_EQ(object->getOwnerOf(kyString("p")), kyDistClientID(kyString("x"), 3, 4));
    EXPECT_TRUE(object->findAttribute(kyString("p"))->hasOwnershipRequest(kyDistClientID(kyString("z"), 7, 8)));
    // Two of the three attributes came with owners; the first had an empty list.
    EXPECT_EQ(object->getOwnedAttributeCount(), 2u);

    kyRefPointer<kyDistEvent> event(new kyDistEvent());
    result = kyDistTestSupport::restoreFrom(*event, kyDistTestSupport::fromHex(answers[1]));
    ASSERT_TRUE(result.ok) << result.error;
    // Both entries named 61 in hex, the letter "a", are kept, as restoring does not merge equal
    // names.
    EXPECT_EQ(event->getNumberOfAttributes(), 2u);

    kyRefPointer<kyDistTransaction> transaction(new kyDistTransaction());
    result = kyDistTestSupport::restoreFrom(*transaction, kyDistTestSupport::fromHex(answers[2]));
    ASSERT_TRUE(result.ok) << result.error;
    // ID 1 comes back as the name "str", again found by its text.
    EXPECT_TRUE(transaction->verifyAttribute(kyString("str"), kyDynamicType(kyString("seven"))));
}

} // namespace
