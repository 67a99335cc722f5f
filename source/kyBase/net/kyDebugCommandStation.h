#ifndef KYDEBUGCOMMANDSTATION_H
#define KYDEBUGCOMMANDSTATION_H

#include "kyCommandStation.h"
#include "kyParserFunction.h"
#include "kyReference.h"

/// A command station whose lines are parsed by a grammar into a small
/// console language for diagnosing a running process: quit, version (ver),
/// alias, set alias N A, get alias N, set reg S "K" "V", get reg S "K",
/// help {reset|set|get}, reset, reset reg S, exec S "C".
///
/// Commands that read or change state name the station they are meant
/// for: by its alias (the user key KY_ALIAS, read at construction) or, for
/// the alias commands, by the network client identifier of the thread that
/// runs exec (getNetworkClientID). Commands meant for others, and every
/// command addressed by alias while the alias is empty, do nothing.
///
/// The key commands (set reg, get reg) and set alias act only while
/// getAllowKeyCommands() is true: at first only on a station whose stream is
/// the local console ("con:"), since any peer on a shared channel could
/// otherwise read and write keys; the application allows them elsewhere.
///
/// A line that matches no command gets "\n Syntax Error! Type 'help' to see
/// commands\r" only with setUseNoMatchResponse(true); a line whose
/// evaluation fails (an unterminated quoted string) makes exec return false.
class KYBASE_EXPORT kyDebugCommandStation : public kyReference,
                                            public kyCommandStation,
                                            public kyParserFunction<kyDebugCommandStation, kyBasicParser>
{
    KY_DECLARE_TYPE()

public:
    explicit kyDebugCommandStation(kyString url = "con:", bool echo = true);
    ~kyDebugCommandStation() override;

    bool useDeepCopy() const override { return false; }

    const kyString& getAlias() const { return m_alias; }
    /// Changes the member only (no key is written).
    void setAlias(const kyString& alias) { m_alias = alias; }
    const bool& getUseNoMatchResponse() const { return m_useNoMatchResponse; }
    void setUseNoMatchResponse(const bool& on) { m_useNoMatchResponse = on; }
    /// Whether set reg, get reg and set alias act (see the class notes).
    const bool& getAllowKeyCommands() const { return m_allowKeyCommands; }
    void setAllowKeyCommands(const bool& on) { m_allowKeyCommands = on; }

    /// The exec command's hook: here it replies "\nExec:\"%s\" on '%s'\r"
    /// with the command and the alias and returns true. False asks the
    /// station thread to stop.
    virtual bool onExec(const kyString& command);

    // Rule functions (each answers OK).
    kyParseResult fQuit();
    kyParseResult fVersion();
    kyParseResult fAlias();
    kyParseResult fSetAlias();
    kyParseResult fGetAlias();
    kyParseResult fSetReg();
    kyParseResult fGetReg();
    kyParseResult fHelp();
    kyParseResult fReset();
    kyParseResult fResetReg();
    kyParseResult fExec();

protected:
    bool onCommand(const kyString& line) override;

private:
    // The token reader's functions the grammar names, called through
    // members of this class (the reader is not this object's first base).
    kyParseResult readString() { return parseString(); }
    kyParseResult readWhiteSpace() { return skipAllWS(); }
    kyParseResult readNonWhiteSpace() { return parseAllExceptWS(); }
    kyParseResult readText() { return parsePlainText(); }
    kyParseResult readNumber() { return parseNumber(); }
    kyParseResult readIdentifier() { return parseIdentifier(); }
    kyParseResult readInteger() { return parseInteger(); }

    /// The text between the two token positions.
    kyString textBetween(unsigned int start, unsigned int end);
    /// Pops the newest marks, giving the arguments of a function whose last
    /// argument runs up to the current position (count arguments, each
    /// between a pair of marks but the last).
    void takeArguments(kyString* arguments, unsigned int count);

    bool m_useNoMatchResponse;
    bool m_allowKeyCommands;
    kyString m_alias;
};

#endif
