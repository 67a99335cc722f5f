#include "kyDefaultMessageTranslator.h"

#include "kyFileTestSupport.h"
#include "kyKeyDatabase.h"
#include "kyMessage.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

/// The output of a shell command.
std::string translatorShell(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, got);
    ::pclose(pipe);
    return out;
}

/// Each test gets a language file of its own in a temporary directory
/// (TOLVANE_LANGUAGE_FILE through the environment cache, the registry off so
/// that nothing is written back), no TOLVANE_LANGUAGE, and the default
/// translator installed; everything is put back afterwards.
class kyDefaultMessageTranslatorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_registryWasOn = kyKeyDatabase::isSystemRegistryEnabled() != 0;
        kyKeyDatabase::enableSystemRegistry(0);
        kySetEnvironmentVariable("TOLVANE_LANGUAGE_FILE", kyString(("file:" + file()).c_str()));
        kySetEnvironmentVariable("TOLVANE_LANGUAGE", "");
        kyMessageTranslatorInterface::setCurrentLanguage("");
        // Dictionaries of an earlier test are dropped by the uninstall.
        kyMessage::setMessageTranslator(nullptr);
        kyMessageTranslatorInterface::useDefaultTranslator(true);
    }
    void TearDown() override
    {
        kyMessageTranslatorInterface::useDefaultTranslator(false);
        kyMessageTranslatorInterface::setCurrentLanguage("");
        kySetEnvironmentVariable("TOLVANE_LANGUAGE_FILE", "");
        kySetEnvironmentVariable("TOLVANE_LANGUAGE", "");
        kyKeyDatabase::enableSystemRegistry(m_registryWasOn ? 1 : 0);
    }

    std::string file() const { return m_directory / "tolvanesdk.lng"; }

    /// The language file as UTF-8 text, decoded by iconv after its two-byte mark.
    std::string fileText() const { return translatorShell("tail -c +3 '" + file() + "' | iconv -f UTF-16LE -t UTF-8"); }
    /// The first two bytes of the file in hexadecimal, by xxd.
    std::string fileMark() const { return translatorShell("xxd -p -l 2 '" + file() + "'"); }

    /// Writes a language file: the mark bytes (printf escapes) and the lines
    /// (UTF-8, printf escapes) encoded by iconv.
    void writeFixture(const std::string& mark, const std::string& lines, const std::string& encoding) const
    {
        const std::string command = "printf '" + mark + "' > '" + file() + "' && printf '" + lines +
                                    "' | iconv -f UTF-8 -t " + encoding + " >> '" + file() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    static std::string translate(const char* sender, const char* text)
    {
        return kyTestSupport::text(kyMessage::translate(kyString(sender), kyString(text)));
    }

    kyTempDirectory m_directory;
    bool m_registryWasOn = true;
};

TEST_F(kyDefaultMessageTranslatorFixture, LearnsFormatAndWritesLittleEndianFile)
{
    kyMessageCapture capture;
    kyMessage::message(KY_MESSAGE_NOTICE, "Hello %s", "world");
    // The message is shown untranslated; the format is learned.
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "Hello world");
    EXPECT_EQ(fileMark(), "fffe\n");
    EXPECT_EQ(fileText(), "\"eng\"\t\"TolvaneSDK::Hello %s\"\t\"Hello %s\"\r\n");
    // Known now: no second line.
    kyMessage::message(KY_MESSAGE_NOTICE, "Hello %s", "again");
    EXPECT_EQ(fileText(), "\"eng\"\t\"TolvaneSDK::Hello %s\"\t\"Hello %s\"\r\n");
    // Levels below notice and untranslated levels are never asked for.
    kyMessage::message(KY_MESSAGE_NOTICE | KY_MESSAGE_NO_TRANSLATION, "Raw %d", 1);
    EXPECT_EQ(capture.size(), 3u);
    EXPECT_EQ(fileText().find("Raw"), std::string::npos);
    // No temporary file is left beside the language file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_directory.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(kyDefaultMessageTranslatorFixture, ConsoleTagsAreLearnedToo)
{
    // The console receiver's tag goes through the translator as well.
    kyMessage::addMessageReceiver(kyMessage::getDefaultMessageReceiver());
    ::testing::internal::CaptureStdout();
    kyMessage::message(KY_MESSAGE_NOTICE, "Hello %s", "console");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\rTolvaneSDK Notice::Hello console\n"), std::string::npos) << out;
    const std::string text = fileText();
    EXPECT_NE(text.find("\"eng\"\t\"TolvaneSDK::Hello %s\"\t\"Hello %s\"\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"eng\"\t\"TolvaneSDK:: Notice::\"\t\" Notice::\"\r\n"), std::string::npos) << text;
}

TEST_F(kyDefaultMessageTranslatorFixture, EscapesAreWrittenAndReadBack)
{
    kyMessage::setTranslation("Dom", "eng", "tab\there \"q\" a\\b?", "line\nnext");
    EXPECT_EQ(fileText(), "\"eng\"\t\"Dom::tab\\there \\\"q\\\" a\\\\b\\?\"\t\"line\\nnext\"\r\n");
    // A fresh load reads the escaped forms back.
    kyMessage::setMessageTranslator(nullptr);
    kyMessageTranslatorInterface::useDefaultTranslator(true);
    EXPECT_EQ(translate("Dom", "tab\there \"q\" a\\b?"), "line\nnext");
}

TEST_F(kyDefaultMessageTranslatorFixture, EmptyTranslationSuppressesTheMessage)
{
    writeFixture("\\377\\376", "\"eng\"\\t\"TolvaneSDK::Secret %%d\"\\t\"\"\\r\\n", "UTF-16LE");
    kyMessageCapture capture;
    kyMessage::message(KY_MESSAGE_WARNING, "Secret %d", 7);
    kyMessage::message(KY_MESSAGE_WARNING, "Open %d", 8);
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "Open 8");
}

TEST_F(kyDefaultMessageTranslatorFixture, ReadsLineFormsAndSkipsMalformedOnes)
{
    writeFixture("\\377\\376",
                 "eng\\t\"S::Word\"\\t\"Wort\"\\r\\n"           // language as a plain word
                 "\"eng\"\\tS::Bare\\t\"unquoted key\"\\r\\n"   // key not quoted: skipped
                 "\"eng\"\\t\"S::Twice\"\\t\"first\"\\r\\n"
                 "\"eng\"\\t\"S::Twice\"\\t\"second\"\\r\\n"    // same key again: skipped
                 "  \"eng\"  \"S::Blanks\"\\t \"ok\" trailing words\\r\\n"
                 "\"eng\"\\t\"S::Short\"\\r\\n"                 // no translation: skipped
                 "\"deu\"\\t\"S::Word\"\\t\"Wort (de)\"",       // last line without LF
                 "UTF-16LE");
    EXPECT_EQ(translate("S", "Word"), "Wort");
    EXPECT_EQ(translate("S", "Bare"), "Bare");
    EXPECT_EQ(translate("S", "Twice"), "first");
    EXPECT_EQ(translate("S", "Blanks"), "ok");
    EXPECT_EQ(translate("S", "Short"), "Short");
    kyMessageTranslatorInterface::setCurrentLanguage("deu");
    EXPECT_EQ(translate("S", "Word"), "Wort (de)");
}

TEST_F(kyDefaultMessageTranslatorFixture, BigEndianFileIsReadAndSavedLittleEndian)
{
    writeFixture("\\376\\377", "\"eng\"\\t\"S::Stop\"\\t\"Halt \\303\\244\"\\r\\n", "UTF-16BE");
    EXPECT_EQ(translate("S", "Stop"), "Halt \xc3\xa4");
    EXPECT_EQ(fileMark(), "feff\n");
    EXPECT_EQ(translate("S", "Go"), "Go");
    EXPECT_EQ(fileMark(), "fffe\n");
    const std::string text = fileText();
    EXPECT_NE(text.find("\"eng\"\t\"S::Stop\"\t\"Halt \xc3\xa4\"\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"eng\"\t\"S::Go\"\t\"Go\"\r\n"), std::string::npos) << text;
}

TEST_F(kyDefaultMessageTranslatorFixture, SetTranslationReplacesAndPersists)
{
    EXPECT_EQ(translate("S", "Hi"), "Hi");
    kyMessage::setTranslation("S", "eng", "Hi", "Hello there");
    EXPECT_EQ(translate("S", "Hi"), "Hello there");
    kyMessage::setTranslation("S", "fra", "Hi", "Salut");
    EXPECT_EQ(translate("S", "Hi"), "Hello there");
    kyMessageTranslatorInterface::setCurrentLanguage("fra");
    EXPECT_EQ(translate("S", "Hi"), "Salut");
    // One line per language and key on disk.
    const std::string text = fileText();
    EXPECT_NE(text.find("\"eng\"\t\"S::Hi\"\t\"Hello there\"\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"fra\"\t\"S::Hi\"\t\"Salut\"\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"S::Hi\"\t\"Hi\""), std::string::npos) << text;
}

TEST_F(kyDefaultMessageTranslatorFixture, TranslationsSplitKeyAtFirstDoubleColon)
{
    kyMessage::setTranslation("Dom", "eng", "a::b::c", "x");
    translate("Other", "plain");
    const kyArray<kyTranslation> all = getDefaultTranslations();
    ASSERT_EQ(all.getSize(), 2u);
    bool seen = false;
    for (unsigned int i = 0; i < all.getSize(); ++i) {
        if (kyTestSupport::text(all.get(i).sender) != "Dom")
            continue;
        seen = true;
        EXPECT_EQ(kyTestSupport::text(all.get(i).language), "eng");
        EXPECT_EQ(kyTestSupport::text(all.get(i).text), "a::b::c");
        EXPECT_EQ(kyTestSupport::text(all.get(i).translation), "x");
    }
    EXPECT_TRUE(seen);
}

TEST_F(kyDefaultMessageTranslatorFixture, EmptyCurrentLanguageReadsConfigurationAgain)
{
    EXPECT_EQ(kyTestSupport::text(kyMessageTranslatorInterface::getCurrentLanguage()), "eng");
    kySetEnvironmentVariable("TOLVANE_LANGUAGE", "deu");
    // Kept until reset.
    EXPECT_EQ(kyTestSupport::text(kyMessageTranslatorInterface::getCurrentLanguage()), "eng");
    kyMessageTranslatorInterface::setCurrentLanguage("");
    EXPECT_EQ(kyTestSupport::text(kyMessageTranslatorInterface::getCurrentLanguage()), "deu");
    EXPECT_EQ(translate("S", "Yes"), "Yes");
    EXPECT_NE(fileText().find("\"deu\"\t\"S::Yes\""), std::string::npos);
}

TEST_F(kyDefaultMessageTranslatorFixture, UninstalledTranslatorPassesTextsAndLeavesFileAlone)
{
    kyMessageTranslatorInterface::useDefaultTranslator(false);
    EXPECT_EQ(kyMessage::getMessageTranslator(), nullptr);
    EXPECT_EQ(translate("S", "Anything"), "Anything");
    kyMessage::setTranslation("S", "eng", "Anything", "x");
    EXPECT_FALSE(std::filesystem::exists(file()));
    // Uninstalling another translator's way leaves the installed one.
    kyMessageTranslatorInterface::useDefaultTranslator(true);
    EXPECT_EQ(kyMessage::getMessageTranslator(), kyMessage::getDefaultMessageTranslator());
}

// --- Entries on disk survive every save --------------------------------------------------

TEST_F(kyDefaultMessageTranslatorFixture, FileWithoutMarkIsLeftAlone)
{
    kyWriteWholeFile(file(), {'n', 'o', 't', ' ', 'a', ' ', 'l', 'n', 'g', '\n'});
    EXPECT_EQ(translate("S", "New"), "New");
    kyMessage::setTranslation("S", "eng", "New", "Neu");
    EXPECT_EQ(translate("S", "New"), "Neu");
    EXPECT_EQ(kyReadWholeFile(file()), (std::vector<unsigned char>{'n', 'o', 't', ' ', 'a', ' ', 'l', 'n', 'g', '\n'}));
}

TEST_F(kyDefaultMessageTranslatorFixture, ReinstallKeepsEntriesLearnedBefore)
{
    kyMessage::setTranslation("S", "eng", "Kept", "Behalten");
    translate("S", "Learned");
    // The uninstall empties the dictionaries; what was stored comes back
    // from the file, not learned anew.
    kyMessageTranslatorInterface::useDefaultTranslator(false);
    EXPECT_EQ(getDefaultTranslations().getSize(), 2u);
    kyMessageTranslatorInterface::useDefaultTranslator(true);
    translate("S", "After");
    EXPECT_EQ(translate("S", "Kept"), "Behalten");
    const std::string text = fileText();
    EXPECT_NE(text.find("\"eng\"\t\"S::Kept\"\t\"Behalten\"\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"eng\"\t\"S::Learned\"\t\"Learned\"\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"eng\"\t\"S::After\"\t\"After\"\r\n"), std::string::npos) << text;
}

TEST_F(kyDefaultMessageTranslatorFixture, LinesAddedByAnotherProcessSurviveASave)
{
    translate("S", "Mine");
    // Another process appends a line after ours were loaded.
    const std::string command = "printf '\"eng\"\\t\"S::Theirs\"\\t\"Ihres\"\\r\\n' | iconv -f UTF-8 -t UTF-16LE >> '" +
                                file() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    translate("S", "Later");
    const std::string text = fileText();
    EXPECT_NE(text.find("\"eng\"\t\"S::Theirs\"\t\"Ihres\"\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"eng\"\t\"S::Mine\"\t\"Mine\"\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"eng\"\t\"S::Later\"\t\"Later\"\r\n"), std::string::npos) << text;
    // And the merged line is known from then on.
    EXPECT_EQ(translate("S", "Theirs"), "Ihres");
}

TEST_F(kyDefaultMessageTranslatorFixture, FailedSaveLeavesTargetAndNoTemporaryFile)
{
    // A directory where the file should be: the replacement cannot happen.
    std::filesystem::create_directory(file());
    kyWriteWholeFile(file() + "/inside", {'x'});
    EXPECT_EQ(translate("S", "Unsaved"), "Unsaved");
    kyMessage::setTranslation("S", "eng", "Unsaved", "Kept in memory");
    EXPECT_EQ(translate("S", "Unsaved"), "Kept in memory");
    EXPECT_TRUE(std::filesystem::is_directory(file()));
    EXPECT_EQ(kyReadWholeFile(file() + "/inside"), std::vector<unsigned char>{'x'});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_directory.path()),
                            std::filesystem::directory_iterator()),
              1);
}

} // namespace
