#include "kySerializeAdapterMemory.h"
#include "kyURL.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SplitCase : kyTestSupport::NamedRow
{
    const char* url;
    const char* base;
    const char* path;
    const char* file;
    const char* attributes;
    bool result;
    bool syntax;
};

const SplitCase kSplitCases[] = {
    {"FileScheme", "file:data/models/tree.kyd", "file:", "data/models/", "tree.kyd", "", true, true},
    {"Relative", "models/tree.kyd", "", "models/", "tree.kyd", "", false, true},
    {"Absolute", "/models/tree.kyd", "", "/models/", "tree.kyd", "", true, true},
    {"DriveBackslashes", "C:\\models\\tree.kyd", "c:", "/models/", "tree.kyd", "", true, true},
    {"ShareWithOptions", "file://share/dir/x.kyd?a=1&b=2", "file:", "//share/dir/", "x.kyd", "a=1&b=2", true, true},
    {"UdpPort", "udp::45455?nic=127.0.0.1", "udp:", "", ":45455", "nic=127.0.0.1", true, true},
    {"ZipItem", "zip:{file:a.zip},dir/item.txt?x=1", "zip:", "{file:a.zip},", "dir/item.txt", "x=1", true, true},
    {"PurlInner", "purl:server,file:dir/x.kyd?retry=5", "purl:", "server,file:dir/", "x.kyd", "retry=5", true, true},
    {"CacheInside", "file:dir/cache:0,10,x.kyd", "cache:", "0,10,file:dir/", "x.kyd", "", true, true},
    {"CacheAroundZip", "zip:{cache:0,10,file:a.zip},item", "cache:", "", "0,10,zip:{file:a.zip},item", "", true, true},
    {"SchemeLowerCased", "FILE:A/B.kyd", "file:", "A/", "B.kyd", "", true, true},
    {"LastQuestionMark", "x?a=1?b=2", "", "", "x?a=1", "b=2", false, true},
    {"ZipWithoutItem", "zip:{file:a.zip},", "zip:", "", "", "", true, false},
    {"ZipWithoutBraces", "zip:a.zip,item", "zip:", "", "", "", true, false},
    {"PurlWithoutComma", "purl:server", "purl:", "", "", "", true, false},
    {"UnknownGuidIsText", "{00000000-0000-0000-0000-00000000abcd}", "", "", "{00000000-0000-0000-0000-00000000abcd}", "",
     false, true},
    {"Empty", "", "", "", "", "", false, true},
};

class kyURLSplit : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(kyURLSplit, Parts)
{
    const SplitCase& c = GetParam();
    kyString base("x"), path("x"), file("x"), attributes("x");
    unsigned char syntax = 7;
    const bool result = kySerializeAdapter::getURLBaseEncoding(kyString(c.url), &base, &path, &file, &attributes,
                                                               &syntax);
    EXPECT_STREQ(base.getString(), c.base);
    EXPECT_STREQ(path.getString(), c.path);
    EXPECT_STREQ(file.getString(), c.file);
    EXPECT_STREQ(attributes.getString(), c.attributes);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(syntax != 0, c.syntax);
}

INSTANTIATE_TEST_SUITE_P(kyURL, kyURLSplit, ::testing::ValuesIn(kSplitCases), kyTestSupport::RowName());

TEST(kyURL, SplitOutputsMayBeNullOrAliasTheInput)
{
    kyString url("file:dir/x.kyd?a=1");
    EXPECT_TRUE(kySerializeAdapter::getURLBaseEncoding(url, nullptr, nullptr, &url, nullptr, nullptr));
    EXPECT_STREQ(url.getString(), "x.kyd");
}

struct AttributeCase : kyTestSupport::NamedRow
{
    const char* key;
    const char* attributes;
    const char* defaultValue;
    const char* expected;
};

const AttributeCase kAttributeCases[] = {
    {"Plain", "b", "a=1&b=2", "", "2"},
    {"Missing", "c", "a=1&b=2", "x", "x"},
    {"BareKeyIsTrue", "auto", "auto&retry=3", "", "true"},
    {"EscapedAmpersand", "b", "a=1&amp;b=2", "", "2"},
    {"EscapedAmpersandCutsFirst", "b", "a=1&b=2&amp;c=3", "d", "d"},
    {"FirstMatchWins", "a", "a=1&a=2", "", "1"},
    {"ValueKeepsEquals", "a", "a=x=y", "", "x=y"},
    {"EmptyValue", "k", "k=", "d", ""},
    {"CaseSensitive", "A", "a=1", "d", "d"},
};

class kyURLAttribute : public ::testing::TestWithParam<AttributeCase>
{
};

TEST_P(kyURLAttribute, Value)
{
    const AttributeCase& c = GetParam();
    EXPECT_STREQ(kySerializeAdapter::getURLAttributeValue(kyString(c.key), kyString(c.attributes),
                                                          kyString(c.defaultValue))
                     .getString(),
                 c.expected);
}

INSTANTIATE_TEST_SUITE_P(kyURL, kyURLAttribute, ::testing::ValuesIn(kAttributeCases), kyTestSupport::RowName());

TEST(kyURL, HasAttributeValueNeedsANonEmptyValue)
{
    EXPECT_FALSE(kySerializeAdapter::hasURLAttributeValue(kyString("k"), kyString("k=")));
    EXPECT_TRUE(kySerializeAdapter::hasURLAttributeValue(kyString("k"), kyString("k")));
    EXPECT_FALSE(kySerializeAdapter::hasURLAttributeValue(kyString("k"), kyString()));
}

TEST(kyURL, ParseCacheURL)
{
    int offset = 0, length = 0;
    kyString inner;
    ASSERT_TRUE(kyParseCacheURL(kyString("cache:16,-1,data/big.kyd"), &offset, &length, &inner));
    EXPECT_EQ(offset, 16);
    EXPECT_EQ(length, -1);
    EXPECT_STREQ(inner.getString(), "data/big.kyd");
    ASSERT_TRUE(kyParseCacheURL(kyString("16,-1,a,b"), &offset, &length, &inner));
    EXPECT_STREQ(inner.getString(), "a,b");
    EXPECT_FALSE(kyParseCacheURL(kyString("cache:0,10"), nullptr, nullptr, nullptr));
    EXPECT_FALSE(kyParseCacheURL(kyString(",10,x"), nullptr, nullptr, nullptr));
    EXPECT_FALSE(kyParseCacheURL(kyString("0,,x"), nullptr, nullptr, nullptr));
}

TEST(kyURL, GetURLJoinsTheParts)
{
    kySerializeAdapterMemory adapter(nullptr, 0);
    adapter.setURLBase(kyString("file:"));
    adapter.setDefaultPath(kyString("//share/dir/"));
    adapter.setName(kyString("x.kyd"));
    EXPECT_STREQ(adapter.getURL().getString(), "file://share/dir/x.kyd");
    adapter.setAttributes(kyString("a=1&b=2"));
    EXPECT_STREQ(adapter.getURL().getString(), "file://share/dir/x.kyd?a=1&b=2");
}

} // namespace
