/*
 * Exercises a tokenizer that hands out one token at a time from 8-bit or 16-bit text, and the
 * helpers that gather tokens into an array and test its entries. Passing 1 to a read call advances
 * to the next token, while 0 repeats the current one, so the order of calls inside each test
 * matters. Scanned text, unread text and pushed back text are checked as views of the same reading
 * position.
 */
#include "kyStringTokenizer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(kyStringTokenizer, EmptyText)
{
    kyStringTokenizer tokenizer(kyString(""));
    EXPECT_EQ(tokenizer.getDataType(1), KY_LEX_NONE);
    EXPECT_EQ(tokenizer.getRemainingTokens(), 0u);
    EXPECT_FALSE(tokenizer.hasData(1));
    EXPECT_EQ(getLexTokenDataArray("", 1).getSize(), 0u);

    // The casts select the 8-bit or 16-bit constructor, since a bare nullptr would fit either
    // pointer type. A null text acts as empty even when a length of 3 is given.
    kyStringTokenizer null(static_cast<const char*>(nullptr), -1);
    EXPECT_EQ(null.getDataType(1), KY_LEX_NONE);
    kyStringTokenizer wideNull(static_cast<const char16_t*>(nullptr), 3);
    EXPECT_TRUE(wideNull.isWide());
    EXPECT_EQ(wideNull.getDataType(1), KY_LEX_NONE);
}

TEST(kyStringTokenizer, ReadsTokenAfterToken)
{
    kyStringTokenizer tokenizer(kyString("a 12"));
    EXPECT_EQ(tokenizer.getDataType(1), KY_LEX_IDENTIFIER);
    EXPECT_EQ(tokenizer.getText(), kyString("a"));
    EXPECT_EQ(tokenizer.getDataType(0), KY_LEX_IDENTIFIER); // no read without the flag
    EXPECT_EQ(tokenizer.getDataType(1), KY_LEX_WHITE_SPACE);
    const kyLexTokenData number = tokenizer.getTokenData(1);
    EXPECT_EQ(number.getType(), KY_LEX_INTEGER);
    // Integer values are compared as doubles here.
    EXPECT_TRUE(number.hasValue(12.0));
    EXPECT_EQ(tokenizer.getDataType(1), KY_LEX_NONE);
}

TEST(kyStringTokenizer, TextIsCopied)
{
    char text[] = "abc def";
    // The length of 3 ends the text after "abc", so the rest of the array is never tokenized. The
    // write that follows must not reach the tokenizer.
    kyStringTokenizer tokenizer(text, 3);
    text[0] = 'x';
    EXPECT_EQ(tokenizer.getTokenData(1).getText(), kyString("abc"));
    EXPECT_EQ(tokenizer.getDataType(1), KY_LEX_NONE);

    // A length of -1 means the text runs up to its terminating zero.
    kyStringTokenizer terminated("q r", -1);
    EXPECT_EQ(tokenizer.getDataType(0), KY_LEX_NONE);
    EXPECT_EQ(terminated.getTokenData(1).getText(), kyString("q"));
}

TEST(kyStringTokenizer, OptionsAreSwitchedOnTheTokenizer)
{
    kyStringTokenizer tokenizer(kyString("\"a b\" // c"));
    // With strings switched on, the quoted part is one token. Its value drops the quotes, while
    // the scanned buffer below keeps them.
    tokenizer.useStrings(1);
    EXPECT_TRUE(tokenizer.getTokenData(1).hasValue(kyString("a b")));
    EXPECT_EQ(tokenizer.getScannedBuffer(), kyString("\"a b\""));
    EXPECT_EQ(tokenizer.getDataType(1), KY_LEX_WHITE_SPACE);
    // The comment's value starts right after the two slashes, so its leading space is kept.
    EXPECT_TRUE(tokenizer.getTokenData(1).hasValue(kyString(" c")));
}

TEST(kyStringTokenizer, WideText)
{
    kyStringTokenizer tokenizer(u"x=1", -1);
    // Counts bytes rather than characters: three 16-bit units make 6.
    EXPECT_EQ(tokenizer.getRemainingTokens(), 6u);
    EXPECT_TRUE(tokenizer.getTokenData(1).hasValue(kyString("x")));
    const kyLexTokenData equals = tokenizer.getTokenData(1);
    EXPECT_EQ(equals.getType(), KY_LEX_TOKEN);
    // A single-character token carries its character code, 61 for the equals sign.
    EXPECT_TRUE(equals.hasValue(61.0));
    EXPECT_TRUE(tokenizer.getTokenData(1).hasValue(1.0));
    EXPECT_EQ(tokenizer.getDataType(1), KY_LEX_NONE);

    // The length counts 16-bit units, so 2 covers the euro sign and the letter but not " 5".
    // Results come back as UTF-8. The expected literal is split because the letter a would
    // otherwise be read as another hex digit of the escape.
    kyStringTokenizer euro(u"\u20ACa 5", 2);
    EXPECT_TRUE(euro.getTokenData(1).hasValue(kyString("\xE2\x82\xAC" "a")));
    EXPECT_EQ(euro.getScannedBuffer(), kyString("\xE2\x82\xAC" "a"));
    EXPECT_EQ(euro.getDataType(1), KY_LEX_NONE);
}

TEST(kyStringTokenizer, RemainingBufferConsumesTheRest)
{
    kyStringTokenizer tokenizer(kyString("ab cd"));
    tokenizer.getDataType(1);
    EXPECT_EQ(tokenizer.getRemainingBuffer(), kyString(" cd"));
    EXPECT_EQ(tokenizer.getDataType(1), KY_LEX_NONE);

    // The explicit length lets the text contain a zero byte. The first call stops there and steps
    // over it, and the second returns what follows.
    kyStringTokenizer zero("ab\0cd", 5);
    EXPECT_EQ(zero.getRemainingBuffer(), kyString("ab"));
    EXPECT_EQ(zero.getRemainingBuffer(), kyString("cd"));

    kyStringTokenizer wide(u"k v\u00E9", -1);
    wide.getDataType(1);
    EXPECT_EQ(wide.getRemainingBuffer(), kyString(" v\xC3\xA9"));
    EXPECT_EQ(wide.getRemainingTokens(), 0u);
}

TEST(kyStringTokenizer, PushedBackTextIsScannedFirst)
{
    kyStringTokenizer tokenizer(kyString("r"));
    // The pushed text goes in front of the unread "r", making "q r"; its trailing space keeps the
    // two words apart.
    tokenizer.pushBack(kyString("q "));
    EXPECT_TRUE(tokenizer.getTokenData(1).hasValue(kyString("q")));
    EXPECT_EQ(tokenizer.getDataType(1), KY_LEX_WHITE_SPACE);
    EXPECT_TRUE(tokenizer.getTokenData(1).hasValue(kyString("r")));

    kyStringTokenizer again(kyString("1.25 x"));
    EXPECT_EQ(again.getDataType(1), KY_LEX_REAL);
    // Without an argument, the last token goes back: the four characters of "1.25" plus the two
    // still unread give 6.
    again.pushBack();
    EXPECT_EQ(again.getRemainingTokens(), 6u);
    EXPECT_TRUE(again.getTokenData(1).hasValue(1.25));
}

// In 8-bit text each byte counts as one character and is encoded on its own, so the two bytes C3
// A9 come out as C3 83 and C2 A9, four bytes in all.
TEST(kyStringTokenizer, MultiByteCharactersAreEightBitCharacters)
{
    kyStringTokenizer tokenizer(kyString("\xC3\xA9"));
    const kyLexTokenData word = tokenizer.getTokenData(1);
    EXPECT_EQ(word.getType(), KY_LEX_IDENTIFIER);
    EXPECT_EQ(word.getText(), kyString("\xC3\x83\xC2\xA9"));
    EXPECT_EQ(word.getText().length(), 4u);
}

TEST(kyStringTokenizer, TokenArraysAndChecks)
{
    // The second argument 1 leaves out white space, giving two tokens; with 0 the space counts as
    // a third.
    const kyArray<kyLexTokenData> tokens = getLexTokenDataArray("a 12", 1);
    ASSERT_EQ(tokens.getSize(), 2u);
    EXPECT_TRUE(checkLexToken(tokens, 1, KY_LEX_INTEGER, 12.0));
    // The type argument is a mask, and one matching bit is enough.
    EXPECT_TRUE(checkLexToken(tokens, 1, KY_LEX_INTEGER | KY_LEX_LONG_INTEGER | KY_LEX_REAL, 12));
    EXPECT_FALSE(checkLexToken(tokens, 1, KY_LEX_INTEGER, kyString("12"))); // no conversion
    EXPECT_FALSE(checkLexToken(tokens, 1, KY_LEX_REAL, 12.0));
    // An index past the end yields false instead of an invalid access.
    EXPECT_FALSE(checkLexToken(tokens, 2, KY_LEX_INTEGER, 12.0));
    EXPECT_TRUE(checkLexToken(tokens, 0, KY_LEX_IDENTIFIER, kyString("a")));
    EXPECT_EQ(getLexTokenDataArray("a 12", 0).getSize(), 3u);

    // Preset with a type and value that the tokens do not have, so an unwanted write would be
    // noticed.
    kyLexTokenData value(KY_LEX_ERROR, 99.0);
    EXPECT_FALSE(checkLexToken(tokens, 5, KY_LEX_IDENTIFIER, &value));
    EXPECT_TRUE(value.hasValue(99.0)); // untouched on false
    EXPECT_TRUE(checkLexToken(tokens, 0, KY_LEX_IDENTIFIER | KY_LEX_STRING, &value));
    EXPECT_EQ(value.getType(), KY_LEX_IDENTIFIER);
    EXPECT_TRUE(value.hasValue(kyString("a")));
    // A null output pointer reduces the check to the token's type.
    EXPECT_TRUE(checkLexToken(tokens, 1, KY_LEX_INTEGER, nullptr));

    // 4294967296 is 2 to the power of 32, one more than 32 bits can hold, so it becomes a long
    // integer. The unclosed comment yields an error token.
    const kyArray<kyLexTokenData> big = getLexTokenDataArray("4294967296 /* open", 1);
    ASSERT_EQ(big.getSize(), 2u);
    EXPECT_TRUE(checkLexToken(big, 0, KY_LEX_LONG_INTEGER, 4294967296LL));
    EXPECT_TRUE(checkLexToken(big, 1, KY_LEX_ERROR, 3));
}

TEST(kyStringTokenizer, LongTextsKeepEveryToken)
{
    // Builds "w0 w1 w2 " and so on. With white space left out, 3000 words must give exactly 3000
    // tokens, the last at index 2999.
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "w" + std::to_string(i) + " ";
    const kyArray<kyLexTokenData> tokens = getLexTokenDataArray(text.c_str(), 1);
    ASSERT_EQ(tokens.getSize(), 3000u);
    EXPECT_TRUE(checkLexToken(tokens, 2999, KY_LEX_IDENTIFIER, kyString("w2999")));
}

} // namespace
