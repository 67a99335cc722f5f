#ifndef KYCOMMANDLINE_H
#define KYCOMMANDLINE_H

#include <string>
#include <vector>

/// Splits a command line into arguments by the quoting rules programs of the
/// design's platform apply to their own command line:
///   - spaces and tabs outside double quotes separate arguments;
///   - a double quote starts or ends a quoted part (which may be empty, so ""
///     is an empty argument); inside one, "" is one literal double quote;
///   - 2n backslashes before a double quote give n backslashes and the quote
///     acts as above; 2n+1 give n backslashes and a literal double quote;
///   - backslashes before anything else are literal.
/// The first argument (the program) ends at the first space or tab outside
/// quotes and takes no backslash escapes.
inline std::vector<std::string> kySplitCommandLine(const std::string& line)
{
    std::vector<std::string> arguments;
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (i < n && blank(line[i]))
        ++i;
    if (i >= n)
        return arguments;
    // The program name: quotes group, nothing escapes.
    {
        std::string program;
        bool quoted = false;
        for (; i < n; ++i) {
            const char c = line[i];
            if (c == '"')
                quoted = !quoted;
            else if (blank(c) && !quoted)
                break;
            else
                program += c;
        }
        arguments.push_back(program);
    }
    for (;;) {
        while (i < n && blank(line[i]))
            ++i;
        if (i >= n)
            break;
        std::string argument;
        bool quoted = false;
        while (i < n) {
            const char c = line[i];
            if (c == '\\') {
                std::size_t count = 0;
                while (i < n && line[i] == '\\') {
                    ++count;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    argument.append(count / 2, '\\');
                    if (count % 2) {
                        argument += '"';
                        ++i;
                    }
                } else {
                    argument.append(count, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    argument += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (blank(c) && !quoted)
                break;
            argument += c;
            ++i;
        }
        arguments.push_back(argument);
    }
    return arguments;
}

#endif
