#ifndef KYFTPINTERPRETER_H
#define KYFTPINTERPRETER_H

#include "kyInterpreter.h"
#include "kyParserFunction.h"

/// The control channel of an FTP server as far as a client's log-in. One
/// command line per cycle: USER, PASS, QUIT, AUTH TLS/SSL and SYST are
/// answered, every other line with "504 NA\r\n". Replies are pushed as
/// single blocks to the response interface, which must be set before run().
///
/// Replies: USER "331 password needed\r\n" (usePassword() true) or
/// "200 ok\r\n"; PASS "200 ok\r\n"; AUTH "504 AUTH '%s' not supported\r\n"
/// with TLS or SSL; SYST "215 UNIX TolvaneSDK\r\n"; QUIT quits the
/// interpreter (the response interface gets quit()), then "504 NA\r\n".
///
/// Log-ins are checked: checkUser() and checkPassword() refuse unless an
/// application subclass accepts, so a plain FTP interpreter admits nobody. A
/// refused user or password gets no reply and stops the interpreter thread
/// after that line; later lines get no answer. The captured texts keep
/// what follows the command word, the separating space included (" anna"
/// for "USER anna"); the password never reaches a message, trace or error
/// text.
///
/// A subclass that overrides a check, rule or hook calls quitAndWait() first
/// in its destructor; an owner calls it before releasing a running one.
class KYBASE_EXPORT kyFTPInterpreter : public kyParserFunction<kyFTPInterpreter, kyInterpreter>
{
    KY_DECLARE_TYPE()

public:
    kyFTPInterpreter();
    ~kyFTPInterpreter() override;

    kyParseResult parseRule(const kyString& name) override
    {
        return kyParserFunction<kyFTPInterpreter, kyInterpreter>::parseRule(name);
    }

    /// Whether USER is answered 331 (a password follows) rather than 200.
    virtual bool usePassword();
    /// Whether the user (getUser()) may log in; false here.
    virtual bool checkUser();
    /// Whether the password (getPassword()) is right; false here.
    virtual bool checkPassword();

    const kyString& getUser() const { return m_user; }
    void setUser(const kyString& user) { m_user = user; }
    const kyString& getPassword() const { return m_password; }
    void setPassword(const kyString& password) { m_password = password; }

    // Grammar functions.
    kyParseResult fStart();
    kyParseResult fStop();
    kyParseResult fUser();
    kyParseResult fPassword();
    kyParseResult fAuth();
    kyParseResult fSyst();

private:
    // The token reader's functions the grammar names, called through
    // members of this class (the reader is not this object's first base).
    kyParseResult readSpace() { return parseSP(); }
    kyParseResult readWhiteSpace() { return parseAllWS(); }
    kyParseResult readIdentifier() { return parseIdentifier(); }
    kyParseResult readLineRest() { return parseAllExceptCREOL(); }
    kyParseResult readLineEnd() { return parseCRLF(); }

    /// Pushes text (without its terminating zero) to the response interface.
    void reply(const kyString& text);

    kyString m_user;
    kyString m_password;
    bool m_replySent;
};

#endif
