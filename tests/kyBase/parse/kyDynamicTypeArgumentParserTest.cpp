/*
 * Feeds short argument texts to kyDynamicTypeArgumentParser and compares the values and the error
 * text it leaves behind. Input goes through readArguments, which puts a string adapter under a new
 * parser, and the resulting list goes through describe, so a table row can state its expectation
 * as plain text. The table covers the syntax and its failures; the two tests after it check the
 * typed values themselves and one parser that takes a second text after a failed first one.
 */
#include "kyDynamicTypeArgumentParser.h"

#include "kyDynamicTypeArray.h"
#include "kyGUID.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterString.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

/// A readable form of a value list: numbers as %g, strings quoted, GUIDs in
/// braces, arrays in brackets.
std::string describe(const kyArray<kyDynamicType>& values);

// Picks the form by comparing the value's tag with the tags of sample values. An array recurses
// through the list overload, so [1,[2,3]] comes back in the same spelling; a tag that matches none
// of the samples shows as ? plus its name.
std::string describe(const kyDynamicType& value)
{
    const kyString tag = value.getDynamicType();
    if (tag == kyDynamicType(1.0).getDynamicType()) {
        char number[64];
        std::snprintf(number, sizeof(number), "%g", value.getNumber());
        return number;
    }
    if (tag == kyDynamicType(kyString("x")).getDynamicType())
        return "'" + std::string(value.getString().getString()) + "'";
    if (tag == kyDynamicType(kyGUID()).getDynamicType())
        return "guid";
    if (tag == kyDynamicTypeArray().getDynamicType())
        return "[" + describe(kyDynamicTypeArray(value).getArray()) + "]";
    return std::string("?") + tag.getString();
}

std::string describe(const kyArray<kyDynamicType>& values)
{
    std::string text;
    for (unsigned int i = 0; i < values.getSize(); ++i)
        text += (i ? "," : "") + describe(values.get(i));
    return text;
}

struct ArgumentCase : kyTestSupport::NamedRow
{
    const char* input;
    const char* values;
    // The exact error text, empty for success; nullptr asks just for some non-empty error.
    const char* error;
};

// Texts come out in single quotes whichever quotes the input had, and yes or TRUE shows as 1.
// Left-over text keeps the values read before it, but ArrayLeftOpen loses even the 1 that was
// complete before the bracket.
const ArgumentCase kArgumentCases[] = {
    {"Mixed", "1,'a',\"b\",yes,{01234567-89ab-CDEF-0123-456789abcdef}", "1,'a','b',1,guid", ""},
    {"SpacesAround", "  1 ,  2  ", "1,2", ""},
    {"Nested", "[1,[2,3]],4", "[1,[2,3]],4", ""},
    {"Booleans", "false,no,NO,FALSE,TRUE,Yes", "0,0,0,0,1,1", ""},
    {"Exponent", "-2.5e3", "-2500", ""},
    {"QuotesWithoutEscapes", "'a\"b', \"c'd\"", "'a\"b','c'd'", ""},
    {"LeftOver", "1,2 x", "1,2", "Not All arguments were parsed"},
    {"TabEndsTheList", "1\t,2", "1", "Not All arguments were parsed"},
    {"ArrayLeftOpen", "1,[2", "", "Array not properly closed"},
    {"EmptyText", "", "", nullptr},
    {"LeadingTab", "\t1", "", nullptr},
    {"OnlyOpenArray", "[1,2", "", nullptr},
};

/// Reads input as kyGetStringArguments does: a new parser over a string adapter.
kyArray<kyDynamicType> readArguments(const char* input, kyString* error)
{
    // The adapter gets the address of text and the parser gets the bare adapter pointer, so both
    // locals have to outlive parseArguments.
    kyString text(input);
    kyRefPointer<kySerializeAdapterString> adapter(new kySerializeAdapterString(&text));
    kyDynamicTypeArgumentParser parser;
    parser.setAdapter(adapter.get());
    kyArray<kyDynamicType> values = parser.parseArguments("arg_list");
    *error = parser.getError();
    return values;
}

class kyDynamicTypeArgumentParserTable : public ::testing::TestWithParam<ArgumentCase>
{
};

TEST_P(kyDynamicTypeArgumentParserTable, Reads)
{
    const ArgumentCase& row = GetParam();
    kyString error;
    kyArray<kyDynamicType> values = readArguments(row.input, &error);
    EXPECT_EQ(describe(values), row.values);
    if (row.error)
        EXPECT_EQ(std::string(error.getString()), row.error);
    else
        EXPECT_FALSE(error.isEmpty()); // the engine's own text
}

INSTANTIATE_TEST_SUITE_P(kyDynamicTypeArgumentParser, kyDynamicTypeArgumentParserTable,
                         ::testing::ValuesIn(kArgumentCases), kyTestSupport::RowName());

TEST(kyDynamicTypeArgumentParser, GuidAndStringValues)
{
    kyString error;
    kyArray<kyDynamicType> values = readArguments("{01234567-89AB-CDEF-0123-456789ABCDEF}, 'x y'", &error);
    ASSERT_EQ(values.getSize(), 2u);
    EXPECT_TRUE(values.get(0).getGUID() == kyGUID(kyString("{01234567-89AB-CDEF-0123-456789ABCDEF}")));
    EXPECT_EQ(std::string(values.get(1).getString().getString()), "x y");
    EXPECT_TRUE(error.isEmpty());
}

TEST(kyDynamicTypeArgumentParser, OneParserReadsTextsInTurn)
{
    kyDynamicTypeArgumentParser parser;
    kyString first("1,[2");
    kyRefPointer<kySerializeAdapterString> a(new kySerializeAdapterString(&first));
    parser.setAdapter(a.get());
    // The 1 before the open array is dropped, and the [5] read below must come back without it.
    EXPECT_EQ(parser.parseArguments("arg_list").getSize(), 0u);
    // The stacks start empty again; the error text stays until reset.
    kyString second("[5]");
    kyRefPointer<kySerializeAdapterString> b(new kySerializeAdapterString(&second));
    parser.setAdapter(b.get());
    EXPECT_EQ(describe(parser.parseArguments("arg_list")), "[5]");
}

} // namespace
