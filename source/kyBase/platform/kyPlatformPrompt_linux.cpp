/*
 * Asks on standard error and maps the first non-blank character of the typed line to an answer,
 * repeating the question while that character is unknown.
 */
#include "kyPlatformPrompt.h"

#include <cctype>
#include <cstdio>
#include <unistd.h>

int kyPlatformAssertPrompt(const char* caption, const char* body)
{
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
        return KY_PROMPT_IGNORE;
    std::fprintf(stderr, "\n%s\n%s\n", caption ? caption : "", body ? body : "");
    for (;;) {
        std::fputs("[A]bort, [R]etry, [I]gnore? ", stderr);
        std::fflush(stderr);
        char line[128];
        if (!std::fgets(line, sizeof(line), stdin))
            return KY_PROMPT_IGNORE;
        const char* c = line;
        while (*c == ' ' || *c == '\t')
            ++c;
        switch (std::tolower(static_cast<unsigned char>(*c))) {
        case 'a': return KY_PROMPT_ABORT;
        case 'r': return KY_PROMPT_RETRY;
        // Enter alone leaves just the newline that fgets keeps, so it counts as Ignore.
        case 'i':
        case '\n':
        case '\r':
        case 0: return KY_PROMPT_IGNORE;
        default: break;
        }
    }
}
