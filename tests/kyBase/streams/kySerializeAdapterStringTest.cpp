/*
 * Checks an adapter that turns text into queued bytes and back. Converting it to a kyString takes
 * the bytes out, so the length drops and the next conversion starts with what is left or newly
 * written. Assigning text discards what was still pending, while pushed-back bytes stay out of the
 * conversion and can be read afterwards.
 */
#include "kySerializeAdapterString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(kySerializeAdapterString, ConvertsTextToBytesAndBack)
{
    const kyString abc("abc");
    kySerializeAdapterString adapter(&abc);
    EXPECT_EQ(kyString(adapter.getTypeName()), kyString("kySerializeAdapterString"));
    EXPECT_EQ(adapter.getMode(), KY_QUEUE_FIFO);
    EXPECT_EQ(adapter.length(), 3u);
    EXPECT_EQ(static_cast<kyString>(adapter), abc);
    EXPECT_EQ(adapter.length(), 0u);

    adapter = kyString("xy");
    EXPECT_EQ(static_cast<kyString>(adapter), kyString("xy"));

    // Assignment replaces what was pending; reads in between are honoured.
    adapter = kyString("hello");
    EXPECT_EQ(adapter.read(), 'h');
    adapter = kyString("world");
    EXPECT_EQ(static_cast<kyString>(adapter), kyString("world"));
}

TEST(kySerializeAdapterString, WithoutTextItIsEmptyAndCollectsWrites)
{
    kySerializeAdapterString adapter;
    EXPECT_EQ(adapter.length(), 0u);
    EXPECT_EQ(static_cast<kyString>(adapter), kyString());
    const unsigned char text[] = {'{', '}'};
    adapter.write(text, 2);
    adapter.pushBack('x'); // pushed-back bytes are not part of the text
    EXPECT_EQ(static_cast<kyString>(adapter), kyString("{}"));
    EXPECT_EQ(adapter.read(), 'x');
}

TEST(kySerializeAdapterString, TextBeyondTheStringLimitIsKeptForTheNextConversion)
{
    kySerializeAdapterString adapter;
    std::string big(70000, 'a');
    // The two marks sit on either side of the limit of 65535 characters: index 65534 is the last
    // one in the first conversion, index 65535 opens the remaining 70000 - 65535 = 4465.
    big[65534] = 'y';
    big[65535] = 'z';
    adapter.write(reinterpret_cast<const unsigned char*>(big.data()), static_cast<unsigned int>(big.size()));
    kyString first = adapter;
    ASSERT_EQ(first.length(), 65535u);
    EXPECT_EQ(first.getString()[65534], 'y');
    EXPECT_EQ(adapter.length(), 70000u - 65535u);
    kyString rest = adapter;
    EXPECT_EQ(rest.length(), 70000u - 65535u);
    EXPECT_EQ(rest.getString()[0], 'z');
    EXPECT_EQ(adapter.length(), 0u);
}

} // namespace
