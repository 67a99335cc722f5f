/*
 * Checks an optional object name: setting, copying, moving in and clearing it, and its stored form
 * on a byte stream. The serialized form is the characters plus a terminating zero, so an empty
 * name and no name look the same. Writes and reads share one FIFO queue, which returns the names
 * in the order they went in.
 */
#include "kyNameInterface.h"
#include "kySerializeAdapterQueue.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(kyNameInterface, AnEmptyNameHoldsNothing)
{
    kyNameInterface unnamed;
    EXPECT_FALSE(unnamed.hasName());
    EXPECT_EQ(unnamed.getName(), kyString());
    EXPECT_EQ(unnamed.getDataSize(nullptr), 1u);

    kyNameInterface named("timer");
    EXPECT_TRUE(named.hasName());
    // Five characters and the terminating zero; no name still costs the one zero byte.
    EXPECT_EQ(named.getDataSize(nullptr), 6u);
    named.setName("");
    EXPECT_FALSE(named.hasName());
    EXPECT_EQ(named.getName(), kyString());
    EXPECT_EQ(named.getDataSize(nullptr), 1u);

    named.setName("a");
    kyNameInterface copy(named);
    named.setName("b");
    EXPECT_EQ(copy.getName(), kyString("a"));
}

TEST(kyNameInterface, AMovedNameIsTakenAsItIs)
{
    kyNameInterface named;
    kyString first("tile_3_4_2");
    named.setName(std::move(first));
    EXPECT_EQ(named.getName(), kyString("tile_3_4_2"));
    kyString second("other");
    named.setName(std::move(second));
    EXPECT_EQ(named.getName(), kyString("other"));
    // An empty moved name removes the name.
    named.setName(kyString());
    EXPECT_FALSE(named.hasName());
    EXPECT_EQ(named.getDataSize(nullptr), 1u);
}

TEST(kyNameInterface, WritesAndReadsAZeroTerminatedName)
{
    kySerializeAdapterQueue stream(KY_QUEUE_FIFO);
    kyNameInterface("node").write(&stream);
    kyNameInterface().write(&stream);
    // "node" takes 5 bytes and the missing name 1.
    EXPECT_EQ(stream.length(), 6u);

    kyNameInterface target("old");
    target.read(&stream);
    EXPECT_EQ(target.getName(), kyString("node"));
    // Only the second terminator is left, so this read clears the name set by the first.
    target.read(&stream);
    EXPECT_FALSE(target.hasName());

    // A name cut off by the end of the data is taken as far as it goes.
    const unsigned char partial[] = {'a', 'b'};
    stream.write(partial, 2);
    target.read(&stream);
    EXPECT_EQ(target.getName(), kyString("ab"));
}

TEST(kyNameInterface, ReadingAnEmptyStreamClearsTheName)
{
    kySerializeAdapterQueue stream(KY_QUEUE_FIFO);
    kyNameInterface named("kept?");
    named.read(&stream);
    EXPECT_FALSE(named.hasName());
    EXPECT_EQ(named.getDataSize(nullptr), 1u);
}

} // namespace
