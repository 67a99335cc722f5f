/*
 * Answers console lines by running a grammar whose rules call member functions. The constructor
 * binds the function names to members and compiles the grammar; exec then hands lines to
 * onCommand, which parses them with the rule main, and a matching rule calls its f function. These
 * functions get their arguments from marks, the positions that $ in the grammar records while
 * parsing, and reply through message. They return OK even for a command addressed to another
 * station, so such a line is ignored in silence rather than reported as a syntax error.
 */
#include "kyDebugCommandStation.h"

#include "kyHostInfo.h"
#include "kyKeyDatabase.h"
#include "kySerializeAdapterMemory.h"
#include "kyVersion.h"

#include <cstdint>

KY_DEFINE_TYPE(kyDebugCommandStation, kyReference);

namespace {

/// The console language, exactly as it is compiled (731 bytes).
const char s_debugStationGrammar[] =
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\tquit\t\t::= 'quit' fQuit;\t\t\tversion\t\t::= "
    "('version'|'ver') fVer;\t\t\talias\t\t::= 'alias' fAlias;\t\t\tset_var\t\t::= 'set' WS setters;\t\t\tget_var\t\t::= "
    "'get' WS getters;\t\t\tsetters\t\t::= set_alias|set_reg;\t\t\tgetters\t\t::= get_alias|get_reg;\t\t\tset_alias\t::= "
    "'alias' WS $ TXT $ WS $ TXT fSetAlias;\t\t\tget_alias\t::= 'alias' WS $ TXT fGetAlias;\t\t\tset_reg\t\t::= 'reg' WS $ "
    "id $ WS $ STR $ WS $ STR fSetReg;\t\t\tget_reg\t\t::= 'reg' WS $ id $ WS $ STR fGetReg;\t\t\thelp\t\t::= 'help' WS? $ "
    "id? fHelp;\t\t\treset\t\t::= 'reset' WS? $ reset_opts? fReset;\t\t\treset_opts  ::= reset_reg;\t\t\treset_reg\t::= "
    "'reg' WS $ id fResetReg;\t\t\texec\t\t::= 'exec' WS $ id $ WS $ STR fExec;\t\t\tmain\t\t::= "
    "(quit|version|alias|set_var|get_var|help|reset|exec); ";

static_assert(sizeof(s_debugStationGrammar) - 1 == 731, "the console grammar is 731 bytes");

/// The platform tag of this build (the one module packages carry).
const char s_debugStationPlatform[] = "linux64";

const char s_debugStationHelp[] =
    "\n------------------------ Help ------------------------\n"
    " quit                - stops the debugger\n"
    " version             - prints current version\n"
    " alias               - print current alias settings\n"
    " set [param] [value] - set [param] to [value]\n"
    " get [param]         - get [param] value\n"
    " help {topic}        - help on opt {topic}\n"
    " reset {param}       - reset on opt {param}\n"
    "------------------------------------------------------\r";

const char s_debugStationHelpReset[] = "\n-------------------- Help on reset --------------------\n"
                                       " reset              - resets all\n"
                                       " reset reg          - clears registry except machid\n"
                                       "-------------------------------------------------------\r";

const char s_debugStationHelpSet[] =
    "\n-------------------- Help on set ---------------------------------------------------\n"
    " set alias [network id num] [alias string name]      - set client alias\n"
    " set reg [alias] [\"reg key string\"] [\"reg value\"]    - set registry value\n"
    "------------------------------------------------------------------------------------\r";

const char s_debugStationHelpGet[] =
    "\n-------------------- Help on get --------------------------------------\n"
    " get alias [network id num]            - get client alias\n"
    " get reg [alias] [\"reg key string\"]    - get registry value\n"
    "-----------------------------------------------------------------------\r";

/// A quoted argument without its first and last character.
kyString debugStationUnquote(const kyString& text)
{
    // A shorter text has no pair of quotes to remove, and length() - 2 would go below zero. A
    // quoted ab has length 4 and gives the 2 characters from index 1.
    if (text.length() < 2)
        return kyString();
    return kyString(text.getString() + 1, static_cast<unsigned short>(text.length() - 2));
}

} // namespace

// The permission for key commands is decided once from this url, in lower case so that CON: counts
// too; a later open does not change it.
kyDebugCommandStation::kyDebugCommandStation(kyString url, bool echo)
    : kyReference(), kyCommandStation(url, echo), kyParserFunction<kyDebugCommandStation, kyBasicParser>(),
      m_useNoMatchResponse(false), m_allowKeyCommands(url.left(4).toLower() == "con:")
{
    registerFunction("STR", &kyDebugCommandStation::readString);
    registerFunction("WS", &kyDebugCommandStation::readWhiteSpace);
    registerFunction("NWS", &kyDebugCommandStation::readNonWhiteSpace);
    registerFunction("TXT", &kyDebugCommandStation::readText);
    registerFunction("num", &kyDebugCommandStation::readNumber);
    registerFunction("id", &kyDebugCommandStation::readIdentifier);
    registerFunction("int", &kyDebugCommandStation::readInteger);
    registerFunction("fQuit", &kyDebugCommandStation::fQuit);
    registerFunction("fVer", &kyDebugCommandStation::fVersion);
    registerFunction("fAlias", &kyDebugCommandStation::fAlias);
    registerFunction("fSetAlias", &kyDebugCommandStation::fSetAlias);
    registerFunction("fGetAlias", &kyDebugCommandStation::fGetAlias);
    registerFunction("fSetReg", &kyDebugCommandStation::fSetReg);
    registerFunction("fGetReg", &kyDebugCommandStation::fGetReg);
    registerFunction("fHelp", &kyDebugCommandStation::fHelp);
    registerFunction("fReset", &kyDebugCommandStation::fReset);
    registerFunction("fResetReg", &kyDebugCommandStation::fResetReg);
    registerFunction("fExec", &kyDebugCommandStation::fExec);
    // The grammar is passed as a memory URL made of its address and its length, 731 without the
    // closing zero. The array is static, so the address stays valid.
    compileGrammar(kyString::formatString(
        "mem:%lld,%d", static_cast<long long>(reinterpret_cast<std::uintptr_t>(s_debugStationGrammar)),
        static_cast<int>(sizeof(s_debugStationGrammar) - 1)));
    m_alias = kyKeyDatabase::getUserKey("KY_ALIAS", kyString(), 0, 1);
}

kyDebugCommandStation::~kyDebugCommandStation()
{
    // The reader thread never touches the grammar, but stop it before the
    // parts it may reach through onCommand go.
    kyCommandStation::stop(true);
}

bool kyDebugCommandStation::onCommand(const kyString& line)
{
    kyRefPointer<kySerializeAdapterMemory> input(
        new kySerializeAdapterMemory(reinterpret_cast<unsigned char*>(const_cast<char*>(line.getString())),
                                     line.length()));
    reset();
    setAdapter(input.get());
    const kyParseResult result = parseRule("main");
    setAdapter(nullptr);
    // False makes exec return and leave the later lines queued, while a line that merely matches
    // nothing returns true and lets it go on.
    if (result == KY_PARSE_ERROR)
        return false;
    if (result == KY_PARSE_NO_MATCH && m_useNoMatchResponse)
        message("\n Syntax Error! Type 'help' to see commands\r");
    return true;
}

bool kyDebugCommandStation::onExec(const kyString& command)
{
    message(kyString::formatString("\nExec:\"%s\" on '%s'\r", command, m_alias));
    return true;
}

kyString kyDebugCommandStation::textBetween(unsigned int start, unsigned int end)
{
    // Both positions are unsigned: with start 9 and end 7 the difference would wrap to a huge
    // length. Equal positions give an empty text.
    if (end <= start)
        return kyString();
    kyString text;
    getTokenText(start, end - start, text);
    return text;
}

void kyDebugCommandStation::takeArguments(kyString* arguments, unsigned int count)
{
    // Marks, newest first: the last argument's start, then for each earlier
    // argument its end and its start.
    unsigned int end = getTokenPos();
    // Uses 2 * count - 1 marks. For set alias 12 bob, counting positions from 0, the marks are 10,
    // 12 and 13 and the current position is 16: the first turn takes 13 to 16 (bob) and pops 12 as
    // the next end, the second takes 10 to 12 (the text 12). Argument 0 has none before it, so no
    // further mark is popped.
    for (unsigned int i = count; i-- > 0;) {
        const unsigned int start = popMark();
        arguments[i] = textBetween(start, end);
        if (i)
            end = popMark();
    }
}

kyParseResult kyDebugCommandStation::fQuit()
{
    // Must not wait: exec holds the station lock during the command, and the reader may need that
    // lock to finish its pass, so stop(true) could block for good. The OK result lets lines
    // already queued still run.
    kyCommandStation::stop(false);
    return KY_PARSE_OK;
}

kyParseResult kyDebugCommandStation::fVersion()
{
    message(kyString::formatString("\n----------------------------------\n TolvaneSDK version: %s\n Platform:%s\n Debug "
                                   "Enabled:%d\n User:%s\n----------------------------------\r",
                                   kyString(kyGetVersionString_base()), kyString(s_debugStationPlatform), 0,
                                   kyString(0LL, 10, 1)));
    return KY_PARSE_OK;
}

kyParseResult kyDebugCommandStation::fAlias()
{
    // Unlike get alias, this command names no addressee, so no check comes first. The reply shows
    // the identifier that set alias and get alias expect.
    message(kyString::formatString("\nNetworkID:%s  Alias:%s\r", getNetworkClientID(), m_alias));
    return KY_PARSE_OK;
}

kyParseResult kyDebugCommandStation::fSetAlias()
{
    kyString arguments[2];
    // Arguments are taken before the checks, so their marks are popped even when the command is
    // ignored.
    takeArguments(arguments, 2);
    if (!m_allowKeyCommands || arguments[0] != getNetworkClientID())
        return KY_PARSE_OK;
    // The new alias counts at once for commands addressed by alias; the user key keeps it for the
    // next constructor to read.
    m_alias = arguments[1];
    kyKeyDatabase::setUserKey("KY_ALIAS", m_alias, kyString(), 1);
    message(kyString::formatString("\n Alias set to '%s' on '%s'\r", arguments[1], arguments[0]));
    return KY_PARSE_OK;
}

kyParseResult kyDebugCommandStation::fGetAlias()
{
    kyString arguments[1];
    takeArguments(arguments, 1);
    if (arguments[0] != getNetworkClientID())
        return KY_PARSE_OK;
    message(kyString::formatString("\n Alias:%s\r", m_alias));
    return KY_PARSE_OK;
}

kyParseResult kyDebugCommandStation::fSetReg()
{
    kyString arguments[3];
    takeArguments(arguments, 3);
    if (!m_allowKeyCommands || m_alias.isEmpty() || arguments[0] != m_alias)
        return KY_PARSE_OK;
    // A STR argument still has its quotes: set reg bob "k" "v" arrives as bob, "k" and "v", and
    // the quotes come off before the key is used or shown.
    const kyString key = debugStationUnquote(arguments[1]);
    const kyString value = debugStationUnquote(arguments[2]);
    kyKeyDatabase::setUserKey(key, value, kyString(), 1);
    message(kyString::formatString("\n Reg '%s' set to '%s' on '%s'\r", key, value, arguments[0]));
    return KY_PARSE_OK;
}

kyParseResult kyDebugCommandStation::fGetReg()
{
    kyString arguments[2];
    takeArguments(arguments, 2);
    if (!m_allowKeyCommands || m_alias.isEmpty() || arguments[0] != m_alias)
        return KY_PARSE_OK;
    const kyString key = debugStationUnquote(arguments[1]);
    const kyString value = kyKeyDatabase::getUserKey(key, kyString(), 0, 1);
    message(kyString::formatString("\n Reg:'%s' = '%s'\r", key, value));
    return KY_PARSE_OK;
}

kyParseResult kyDebugCommandStation::fHelp()
{
    // The grammar sets a mark before the optional topic, so plain help captures an empty text and
    // gets the general page. A topic without a page, such as help quit, prints nothing.
    const kyString topic = getCapturedText();
    if (topic.isEmpty())
        message(s_debugStationHelp);
    else if (topic == "reset")
        message(s_debugStationHelpReset);
    else if (topic == "set")
        message(s_debugStationHelpSet);
    else if (topic == "get")
        message(s_debugStationHelpGet);
    return KY_PARSE_OK;
}

kyParseResult kyDebugCommandStation::fReset()
{
    // For reset reg bob the inner rule runs fResetReg first and this function afterwards; the text
    // captured here is then not empty, and the general answer is left out.
    if (getCapturedText().isEmpty())
        message("\n Reset\r");
    return KY_PARSE_OK;
}

kyParseResult kyDebugCommandStation::fResetReg()
{
    const kyString station = getCapturedText();
    if (!m_alias.isEmpty() && station == m_alias)
        message(kyString::formatString("\n Reset Reg on '%s'\r", m_alias));
    return KY_PARSE_OK;
}

kyParseResult kyDebugCommandStation::fExec()
{
    // The command runs from the newest mark; S lies between the two before it.
    const kyString command = getCapturedText().strip('"');
    // getCapturedText has already used up the newest mark, so it must run first. In exec bob "ls"
    // the marks are 5, 8 and 9: the command starts at 9, then 8 is popped as the end of the name
    // and 5 as its start.
    const unsigned int end = popMark();
    const unsigned int start = popMark();
    const kyString station = textBetween(start, end);
    if (m_alias.isEmpty() || station != m_alias)
        return KY_PARSE_OK;
    // False stops only the reader, without waiting because the station lock is held here too; exec
    // goes on with the queued lines.
    if (!onExec(command))
        kyCommandStation::stop(false);
    return KY_PARSE_OK;
}
