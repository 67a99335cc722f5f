/*
 * Checks the exported functions for containers, which keep values under names, from single
 * attributes to whole containers packed into one value. Packing turns a container into a "cont"
 * value that can itself be an attribute or an array element, and unpacking builds a new container
 * from its bytes. To feed damaged bytes to the unpacking, packedBytes takes the data of a sound
 * container, the test alters it, and contValue wraps the result as a "cont" value again. Messages
 * are captured to tell a silent null from one that comes with a warning.
 */
#include "kyBridgeDynamicTypeContainer.h"

#include "kyBridgeDynamicType.h"
#include "kyBridgeDynamicTypeArray.h"
#include "kyBridgeTestSupport.h"
#include "kyBridgeValueSupport.h"
#include "kyMessageCapture.h"
#include "kySerializeAdapterMemory.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kyBridgeTestSupport::containerOf;
using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::utf8;
using kyBridgeTestSupport::valueOf;

TEST(kyBridgeDynamicTypeContainer, AttributesAreCopiesUnderTheirNames)
{
    Held container(DynamicTypeContainer_create_cont());
    EXPECT_EQ(Reference_getRef(container), 1u);
    Held value(DynamicType_create_num(1.0));
    // The name holds a character outside ASCII, and the lookup of plain "name" below must not
    // match it.
    DynamicTypeContainer_setAttribute(container, u"n\u00E4me", value);
    EXPECT_EQ(DynamicTypeContainer_hasAttribute(container, u"n\u00E4me"), 1);
    EXPECT_EQ(DynamicTypeContainer_hasAttribute(container, u"name"), 0);
    Held got(DynamicTypeContainer_getAttribute(container, u"n\u00E4me"));
    ASSERT_NE(got.get(), nullptr);
    EXPECT_NE(got.get(), value.get());
    EXPECT_EQ(DynamicType_getNumber(got), 1.0);
    // Setting again assigns; the copy handed out earlier keeps its value.
    Held two(DynamicType_create_num(2.0));
    DynamicTypeContainer_setAttribute(container, u"n\u00E4me", two);
    EXPECT_EQ(DynamicType_getNumber(got), 1.0);
    Held again(DynamicTypeContainer_getAttribute(container, u"n\u00E4me"));
    EXPECT_EQ(DynamicType_getNumber(again), 2.0);
    // The second set replaced the value under the same name, so there is still one attribute and
    // one hash entry.
    EXPECT_EQ(containerOf(container).getNumberOfAttributes(), 1u);
    EXPECT_EQ(containerOf(container).getHashSize(), 1u);
    // A missing attribute is null, not a void value.
    EXPECT_EQ(DynamicTypeContainer_getAttribute(container, u"missing"), nullptr);
}

TEST(kyBridgeDynamicTypeContainer, PackAndUnpackKeepEveryAttribute)
{
    // A container goes into an array or another container as its packed value, so the innermost
    // one is filled and packed first. The result here is a container inside an array inside a
    // container, next to the same container as a direct attribute.
    Held inner(DynamicTypeContainer_create_cont());
    Held text(DynamicType_create_str(u"inner \U0001F600"));
    DynamicTypeContainer_setAttribute(inner, u"t", text);
    Held packedInner(DynamicTypeContainer_pack_cont(inner));
    Held array(DynamicTypeArray_create_array());
    DynamicTypeArray_add(array, packedInner);
    Held packedArray(DynamicTypeArray_pack_array(array));

    Held outer(DynamicTypeContainer_create_cont());
    Held number(DynamicType_create_num(4.5));
    DynamicTypeContainer_setAttribute(outer, u"number", number);
    DynamicTypeContainer_setAttribute(outer, u"inner", packedInner);
    DynamicTypeContainer_setAttribute(outer, u"list", packedArray);
    Held packed(DynamicTypeContainer_pack_cont(outer));
    EXPECT_EQ(utf8(DynamicType_getDynamicType(packed)), "cont");

    Held unpacked(DynamicTypeContainer_unpack_cont(packed));
    ASSERT_NE(unpacked.get(), nullptr);
    EXPECT_NE(unpacked.get(), outer.get());
    EXPECT_EQ(containerOf(unpacked).getNumberOfAttributes(), 3u);
    Held gotNumber(DynamicTypeContainer_getAttribute(unpacked, u"number"));
    EXPECT_EQ(DynamicType_getNumber(gotNumber), 4.5);
    Held gotInner(DynamicTypeContainer_getAttribute(unpacked, u"inner"));
    // Unpacking the outer container gives the nested ones back still packed, so each level needs
    // an unpack call of its own. The text has passed through two packings by then, and its
    // four-byte character must survive both.
    Held innerBack(DynamicTypeContainer_unpack_cont(gotInner));
    Held gotText(DynamicTypeContainer_getAttribute(innerBack, u"t"));
    EXPECT_EQ(std::u16string(DynamicType_getString(gotText)), u"inner \U0001F600");
    Held gotList(DynamicTypeContainer_getAttribute(unpacked, u"list"));
    Held listBack(DynamicTypeArray_unpack_array(gotList));
    EXPECT_EQ(DynamicTypeArray_getSize(listBack), 1u);

    // An empty container still packs to a "cont" value, and it comes back as a container with no
    // attributes, not as null.
    Held empty(DynamicTypeContainer_create_cont());
    Held packedEmpty(DynamicTypeContainer_pack_cont(empty));
    Held emptyBack(DynamicTypeContainer_unpack_cont(packedEmpty));
    ASSERT_NE(emptyBack.get(), nullptr);
    EXPECT_EQ(containerOf(emptyBack).getNumberOfAttributes(), 0u);
}

TEST(kyBridgeDynamicTypeContainer, UnpackOfAnotherTypeIsNull)
{
    kyMessageCapture capture;
    // The text spells the type name, but the type of the value decides and not its content, so the
    // unpacking gives null.
    Held text(DynamicType_create_str(u"cont"));
    EXPECT_EQ(DynamicTypeContainer_unpack_cont(text), nullptr);
    EXPECT_EQ(DynamicTypeContainer_unpack_cont(nullptr), nullptr);
    EXPECT_EQ(capture.size(), 0u);
}

/// A "cont" value with the given data bytes, read through the exports from
/// its binary form: the interned tag, the length, the bytes.
kyBridgeHandle contValue(const std::vector<unsigned char>& data)
{
    std::vector<unsigned char> form = {0xFC, 11, 0};
    // The length goes out seven bits at a time, lowest first, with the top bit set on each byte
    // that has another after it. A size of 300 gives 0xAC 0x02. The loop tests at its end so that
    // a size of 0 still writes one zero byte.
    unsigned long long n = data.size();
    do {
        unsigned char byte = n & 0x7F;
        n >>= 7;
        form.push_back(static_cast<unsigned char>(byte | (n ? 0x80 : 0)));
    } while (n);
    form.insert(form.end(), data.begin(), data.end());
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(form.data(), static_cast<unsigned int>(form.size())));
    // The handle starts as a void value, and the read gives it the type and the bytes. The callers
    // wrap the returned handle in a Held, which releases it.
    kyBridgeHandle value = DynamicType_create_void();
    DynamicType_read(value, adapter.get());
    return value;
}

/// The data bytes of a packed container of two attributes.
std::vector<unsigned char> packedBytes()
{
    Held container(DynamicTypeContainer_create_cont());
    Held number(DynamicType_create_num(1.0));
    Held text(DynamicType_create_str(u"a text of more than twelve bytes"));
    DynamicTypeContainer_setAttribute(container, u"n", number);
    DynamicTypeContainer_setAttribute(container, u"t", text);
    Held packed(DynamicTypeContainer_pack_cont(container));
    const kyDynamicType& value = valueOf(packed);
    // The bytes belong to the packed value, which goes away with its Held when the function
    // returns, so they are copied out here.
    return std::vector<unsigned char>(value.getDynamicDataBytes(),
                                      value.getDynamicDataBytes() + value.getDynamicDataSize());
}

// Packed values arrive from elsewhere: bytes that do not read back as a
// container give null and a warning, and nothing beyond them is read.
TEST(kyBridgeDynamicTypeContainer, BytesThatAreNoContainerGiveNull)
{
    // The unaltered bytes go through contValue first and must unpack to two attributes. This shows
    // that the failures further down come from the damage and not from the hand-built form.
    const std::vector<unsigned char> good = packedBytes();
    {
        Held value(contValue(good));
        ASSERT_EQ(utf8(DynamicType_getDynamicType(value)), "cont");
        Held unpacked(DynamicTypeContainer_unpack_cont(value));
        ASSERT_NE(unpacked.get(), nullptr);
        EXPECT_EQ(containerOf(unpacked).getNumberOfAttributes(), 2u);
    }
    std::vector<std::vector<unsigned char>> broken;
    // Cuts the data after each length from one byte to one short of the whole, so that it ends
    // inside every part of the form once.
    for (std::size_t n = 1; n < good.size(); ++n)
        broken.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<unsigned char> magic = good;
    // The XOR flips every bit of the first byte, so it differs from the right one whatever that
    // is.
    magic[0] ^= 0xFF;
    broken.push_back(magic);
    std::vector<unsigned char> count = good;
    // Four 0xFF bytes make the largest 32-bit number in either byte order, far more than the two
    // attributes that are there.
    count[4] = count[5] = count[6] = count[7] = 0xFF;
    broken.push_back(count);
    std::vector<unsigned char> trailing = good;
    // One byte too many is refused as well: the data has to be used up exactly.
    trailing.push_back(0);
    broken.push_back(trailing);
    for (const std::vector<unsigned char>& bytes : broken) {
        // A new capture for each case means that the single warning expected below belongs to
        // these bytes alone. It names the size of the data, without the tag and length that
        // contValue puts in front.
        kyMessageCapture capture;
        Held value(contValue(bytes));
        EXPECT_EQ(DynamicTypeContainer_unpack_cont(value), nullptr) << bytes.size() << " bytes";
        EXPECT_EQ(capture.linesWith("DynamicTypeContainer_unpack_cont: the value's " + std::to_string(bytes.size()) +
                                    " bytes are no container")
                      .size(),
                  1u)
            << capture.text();
    }
}

TEST(kyBridgeDynamicTypeContainer, CloneCopiesTheContainer)
{
    Held container(DynamicTypeContainer_create_cont());
    Held value(DynamicType_create_num(1.0));
    DynamicTypeContainer_setAttribute(container, u"a", value);
    // An attribute set on the clone must not show up in the original, while the one set before
    // cloning is in the copy.
    Held copy(Reference_clone(container));
    DynamicTypeContainer_setAttribute(copy, u"b", value);
    EXPECT_EQ(DynamicTypeContainer_hasAttribute(copy, u"a"), 1);
    EXPECT_EQ(DynamicTypeContainer_hasAttribute(container, u"b"), 0);
}

} // namespace
