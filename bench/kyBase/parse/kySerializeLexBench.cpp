#include "kyBasicParser.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeLex.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <ctime>
#include <cstdlib>
#include <random>
#include <string>

// Tokens per second over about 4 MB of generated text: words, integers, reals
// and punctuation separated by blanks and line ends. The peer scans the same
// text with a hand-written loop around strtod and strtol, which is what a
// caller without the lexer would write. The peer runs first; the lexer's row
// then shows its throughput over the peer's (vs_strtod, from the CPU time of
// each loop: above 1 is faster than the peer).

namespace {

struct Corpus
{
    std::string text;
    std::string wide; // the same text as UTF-16LE with a mark
    unsigned long long tokens = 0;   // tokens without white space
    unsigned long long numbers = 0;  // of which numbers
    double sum = 0;                  // sum of all numbers
};

const Corpus& corpus()
{
    static const Corpus data = [] {
        Corpus c;
        std::mt19937 random(7);
        std::uniform_int_distribution<int> kind(0, 9);
        std::uniform_int_distribution<int> letters(1, 12);
        std::uniform_int_distribution<int> letter(0, 25);
        std::uniform_int_distribution<long long> integer(0, 4000000000LL);
        std::uniform_real_distribution<double> real(-1e6, 1e6);
        char buffer[64];
        while (c.text.size() < 4 * 1024 * 1024) {
            const int k = kind(random);
            if (k < 4) {
                const int n = letters(random);
                for (int i = 0; i < n; ++i)
                    c.text += static_cast<char>('a' + letter(random));
            } else if (k < 7) {
                const long long v = integer(random);
                std::snprintf(buffer, sizeof buffer, "%lld", v);
                c.text += buffer;
                c.sum += static_cast<double>(v);
                ++c.numbers;
            } else if (k < 9) {
                std::snprintf(buffer, sizeof buffer, "%.9g", real(random));
                c.text += buffer;
                c.sum += std::strtod(buffer, nullptr);
                ++c.numbers;
            } else {
                c.text += ';';
            }
            ++c.tokens;
            c.text += (c.tokens % 12 == 0) ? '\n' : ' ';
        }
        c.wide = "\xFF\xFE";
        for (char ch : c.text) {
            c.wide += ch;
            c.wide += '\0';
        }
        return c;
    }();
    return data;
}

/// CPU seconds of this thread.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// CPU seconds per pass of the peer's last run (0 before it ran).
double g_peerSeconds = 0;

void checkCounts(benchmark::State& state, unsigned long long tokens, unsigned long long numbers, double sum)
{
    const Corpus& c = corpus();
    if (tokens != c.tokens || numbers != c.numbers || std::abs(sum - c.sum) > 1e-6 * std::abs(c.sum))
        state.SkipWithError("scan result differs from the generated text");
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * c.tokens));
}

void BM_kySerializeLex_ReadTokens(benchmark::State& state)
{
    std::string text = corpus().text;
    unsigned long long tokens = 0, numbers = 0;
    double sum = 0;
    const double start = threadSeconds();
    for (auto _ : state) {
        kySerializeAdapterMemory adapter(text.data(), static_cast<unsigned int>(text.size()));
        kySerializeLex lex;
        tokens = numbers = 0;
        sum = 0;
        for (lex.read(&adapter); lex.getDataType() != KY_LEX_NONE; lex.read(&adapter)) {
            const kyLexDataType type = lex.getDataType();
            if (type == KY_LEX_WHITE_SPACE)
                continue;
            ++tokens;
            if (type & (KY_LEX_INTEGER | KY_LEX_LONG_INTEGER | KY_LEX_REAL)) {
                ++numbers;
                sum += lex.getNumber();
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    const double seconds = (threadSeconds() - start) / static_cast<double>(state.iterations());
    checkCounts(state, tokens, numbers, sum);
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * text.size()));
    if (g_peerSeconds > 0 && seconds > 0)
        state.counters["vs_strtod"] = g_peerSeconds / seconds;
}

void BM_kySerializeLex_ReadTokensWithText(benchmark::State& state)
{
    // As above, and every identifier's text is taken as a kyString.
    std::string text = corpus().text;
    unsigned long long tokens = 0, numbers = 0, characters = 0;
    double sum = 0;
    for (auto _ : state) {
        kySerializeAdapterMemory adapter(text.data(), static_cast<unsigned int>(text.size()));
        kySerializeLex lex;
        tokens = numbers = characters = 0;
        sum = 0;
        for (lex.read(&adapter); lex.getDataType() != KY_LEX_NONE; lex.read(&adapter)) {
            const kyLexDataType type = lex.getDataType();
            if (type == KY_LEX_WHITE_SPACE)
                continue;
            ++tokens;
            if (type == KY_LEX_IDENTIFIER) {
                characters += lex.getText().length();
            } else if (type & (KY_LEX_INTEGER | KY_LEX_LONG_INTEGER | KY_LEX_REAL)) {
                ++numbers;
                sum += lex.getNumber();
            }
        }
        benchmark::DoNotOptimize(characters);
    }
    checkCounts(state, tokens, numbers, sum);
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * text.size()));
}
BENCHMARK(BM_kySerializeLex_ReadTokensWithText)->Unit(benchmark::kMillisecond);

void BM_kySerializeLex_ReadTokensUtf16(benchmark::State& state)
{
    std::string text = corpus().wide;
    unsigned long long tokens = 0, numbers = 0;
    double sum = 0;
    for (auto _ : state) {
        kySerializeAdapterMemory adapter(text.data(), static_cast<unsigned int>(text.size()));
        kySerializeLex lex(1, 1);
        tokens = numbers = 0;
        sum = 0;
        for (lex.read(&adapter); lex.getDataType() != KY_LEX_NONE; lex.read(&adapter)) {
            const kyLexDataType type = lex.getDataType();
            if (type == KY_LEX_WHITE_SPACE)
                continue;
            ++tokens;
            if (type & (KY_LEX_INTEGER | KY_LEX_LONG_INTEGER | KY_LEX_REAL)) {
                ++numbers;
                sum += lex.getNumber();
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    checkCounts(state, tokens, numbers, sum);
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * text.size()));
}
BENCHMARK(BM_kySerializeLex_ReadTokensUtf16)->Unit(benchmark::kMillisecond);

/// The peer: the same token kinds found with a pointer loop, numbers converted
/// with strtol (integers) and strtod (reals).
void BM_kySerializeLex_StdStrtodScan(benchmark::State& state)
{
    const std::string& text = corpus().text;
    unsigned long long tokens = 0, numbers = 0;
    double sum = 0;
    const double start = threadSeconds();
    for (auto _ : state) {
        tokens = numbers = 0;
        sum = 0;
        const char* p = text.c_str();
        while (*p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                ++p;
                continue;
            }
            ++tokens;
            if (std::isalpha(c) || c == '_') {
                while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')
                    ++p;
            } else if (std::isdigit(c) || ((c == '-' || c == '+') && std::isdigit(static_cast<unsigned char>(p[1])))) {
                // Decide integer or real by looking ahead, as a tokenizer must.
                const char* q = p + 1;
                while (std::isdigit(static_cast<unsigned char>(*q)))
                    ++q;
                char* end = nullptr;
                if (*q == '.' || *q == 'e' || *q == 'E')
                    sum += std::strtod(p, &end);
                else
                    sum += static_cast<double>(std::strtoll(p, &end, 10));
                ++numbers;
                p = end;
            } else {
                ++p;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    g_peerSeconds = (threadSeconds() - start) / static_cast<double>(state.iterations());
    checkCounts(state, tokens, numbers, sum);
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * text.size()));
}
// The peer first, so that the lexer's row can be compared with it.
BENCHMARK(BM_kySerializeLex_StdStrtodScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kySerializeLex_ReadTokens)->Unit(benchmark::kMillisecond);

/// Characters through the token reader (history, lines, columns), one token
/// per character, against a plain byte loop counting line feeds.
void BM_kyBasicParser_GetNextToken(benchmark::State& state)
{
    std::string text = corpus().text;
    unsigned long long lines = 0;
    for (auto _ : state) {
        kyBasicParser parser;
        parser.setAdapter(new kySerializeAdapterMemory(text.data(), static_cast<unsigned int>(text.size())));
        while (parser.hasData())
            parser.getNextToken(0);
        lines = parser.getLine();
        benchmark::DoNotOptimize(lines);
    }
    unsigned long long expected = 0;
    for (char c : text)
        expected += c == '\n';
    if (lines != expected)
        state.SkipWithError("line count differs");
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * text.size()));
}
BENCHMARK(BM_kyBasicParser_GetNextToken)->Unit(benchmark::kMillisecond);

void BM_kyBasicParser_StdByteLoop(benchmark::State& state)
{
    const std::string& text = corpus().text;
    unsigned long long lines = 0;
    for (auto _ : state) {
        lines = 0;
        for (char c : text)
            lines += c == '\n';
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * text.size()));
}
BENCHMARK(BM_kyBasicParser_StdByteLoop)->Unit(benchmark::kMillisecond);

} // namespace
