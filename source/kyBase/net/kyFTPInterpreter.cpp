/*
 * Answers the log-in commands of an FTP control channel through a small grammar whose rules call
 * back into this class. For each line, fStart clears m_replySent, the matching command function
 * replies and sets it, and fStop sends a default answer if it is still clear. The user and
 * password functions store the captured text first, so that the virtual checks can read it from
 * the members.
 */
#include "kyFTPInterpreter.h"

#include <cstdint>

KY_DEFINE_TYPE(kyFTPInterpreter, kyInterpreter);

namespace {

/// The grammar: one evaluation of "main" per command line.
const char s_ftpInterpreterGrammar[] =
    "\t\tftp\t\t::= user|passwd|quit|auth|syst|EOL;\t\t"
    "syst\t\t::= 'SYST' fSyst EOL;\t\t"
    "auth\t\t::= 'AUTH' SP+ $ auth_opt fAuth EOL;\t\t"
    "auth_opt\t::= 'TLS' | 'SSL';\t\t"
    "user\t\t::= 'USER' $ EOL fUser;\t\t"
    "quit\t\t::= 'QUIT' EOL fQuit;\t\t"
    "passwd\t\t::= 'PASS' $ EOL fPass;\t\t"
    "main\t\t::= fStart ftp fStop CRLF;\t\t";

} // namespace

kyFTPInterpreter::kyFTPInterpreter() : kyParserFunction<kyFTPInterpreter, kyInterpreter>(), m_replySent(false)
{
    m_startRuleName = "main";
    registerFunction("SP", &kyFTPInterpreter::readSpace);
    registerFunction("WS", &kyFTPInterpreter::readWhiteSpace);
    registerFunction("ID", &kyFTPInterpreter::readIdentifier);
    registerFunction("EOL", &kyFTPInterpreter::readLineRest);
    // The names must match those in the grammar text, which is compiled last, when every function
    // is registered.
    registerFunction("CRLF", &kyFTPInterpreter::readLineEnd);
    registerFunction("fQuit", &kyInterpreter::fQuit);
    registerFunction("fUser", &kyFTPInterpreter::fUser);
    registerFunction("fPass", &kyFTPInterpreter::fPassword);
    registerFunction("fAuth", &kyFTPInterpreter::fAuth);
    registerFunction("fSyst", &kyFTPInterpreter::fSyst);
    registerFunction("fStart", &kyFTPInterpreter::fStart);
    registerFunction("fStop", &kyFTPInterpreter::fStop);
    // Hands the grammar over as an address and a length in a "mem:" url. The length leaves out the
    // terminating zero.
    compileGrammar(kyString::formatString("mem:%lld,%d",
                                          static_cast<long long>(reinterpret_cast<std::uintptr_t>(s_ftpInterpreterGrammar)),
                                          static_cast<int>(sizeof(s_ftpInterpreterGrammar) - 1)));
}

kyFTPInterpreter::~kyFTPInterpreter()
{
    // Ends the thread while this object's members still exist, since the rules it runs use them.
    quitAndWait();
}

bool kyFTPInterpreter::usePassword()
{
    return true;
}

bool kyFTPInterpreter::checkUser()
{
    return false;
}

bool kyFTPInterpreter::checkPassword()
{
    return false;
}

void kyFTPInterpreter::reply(const kyString& text)
{
    // Without a response interface the reply is dropped. The cast is needed because push takes a
    // non-const pointer.
    if (m_responseInterface)
        m_responseInterface->push(reinterpret_cast<unsigned char*>(const_cast<char*>(text.getString())), text.length());
}

kyParseResult kyFTPInterpreter::fStart()
{
    m_replySent = false;
    return KY_PARSE_OK;
}

kyParseResult kyFTPInterpreter::fStop()
{
    // A line such as "NOOP" matches only the EOL alternative, which calls no command function, so
    // the flag is still clear and the 504 goes out.
    if (!m_replySent) {
        reply("504 NA\r\n");
        m_replySent = true;
    }
    return KY_PARSE_OK;
}

kyParseResult kyFTPInterpreter::fUser()
{
    m_user = getCapturedText();
    if (!checkUser()) {
        // Asks the thread to stop without waiting, as this code runs on that thread and would
        // otherwise wait for itself.
        stop(false);
        return KY_PARSE_ERROR;
    }
    reply(usePassword() ? "331 password needed\r\n" : "200 ok\r\n");
    m_replySent = true;
    return KY_PARSE_OK;
}

kyParseResult kyFTPInterpreter::fPassword()
{
    m_password = getCapturedText();
    if (!checkPassword()) {
        stop(false);
        return KY_PARSE_ERROR;
    }
    reply("200 ok\r\n");
    m_replySent = true;
    return KY_PARSE_OK;
}

kyParseResult kyFTPInterpreter::fAuth()
{
    reply(kyString::formatString("504 AUTH '%s' not supported\r\n", getCapturedText()));
    m_replySent = true;
    return KY_PARSE_OK;
}

kyParseResult kyFTPInterpreter::fSyst()
{
    m_replySent = true;
    reply("215 UNIX TolvaneSDK\r\n");
    return KY_PARSE_OK;
}
