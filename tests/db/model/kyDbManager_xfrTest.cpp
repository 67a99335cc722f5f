#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyDbManager_xfr.h"
#include "kyFileTestSupport.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kyTestSupport.h"
#include "kyXfrReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

/// The text of the one warning a load of text through the manager gave, or
/// "" when it gave none; "<n messages>" when it gave several.
std::string xfrValidate(const std::string& text)
{
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    std::string copy = text;
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(copy.data(), static_cast<unsigned int>(copy.size())));
    kyRefPointer<kyDbManager_xfr> manager(new kyDbManager_xfr());
    EXPECT_EQ(nullptr, manager->loadDB(adapter.get()));
    const std::vector<kyMessageCapture::Line> lines = capture.lines();
    if (lines.empty())
        return "";
    if (lines.size() > 1)
        return "<" + std::to_string(lines.size()) + " messages>";
    EXPECT_EQ(KY_MESSAGE_WARNING, lines[0].level);
    return lines[0].text;
}

std::string xfrReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

/// The smallest valid document: a queue with one empty unit.
const char XFR_MINIMAL[] = "Version 0.93\nQueue \"q\" {\n Unit \"u\" {\n }\n}\n";

// --- The grammar ----------------------------------------------------------------------------

/// text without blanks, tabs and line breaks, single-quoted literals written
/// with double quotes (the readable form writes interned literals so).
std::string xfrNormalized(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += c == '\'' ? '"' : c;
    // A quote inside a double-quoted literal is escaped.
    for (std::size_t at = out.find("\\\""); at != std::string::npos; at = out.find("\\\"", at))
        out.erase(at, 1);
    return out;
}

// Every rule of the listing kept beside the tests compiles, and reads back
// as the listing writes it; the start rule comes first.
TEST(kyXfrReader, CompilesEveryRuleOfTheListing)
{
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    kyXfrReader reader;
    EXPECT_EQ(0u, capture.size()) << capture.text();
    std::ifstream listing(KY_XFR_GRAMMAR);
    ASSERT_TRUE(listing.good());
    std::string line;
    std::vector<std::string> names;
    while (std::getline(listing, line)) {
        if (line.empty())
            continue;
        const std::size_t at = line.find("::=");
        ASSERT_NE(std::string::npos, at) << line;
        std::string name = xfrNormalized(line.substr(0, at));
        std::string expression = line.substr(at + 3);
        expression = expression.substr(0, expression.rfind(';'));
        names.push_back(name);
        EXPECT_EQ(xfrNormalized(expression), xfrNormalized(reader.getRuleText(name.c_str()).getString()))
            << "rule " << name;
    }
    EXPECT_EQ(98u, names.size());
    EXPECT_EQ("xfr", names.front());
    // The library's own text lists the same rules in the same order.
    std::istringstream own(kyXfrReader::getGrammarText());
    std::size_t index = 0;
    while (std::getline(own, line))
        if (!line.empty() && index < names.size())
            EXPECT_EQ(names[index++], xfrNormalized(line.substr(0, line.find("::="))));
    EXPECT_EQ(names.size(), index);
}

TEST(kyDbManager_xfr, ExtensionAndVersion)
{
    kyRefPointer<kyDbManager_xfr> manager(new kyDbManager_xfr());
    EXPECT_STREQ("xfr", manager->getExtensions().getString());
    EXPECT_EQ(93u, manager->getVersion(kyString("anything")));
}

// --- Documents and their reports --------------------------------------------------------------

struct XfrReportCase : kyTestSupport::NamedRow
{
    std::string input;
    std::string warning; ///< the whole warning, "" for none
};

/// The warning of a stream that does not match, reported where it began.
std::string xfrNoMatch(const std::string& text)
{
    return "XFR Parser Error at (L:0,C:0) -> " + text.substr(0, 50) + "....";
}

const std::string XFR_AFTER_092 = "\nQueue \"q\" {\n Unit \"u\" {\n }\n}\n";

const XfrReportCase XFR_REPORT_CASES[] = {
    {{"Valid"}, XFR_MINIMAL, ""},
    {{"LeadingBlankLinesAndSpaces"}, std::string("\n\r\n  \t") + XFR_MINIMAL, ""},
    {{"TrailingVersionZero"}, "Version 0.930\nQueue \"q\" {Unit \"u\" {}}", ""},
    {{"TextAfterTheQueueIsNotExamined"}, std::string(XFR_MINIMAL) + "}}} Unit {{ nonsense \"", ""},
    {{"Empty"}, "", "XFR Parser Error at (L:0,C:0) -> ...."},
    {{"WrongVersion"},
     "Version 0.92" + XFR_AFTER_092,
     "XFR Parser Error:Wrong version (0.92) at (L:0,C:12) -> " + XFR_AFTER_092.substr(0, 50) + "...."},
    {{"VersionOne"}, "Version 1 Queue", "XFR Parser Error:Wrong version (1) at (L:0,C:9) ->  Queue...."},
    {{"ShortContextEndsAtAZeroByte"},
     std::string("Version 0.92\nab\0cd", 18),
     "XFR Parser Error:Wrong version (0.92) at (L:0,C:12) -> \nab...."},
    {{"KeywordInLowerCase"}, "version 0.93\nQueue", xfrNoMatch("version 0.93\nQueue")},
    {{"NoDigitBeforeThePoint"}, "Version .93 Queue", xfrNoMatch("Version .93 Queue")},
    {{"ActiveBeforeTime"},
     "Version 0.93 Queue \"q\" { Unit \"u\" { Active TRUE Time 0, 1 } }",
     xfrNoMatch("Version 0.93 Queue \"q\" { Unit \"u\" { Active TRUE Time 0, 1 } }")},
    {{"TwoUnits"},
     "Version 0.93 Queue \"q\" { Unit \"a\" { } Unit \"b\" { } }",
     xfrNoMatch("Version 0.93 Queue \"q\" { Unit \"a\" { } Unit \"b\" { } }")},
    {{"ColorInAPrimitive"},
     "Version 0.93 Queue \"q\" { Unit \"u\" { Entity \"e\" { KeySequence \"k\" { KeyFrame { Model { Struct { "
     "Primitive { Color \"red\" } } } } } } } }",
     xfrNoMatch("Version 0.93 Queue \"q\" { Unit \"u\" { Entity \"e\" { KeySequence \"k\" { ")},
};

class kyDbManager_xfrReport : public ::testing::TestWithParam<XfrReportCase>
{
};

TEST_P(kyDbManager_xfrReport, WarnsExactly)
{
    EXPECT_EQ(GetParam().warning, xfrValidate(GetParam().input));
}

INSTANTIATE_TEST_SUITE_P(Cases, kyDbManager_xfrReport, ::testing::ValuesIn(XFR_REPORT_CASES),
                         kyTestSupport::RowName());

// --- The grammar, family by family ---------------------------------------------------------------

/// Where a command is put in the frame document.
enum XfrPlace { XFR_TOP, XFR_UNIT, XFR_KEYFRAME, XFR_STRUCT, XFR_PRIMITIVE, XFR_GFX };

/// A valid document with text at place. The text stands right after the
/// block's "{" (or the version line) and right before its "}".
std::string xfrFrame(XfrPlace place, const std::string& text)
{
    auto at = [&](XfrPlace here) { return place == here ? text : std::string(); };
    return "Version 0.93\n" + at(XFR_TOP) + "Queue \"q\" {\n Unit \"u\" {" + at(XFR_UNIT) +
           (place == XFR_UNIT ? "" : " Entity \"e\" { KeySequence \"k\" { KeyFrame {" + at(XFR_KEYFRAME) +
                                          (place == XFR_KEYFRAME ? "" : " Model { Struct {" + at(XFR_STRUCT) +
                                              (place == XFR_STRUCT ? "" : " Primitive {" + at(XFR_PRIMITIVE) +
                                                  (place == XFR_PRIMITIVE ? "" : " GFXColor {" + at(XFR_GFX) + "}") +
                                                  "}") +
                                              "} }") +
                                          "} } }") +
           "}\n}\n";
}

struct XfrGrammarCase : kyTestSupport::NamedRow
{
    XfrPlace place;
    const char* text;
    bool valid;
};

const XfrGrammarCase XFR_GRAMMAR_CASES[] = {
    // The file: background lines of three integers before the queue.
    {{"Background"}, XFR_TOP, "Background 1, 2, 3\nBackground -4,+5,6\n", true},
    {{"BackgroundOfNumbers"}, XFR_TOP, "Background 1.5, 2, 3\n", false},
    {{"BackgroundInBraces"}, XFR_TOP, "Background {1, 2, 3}\n", false},
    // The unit: Frames, Time, Animate_Camera, Active in this order, then entities.
    {{"UnitCommandsInOrder"}, XFR_UNIT, "Frames 10 Time 0, 5 Animate_Camera TRUE Active FALSE ", true},
    {{"TimeBeforeFrames"}, XFR_UNIT, "Time 0, 5 Frames 10 ", false},
    {{"ActiveBeforeAnimateCamera"}, XFR_UNIT, "Active TRUE Animate_Camera TRUE ", false},
    {{"TimeOfOneNumber"}, XFR_UNIT, "Time 0 ", false},
    {{"FramesNotAnInteger"}, XFR_UNIT, "Frames 1.5 ", false},
    {{"BoolInLowerCase"}, XFR_UNIT, "Active true ", false},
    {{"Entities"}, XFR_UNIT, "Entity \"a\" { } Entity \"b\" { KeySequence \"k\" { Frames 3 KeyFrame { } Frames 4 } } ", true},
    {{"UnquotedName"}, XFR_UNIT, "Entity a { } ", false},
    {{"KeyFrameOutsideASequence"}, XFR_UNIT, "Entity \"a\" { KeyFrame { } } ", false},
    {{"NameWithLineBreaks"}, XFR_UNIT, "Entity \"a\nb{\" { } ", true},
    // Key frames: Name, Time and Model in any order.
    {{"KeyFrameCommands"}, XFR_KEYFRAME, "Name \"n\" Time 1 Model { } Time 2e3 Name \"m\" ", true},
    {{"KeyFrameTimeOfTwo"}, XFR_KEYFRAME, "Time 1, 2 ", false},
    {{"StructsDoNotNest"}, XFR_KEYFRAME, "Model { Struct { Struct { } } } ", false},
    // Structures.
    {{"Names"}, XFR_STRUCT, "Name \"n\" Export_GroupName \"g\"", true},
    {{"VectorInBraces"}, XFR_STRUCT, "CullRadius { 1 , 2 ,3 } CullPos {1,2,3}, {4,5,6}, {7,8,9} ", true},
    {{"VectorAsBareTriple"}, XFR_STRUCT, "CullRadius 1, 2, 3 ", false},
    {{"CullPosOfTwoVectors"}, XFR_STRUCT, "CullPos {1,2,3}, {4,5,6} ", false},
    {{"PhotoCommands"}, XFR_STRUCT, "Photo_Dir X Photo {1,2,3} Photo_Mode Vector ", true},
    {{"PhotoDirOtherLetter"}, XFR_STRUCT, "Photo_Dir W ", false},
    {{"PhotoModeOtherWord"}, XFR_STRUCT, "Photo_Mode Other ", false},
    {{"PhotoWithoutBlank"}, XFR_STRUCT, "Photo{1,2,3} ", false},
    {{"QuantAndQuantisation"}, XFR_STRUCT, "Quant 4 Quantisation 5 Recursion 2 ", true},
    {{"QuantWithoutBlank"}, XFR_STRUCT, "Quant4 ", false},
    {{"Existence"}, XFR_STRUCT, "Existence 1, 2, \"s\", 3, 4 ", true},
    {{"ExistenceMissingItsText"}, XFR_STRUCT, "Existence 1, 2, 3, 4 ", false},
    {{"Transform"}, XFR_STRUCT,
     "Transform{Scale {1,1,1}, {1,1,1}, {1,1,1} Rotation {0,0,0},{0,0,0},{0,0,0} "
     "Translation {0,0,0},{0,0,0},{0,0,0}} ",
     true},
    {{"TransformOfBareNumbers"}, XFR_STRUCT, "Transform { Scale 1, 1, 1 } ", false},
    {{"Children"}, XFR_STRUCT, "Children { \"a\" \"b\"\n\"c\" } Children{} ", true},
    {{"ChildrenUnquoted"}, XFR_STRUCT, "Children { a } ", false},
    {{"Bodies"}, XFR_STRUCT,
     "Struct_Mut_Info { a { b } \"c\" } Camera { x } AccessInfo {} PhiBall {p} Leaf {l} Horn {h} "
     "Tree {t} Revo {r} Hydra {y} Wreath {w} FFD {f} HyperPatch {p} ",
     true},
    {{"BodyUnbalanced"}, XFR_STRUCT, "Camera { a { b } ", false},
    {{"BodyExtraClose"}, XFR_STRUCT, "Camera { a } } Name \"n\" ", false},
    {{"GeneratorInLowerCase"}, XFR_STRUCT, "ffd { x } ", false},
    {{"GroupAndHideNeedNoBlank"}, XFR_STRUCT, "GroupHide Group", true},
    {{"ColorLine"}, XFR_STRUCT, "Color \"red\" ", false},
    {{"TextureLine"}, XFR_STRUCT, "Texture \"t\" ", false},
    // Primitives.
    {{"PrimitiveValues"}, XFR_PRIMITIVE,
     "Type \"cube\" Points 4 Separator TRUE Deformable FALSE Use_Color_Spline TRUE TorusMinor {1,2,3} "
     "Resolution 2 Displace 1, 2, \"d\", 3, 4 ",
     true},
    {{"TextureCommands"}, XFR_PRIMITIVE,
     "Texture_File \"a.png\" Texture_Mode TG_NONE Texture_ScaleS {1,1,1} Texture_ScaleT {1,1,1} "
     "Texture_ShiftS {0,0,0} Texture_ShiftT {0,0,0} Texture_Speed {0,0,0} Texture_Handler 2 ",
     true},
    {{"TextureModeOtherWord"}, XFR_PRIMITIVE, "Texture_Mode TG_SPHERE ", false},
    {{"AttractorCommands"}, XFR_PRIMITIVE,
     "Alpha {1,1,1} Color_Select {1,1,1} Attractor_Center 1 Attractor_Strength {1,1,1} Attractor_Mode 1 "
     "Transform { } Profil { {x} } ",
     true},
    {{"AlphaOfOneNumber"}, XFR_PRIMITIVE, "Alpha 1 ", false},
    {{"ValuelessKeywordsWithBlanks"}, XFR_PRIMITIVE, "NewAlphaDef Use_GFXColor\tSimple_Triangulation\n", true},
    {{"SimpleTriangulationWithoutBlank"}, XFR_PRIMITIVE, "Simple_Triangulation", false},
    {{"NewAlphaDefWithoutBlank"}, XFR_PRIMITIVE, "NewAlphaDef", false},
    {{"UseGFXColorWithoutBlank"}, XFR_PRIMITIVE, "Use_GFXColor", false},
    {{"ColorInAPrimitive"}, XFR_PRIMITIVE, "Color \"red\" ", false},
    {{"ProfilUnbalanced"}, XFR_PRIMITIVE, "Profil { {x} ", false},
    // Materials: bare number triples and one number.
    {{"MaterialCommands"}, XFR_GFX, "AMBIENT 1, 2, 3 DIFFUSE 1,1,1 SPECULAR 0,0,0 EMISSION 0,0,0 ALPHA 1", true},
    {{"MaterialInBraces"}, XFR_GFX, "AMBIENT {1, 2, 3} ", false},
    {{"AlphaOfAVector"}, XFR_GFX, "ALPHA {1,1,1} ", false},
    {{"PrimitiveAlphaInAMaterial"}, XFR_GFX, "Alpha 1 ", false},
    {{"MaterialInLowerCase"}, XFR_GFX, "ambient 1, 2, 3 ", false},
};

class kyXfrGrammar : public ::testing::TestWithParam<XfrGrammarCase>
{
};

TEST_P(kyXfrGrammar, Validates)
{
    const std::string document = xfrFrame(GetParam().place, GetParam().text);
    const std::string warning = xfrValidate(document);
    if (GetParam().valid)
        EXPECT_EQ("", warning) << document;
    else
        EXPECT_EQ(0u, warning.rfind("XFR Parser Error", 0)) << document << "\n-> " << warning;
}

INSTANTIATE_TEST_SUITE_P(Families, kyXfrGrammar, ::testing::ValuesIn(XFR_GRAMMAR_CASES),
                         kyTestSupport::RowName());

// The frame itself is valid at every place with nothing put in.
TEST(kyXfrGrammar, EmptyFramesValidate)
{
    for (XfrPlace place : {XFR_TOP, XFR_UNIT, XFR_KEYFRAME, XFR_STRUCT, XFR_PRIMITIVE, XFR_GFX})
        EXPECT_EQ("", xfrValidate(xfrFrame(place, ""))) << xfrFrame(place, "");
}

// Documents derived at random from the listing by an independent generator
// validate; each with one block keyword in another case, one block's closing
// brace removed, or two of the unit's ordered commands swapped does not.
TEST(kyXfrGrammar, GeneratedDocumentsAndTheirBreaks)
{
    kyTempDirectory folder;
    const int status = std::system(("python3 " KY_XFR_GENERATOR " " KY_XFR_GRAMMAR " '" + folder.path() + "' 40 7")
                                       .c_str());
    ASSERT_EQ(0, status);
    std::size_t valid = 0;
    std::size_t broken = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        const std::string name = entry.path().filename().string();
        const std::string warning = xfrValidate(xfrReadFile(entry.path().string()));
        if (name.rfind("valid_", 0) == 0) {
            ++valid;
            EXPECT_EQ("", warning) << name;
        } else {
            ++broken;
            EXPECT_EQ(0u, warning.rfind("XFR Parser Error", 0)) << name << " -> " << warning;
        }
    }
    EXPECT_EQ(40u, valid);
    EXPECT_GE(broken, 80u);
    // The large form the benchmark validates: many entities in one unit.
    ASSERT_EQ(0, std::system(("python3 " KY_XFR_GENERATOR " " KY_XFR_GRAMMAR " '" + folder.path() +
                              "' 1 3 --size 200000")
                                 .c_str()));
    const std::string big = xfrReadFile(folder / "big.xfr");
    EXPECT_GE(big.size(), 200000u);
    EXPECT_EQ("", xfrValidate(big));
}

// --- Limits -----------------------------------------------------------------------------------

/// Nested bodies depth levels deep in a camera block.
std::string xfrNestedBodies(unsigned int depth)
{
    return xfrFrame(XFR_STRUCT, "Camera " + std::string(depth, '{') + "x" + std::string(depth, '}') + " ");
}

// Bodies validate to 256 levels; a deeper one is refused with its own text,
// also far deeper than the stack could follow.
TEST(kyXfrGrammar, BodiesNestAtMost256Deep)
{
    EXPECT_EQ("", xfrValidate(xfrNestedBodies(kyXfrReader::MAX_BODY_DEPTH)));
    const std::string deeper = xfrValidate(xfrNestedBodies(kyXfrReader::MAX_BODY_DEPTH + 1));
    EXPECT_EQ(0u, deeper.rfind("XFR Parser Error:Body blocks nested deeper than 256 at (L:2,C:", 0)) << deeper;
    EXPECT_NE(std::string::npos, deeper.find(" -> x}}}}")) << deeper;
    const std::string far = xfrValidate(xfrNestedBodies(200000));
    EXPECT_EQ(0u, far.rfind("XFR Parser Error:Body blocks nested deeper than 256", 0)) << far.substr(0, 200);
    // In a primitive's profile the bound is the same.
    EXPECT_EQ("", xfrValidate(xfrFrame(XFR_PRIMITIVE, "Profil " + std::string(256, '{') + std::string(256, '}') + " ")));
}

/// A memory URL over text.
std::string xfrMemoryURL(const std::string& text)
{
    return "mem:" + std::to_string(reinterpret_cast<std::uintptr_t>(text.data())) + "," + std::to_string(text.size());
}

/// The database managers installed for a test, taken down after it.
class kyDbManager_xfrRegistry : public ::testing::Test
{
protected:
    kyDbManager_xfrRegistry()
    {
        kyDbManager::unregisterManagers();
        kyInitializeDbManagers();
    }
    ~kyDbManager_xfrRegistry() override { kyUninitializeDbManagers(); }

    static kyNode* load(const std::string& text)
    {
        return kyDbManager::loadDB(kyString(xfrMemoryURL(text).c_str()), kyString("xfr"), KY_DB_FLAG_NO_PROGRESS, 0,
                                   kyString());
    }
};

// Through the registry: a valid stream gives null and no message.
TEST_F(kyDbManager_xfrRegistry, ValidStreamLoadsNothingQuietly)
{
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    const std::string text = XFR_MINIMAL;
    EXPECT_EQ(nullptr, load(text));
    EXPECT_EQ(0u, capture.size()) << capture.text();
}

// One transform longer than the engine's 50,000-character history, with
// further alternatives after it, cannot be given back: the fatal error
// leaves loadDB and the registry reports it, with no node.
TEST_F(kyDbManager_xfrRegistry, TooLongCommandEndsInThePushbackError)
{
    std::string transform = "Transform {";
    while (transform.size() <= 50000)
        transform += " Scale {1,1,1}, {1,1,1}, {1,1,1}\n";
    transform += "} ";
    const std::string text = xfrFrame(XFR_STRUCT, transform);
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    EXPECT_EQ(nullptr, load(text));
    const std::vector<std::string> reports = capture.linesWith("Too Large Pushback in basic parser");
    ASSERT_EQ(1u, reports.size()) << capture.text();
    EXPECT_EQ(0u, reports[0].rfind("Error (", 0)) << reports[0];
    EXPECT_TRUE(capture.linesWith("XFR Parser Error").empty());
    // Just under the history the same command validates.
    std::string shorter = "Transform {";
    while (shorter.size() <= 45000)
        shorter += " Scale {1,1,1}, {1,1,1}, {1,1,1}\n";
    shorter += "} ";
    capture.clear();
    const std::string fits = xfrFrame(XFR_STRUCT, shorter);
    EXPECT_EQ(nullptr, load(fits));
    EXPECT_EQ(0u, capture.size()) << capture.text();
}

// Loads on several threads at once keep their own readers: each thread's
// valid documents stay quiet and each broken one gives its own report.
TEST(kyDbManager_xfr, LoadsOnSeveralThreadsValidateIndependently)
{
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    kyRefPointer<kyDbManager_xfr> manager(new kyDbManager_xfr());
    const std::string valid = xfrFrame(XFR_PRIMITIVE, "Type \"t\" Points 4 Profil { {x} } ");
    constexpr int threads = 4;
    constexpr int rounds = 12;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                std::string text = (i + t) % 2 ? valid : "Version 0.8" + std::to_string(t) + " x";
                kyRefPointer<kySerializeAdapterMemory> adapter(
                    new kySerializeAdapterMemory(text.data(), static_cast<unsigned int>(text.size())));
                if (manager->loadDB(adapter.get()) != nullptr)
                    ++failures;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(0, failures.load());
    const std::vector<kyMessageCapture::Line> lines = capture.lines();
    ASSERT_EQ(static_cast<std::size_t>(threads * rounds / 2), lines.size());
    for (int t = 0; t < threads; ++t) {
        const std::string expected =
            "XFR Parser Error:Wrong version (0.8" + std::to_string(t) + ") at (L:0,C:12) ->  x....";
        EXPECT_EQ(static_cast<std::size_t>(rounds / 2), capture.linesWith(expected).size())
            << expected << "\n" << capture.text();
    }
}

} // namespace
