#ifndef KYARGUMENTPARSER_H
#define KYARGUMENTPARSER_H

#include "kyBaseExport.h"
#include "kyRefList.h"
#include "kyReference.h"
#include "kyString.h"

/// Splits a command line into options (words that begin with a prefix,
/// normally "-") and plain arguments, and answers typed queries about them.
/// An option's values are the plain arguments that follow it up to the next
/// option; reading a value marks that argument consumed, so that the
/// remaining arguments are the positional ones. A syntax text, when set, is
/// shown for a help option, a wrong argument count and before an error ends
/// the program (exit code 99 for errors, 0 for help).
///
/// The queries are const but still mark arguments consumed and may set the
/// error text: the consumed flags live in the argument records.
class KYBASE_EXPORT kyArgumentParser
{
public:
    /// One option: its name without the prefix and the number of plain
    /// arguments before it.
    class KYBASE_EXPORT kyArgOption : public kyReference
    {
    public:
        kyArgOption(const kyString& name, unsigned int position) : m_name(name), m_position(position) {}
        kyReference* clone() const override;

        kyString m_name;
        unsigned int m_position;
    };

    /// One plain argument, quotes removed, and whether a query handed it out.
    class KYBASE_EXPORT kyArgArgument : public kyReference
    {
    public:
        explicit kyArgArgument(const kyString& text) : m_text(text), m_consumed(0) {}
        kyReference* clone() const override;

        kyString m_text;
        unsigned char m_consumed;
    };

    kyArgumentParser(const kyString& text, const kyString& prefix = "-");
    /// The values, from the program name on. Each value is one word as the
    /// program received it (spaces and quotes inside a value stay in it); the
    /// argument text is the values joined, each followed by one space.
    kyArgumentParser(int count, char** values, const kyString& prefix = "-");
    kyArgumentParser(int count, wchar_t** values, const kyString& prefix = "-");
    kyArgumentParser(const kyArgumentParser& other);
    kyArgumentParser& operator=(const kyArgumentParser& other);
    virtual ~kyArgumentParser();

    /// Clears the error text and both lists, keeps the text and splits it.
    void setArgumentString(const kyString& text, const kyString& prefix = "-");
    /// Keeps the syntax text; with a help option ("help" or "h", any case)
    /// shows it and ends the program with exit code 0.
    void setSyntaxString(const kyString& syntax);
    void exitOnError(unsigned char on);

    // --- Options ---------------------------------------------------------------

    unsigned char hasOption(const kyString& name, unsigned char caseSensitive = 1, unsigned int* position = nullptr,
                            unsigned int* valueCount = nullptr) const;
    /// All values of the option joined with single spaces, each marked consumed.
    kyString getOptionString(const kyString& name, unsigned char caseSensitive = 1) const;
    /// Value number index of the option, marked consumed; the default when
    /// the option is absent, or when the value is missing and optional is
    /// set; otherwise the error "Missing argument %d for option '-%s'" and
    /// the error exit, then "" (0 for the typed forms).
    kyString getOptionValue(const kyString& name, const kyString& defaultValue, unsigned int index,
                            unsigned char optional, unsigned char caseSensitive = 1) const;
    /// yesNo of the value: 1 for yes, true or a number above 0.
    unsigned char getOptionValue(const kyString& name, const unsigned char& defaultValue, unsigned int index,
                                 unsigned char optional, unsigned char caseSensitive = 1) const;
    signed char getOptionValue(const kyString& name, const signed char& defaultValue, unsigned int index,
                               unsigned char optional, unsigned char caseSensitive = 1) const;
    short getOptionValue(const kyString& name, const short& defaultValue, unsigned int index, unsigned char optional,
                         unsigned char caseSensitive = 1) const;
    unsigned short getOptionValue(const kyString& name, const unsigned short& defaultValue, unsigned int index,
                                  unsigned char optional, unsigned char caseSensitive = 1) const;
    int getOptionValue(const kyString& name, const int& defaultValue, unsigned int index, unsigned char optional,
                       unsigned char caseSensitive = 1) const;
    unsigned int getOptionValue(const kyString& name, const unsigned int& defaultValue, unsigned int index,
                                unsigned char optional, unsigned char caseSensitive = 1) const;
    long long getOptionValue(const kyString& name, const long long& defaultValue, unsigned int index,
                             unsigned char optional, unsigned char caseSensitive = 1) const;
    unsigned long long getOptionValue(const kyString& name, const unsigned long long& defaultValue,
                                      unsigned int index, unsigned char optional,
                                      unsigned char caseSensitive = 1) const;
    float getOptionValue(const kyString& name, const float& defaultValue, unsigned int index, unsigned char optional,
                         unsigned char caseSensitive = 1) const;
    double getOptionValue(const kyString& name, const double& defaultValue, unsigned int index,
                          unsigned char optional, unsigned char caseSensitive = 1) const;
    unsigned int getOptionCount() const;

    // --- Plain arguments ---------------------------------------------------------

    /// With onlyRemaining, number index among the remaining arguments, not
    /// marked; without, number index among all, marked consumed. "" when absent.
    kyString getArgument(unsigned int index, unsigned char onlyRemaining) const;
    unsigned int getArgumentCount(unsigned char onlyRemaining) const;
    /// The arguments joined with single spaces; one holding a space, line
    /// feed or carriage return is written between "'" characters.
    kyString getArgumentString(unsigned char onlyRemaining) const;
    /// The default when index is not below the number of all arguments;
    /// else number index among the remaining ones, not marked ("" when fewer remain).
    kyString getArgumentValue(unsigned int index, const kyString& defaultValue) const;
    unsigned char getArgumentValue(unsigned int index, const unsigned char& defaultValue) const;
    signed char getArgumentValue(unsigned int index, const signed char& defaultValue) const;
    short getArgumentValue(unsigned int index, const short& defaultValue) const;
    unsigned short getArgumentValue(unsigned int index, const unsigned short& defaultValue) const;
    int getArgumentValue(unsigned int index, const int& defaultValue) const;
    unsigned int getArgumentValue(unsigned int index, const unsigned int& defaultValue) const;
    long long getArgumentValue(unsigned int index, const long long& defaultValue) const;
    unsigned long long getArgumentValue(unsigned int index, const unsigned long long& defaultValue) const;
    double getArgumentValue(unsigned int index, const double& defaultValue) const;
    /// Ends the program with exit code 99 and a warning when the number of
    /// remaining arguments is not count.
    void checkArgumentCount(unsigned int count);

    kyString getArgOptString() const;
    kyString getError() const;
    unsigned char hasError() const;

private:
    void splitText(const kyString& text, const kyString& prefix);
    void addWord(const kyString& word, const kyString& prefix);
    kyArgOption* findOption(const kyString& name, unsigned char caseSensitive) const;
    kyArgArgument* argumentAt(unsigned int index, bool onlyRemaining) const;
    /// 1 with the value's text, 0 when the default is the answer, -1 after
    /// the missing-value error (when the error exit returned).
    int optionValueText(const kyString& name, unsigned int index, unsigned char optional,
                         unsigned char caseSensitive, kyString* text) const;
    void errorExit() const;
    void sendSyntax(int level) const;

    kyRefList<kyArgOption> m_options;
    kyRefList<kyArgArgument> m_arguments;
    mutable kyString m_error;
    kyString m_syntax;
    kyString m_text;
    unsigned char m_exitOnError;
};

#endif
