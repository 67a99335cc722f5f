/*
 * Reads 16-bit tokens from a serialize adapter through m_lex and keeps the recent ones in a ring,
 * so that small parse functions can try a match and give back what did not fit. The ring covers
 * the stream positions from m_dropped up to m_tokenPos, so m_dropped + m_historyCount must equal
 * m_tokenPos between operations. A second ring saves a column for line feeds still in the history,
 * so that giving them back can restore line and column. Runs of one-byte characters are taken
 * straight from the adapter's direct window, with the same outcome as token-by-token reading.
 * Captures fetch text by position and fail once it has left the ring.
 */
#include "kyBasicParser.h"

#include "kyArray.h"
#include "kyError.h"
#include "kyMemory.h"
#include "kyProgress.h"
#include "kyUTF8.h"
#include "kyVersion.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <utility>

namespace {

constexpr unsigned int DEFAULT_MAX_HISTORY = 50000;
// Has to be a power of two, because ring indexes are wrapped with capacity - 1 as a mask.
constexpr unsigned int FIRST_HISTORY_CAPACITY = 1024;

// Rounds up to a power of two: 0 and 1 give 1, 1000 gives 1024, 1024 stays 1024.
unsigned int nextPowerOfTwo(unsigned int n)
{
    unsigned int p = 1;
    // The second test stops at the highest bit; one more shift would make p zero and the loop
    // would not end for a larger n.
    while (p < n && p < 0x80000000u)
        p <<= 1;
    return p;
}

inline bool isDigitToken(unsigned short t)
{
    return t >= '0' && t <= '9';
}

inline bool isAlphaToken(unsigned short t)
{
    return (t >= 'A' && t <= 'Z') || (t >= 'a' && t <= 'z');
}

inline bool isAllWhiteToken(unsigned short t)
{
    return t == 9 || t == 10 || t == 13 || t == 32;
}

} // namespace

// --- Construction --------------------------------------------------------------------

kyBasicParser::kyBasicParser()
    : m_lex(1, 1),
      m_history(nullptr),
      m_historyCapacity(0),
      m_historyMask(0),
      m_historyFirst(0),
      m_historyCount(0),
      m_historyLimit(0),
      m_lineFeeds(nullptr),
      m_lineCapacity(0),
      m_lineFirst(0),
      m_lineCount(0),
      m_progressTotal(0),
      m_lastPercentage(255),
      m_currentPercentage(0),
      m_line(0),
      m_column(0),
      m_tokenPos(0),
      m_dropped(0),
      m_maxHistory(DEFAULT_MAX_HISTORY),
      m_useProgress(1),
      m_textBuffer(nullptr),
      m_textCapacity(0)
{
    m_lex.useTokensOnly(1);
}

// Copies the reading state and the stored tokens. The adapter itself is shared, so a read through
// either parser moves the same input. The text buffer is only scratch space and starts empty.
kyBasicParser::kyBasicParser(const kyBasicParser& other)
    : m_lex(other.m_lex),
      m_error(other.m_error),
      m_history(nullptr),
      m_historyCapacity(0),
      m_historyMask(0),
      m_historyFirst(0),
      m_historyCount(0),
      m_historyLimit(0),
      m_lineFeeds(nullptr),
      m_lineCapacity(0),
      m_lineFirst(0),
      m_lineCount(0),
      m_adapter(other.m_adapter),
      m_progressMessage(other.m_progressMessage),
      m_progressTotal(other.m_progressTotal),
      m_lastPercentage(other.m_lastPercentage),
      m_currentPercentage(other.m_currentPercentage),
      m_line(other.m_line),
      m_column(other.m_column),
      m_tokenPos(other.m_tokenPos),
      m_dropped(other.m_dropped),
      m_maxHistory(other.m_maxHistory),
      m_useProgress(other.m_useProgress),
      m_textBuffer(nullptr),
      m_textCapacity(0)
{
    // The copy gets its own duplicate of the history (never a shared one), so
    // both readers can push back and take text independently.
    if (other.m_historyCapacity) {
        m_history = new unsigned short[other.m_historyCapacity];
        m_historyCapacity = other.m_historyCapacity;
        m_historyMask = other.m_historyMask;
        // The copy is written from index 0 in age order, which is why m_historyFirst stays 0 here
        // however the other ring was wrapped.
        for (unsigned int i = 0; i < other.m_historyCount; ++i)
            m_history[i] = other.historyAt(i);
        m_historyCount = other.m_historyCount;
    }
    if (other.m_lineCapacity) {
        m_lineFeeds = new LineFeed[other.m_lineCapacity];
        m_lineCapacity = other.m_lineCapacity;
        for (unsigned int i = 0; i < other.m_lineCount; ++i)
            m_lineFeeds[i] = other.m_lineFeeds[(other.m_lineFirst + i) & (other.m_lineCapacity - 1)];
        m_lineCount = other.m_lineCount;
    }
    // The limit is derived from capacity and maximum, so it can only be set once both are in
    // place.
    updateHistoryLimit();
}

kyBasicParser::~kyBasicParser()
{
    delete[] m_history;
    delete[] m_lineFeeds;
    delete[] m_textBuffer;
}

void kyBasicParser::setAdapter(kySerializeAdapter* adapter)
{
    m_adapter = adapter; // references the new adapter before releasing the old one
    // The length at this moment is the 100% mark for reportProgress, which later compares it with
    // what is left.
    m_progressTotal = adapter ? adapter->length() : 0;
}

// Returns counts, positions and the error text to the start. The allocated rings, the adapter and
// the maximum history size stay as they are.
void kyBasicParser::reset()
{
    m_error.clear();
    m_historyFirst = 0;
    m_historyCount = 0;
    m_lineFirst = 0;
    m_lineCount = 0;
    m_line = 0;
    m_column = 0;
    m_tokenPos = 0;
    m_dropped = 0;
    // 255 can't be a percentage, so the next report differs from it and is sent even when it is 0.
    m_lastPercentage = 255;
}

// Takes over another parser's input at its current position, including the tokens it has already
// read, so that this parser can push back or capture text the other one consumed. A null or
// identical parser leaves everything unchanged.
void kyBasicParser::continueParsingFrom(kyBasicParser* other)
{
    if (!other || other == this)
        return;
    setAdapter(other->getAdapter());
    // Replaces the total just set by setAdapter, which is only the length still left; with the old
    // total the percentage goes on instead of starting over.
    m_progressTotal = other->m_progressTotal;
    m_line = other->m_line;
    m_column = other->m_column;
    m_error = other->m_error;
    m_tokenPos = other->m_tokenPos;
    m_dropped = other->m_dropped;
    // The histories change hands with the columns of their line feeds.
    std::swap(m_history, other->m_history);
    std::swap(m_historyCapacity, other->m_historyCapacity);
    std::swap(m_historyMask, other->m_historyMask);
    std::swap(m_historyFirst, other->m_historyFirst);
    std::swap(m_historyCount, other->m_historyCount);
    std::swap(m_lineFeeds, other->m_lineFeeds);
    std::swap(m_lineCapacity, other->m_lineCapacity);
    std::swap(m_lineFirst, other->m_lineFirst);
    std::swap(m_lineCount, other->m_lineCount);
    // The maximum is not swapped, so each parser has to combine its own m_maxHistory with the ring
    // it now holds.
    updateHistoryLimit();
    other->updateHistoryLimit();
}

// --- History -------------------------------------------------------------------------

void kyBasicParser::updateHistoryLimit()
{
    // The smaller of the two bounds: with a ring of 1024 and a maximum of 50000 it is 1024, and
    // once the ring has grown to 65536 it is 50000.
    m_historyLimit = m_historyCapacity < m_maxHistory ? m_historyCapacity : m_maxHistory;
}

// Stored tokens are not dropped here. When the maximum falls from 200 to 50, a later
// appendHistorySlow drops down to 49 and then adds its token, unless a hold prevents it.
void kyBasicParser::setMaxBufferSize(unsigned int size)
{
    m_maxHistory = size;
    updateHistoryLimit();
}

// Doubles the ring, up to the power of two that covers the maximum: for 50000 it goes 1024, 2048
// and so on to 65536. The tokens are moved to the front in age order, since their wrapped places
// are wrong under the new mask.
void kyBasicParser::growHistory()
{
    unsigned int capacity = m_historyCapacity ? m_historyCapacity * 2 : FIRST_HISTORY_CAPACITY;
    const unsigned int enough = nextPowerOfTwo(m_maxHistory);
    if (capacity > enough)
        capacity = enough;
    // A held capture can fill the ring beyond the maximum. With a maximum of 4 and 4 held tokens
    // the cap above gives 4 again, so the size is taken from the count instead: nextPowerOfTwo(5)
    // is 8.
    if (capacity <= m_historyCount)
        capacity = nextPowerOfTwo(m_historyCount + 1);
    unsigned short* history = new unsigned short[capacity];
    for (unsigned int i = 0; i < m_historyCount; ++i)
        history[i] = historyAt(i);
    delete[] m_history;
    m_history = history;
    m_historyCapacity = capacity;
    m_historyMask = capacity - 1;
    m_historyFirst = 0;
    updateHistoryLimit();
}

// Grows the ring of line feed columns. It has no maximum of its own, as its entries leave together
// with their line feeds. Starting at 64 and doubling keeps the capacity a power of two, as the
// masks need.
void kyBasicParser::growLineColumns()
{
    const unsigned int capacity = m_lineCapacity ? m_lineCapacity * 2 : 64;
    LineFeed* lineFeeds = new LineFeed[capacity];
    for (unsigned int i = 0; i < m_lineCount; ++i)
        lineFeeds[i] = m_lineFeeds[(m_lineFirst + i) & (m_lineCapacity - 1)];
    delete[] m_lineFeeds;
    m_lineFeeds = lineFeeds;
    m_lineCapacity = capacity;
    m_lineFirst = 0;
}

// Removes the token at position m_dropped. The caller must make sure that there is one and that no
// hold covers it.
void kyBasicParser::dropOldestToken()
{
    const unsigned short token = m_history[m_historyFirst];
    m_historyFirst = (m_historyFirst + 1) & m_historyMask;
    --m_historyCount;
    ++m_dropped;
    // The oldest saved column belongs to the oldest line feed in the history, so the two have to
    // leave together; otherwise later push-backs would pair line feeds with the wrong columns.
    if (token == 10 && m_lineCount) {
        m_lineFirst = (m_lineFirst + 1) & (m_lineCapacity - 1);
        --m_lineCount;
    }
}

// Adds one token when room must be made first. It drops from the old end while the history is at
// its maximum, stops at a hold, and grows the ring if it is still full. So a hold can push the
// history past m_maxHistory, and the excess leaves on a later append.
void kyBasicParser::appendHistorySlow(unsigned short token)
{
    // A held capture keeps its tokens (setKeepFrom): only older ones are dropped.
    while (m_historyCount && m_historyCount >= m_maxHistory && m_dropped < m_keepFrom)
        dropOldestToken();
    if (m_maxHistory == 0 && m_historyCount == 0 && m_tokenPos < m_keepFrom) {
        // Nothing is kept: the token is dropped at once, with the column
        // saved for it when it is a line feed.
        ++m_dropped;
        if (token == 10 && m_lineCount) {
            m_lineFirst = (m_lineFirst + 1) & (m_lineCapacity - 1);
            --m_lineCount;
        }
        return;
    }
    if (m_historyCount == m_historyCapacity)
        growHistory();
    m_history[(m_historyFirst + m_historyCount) & m_historyMask] = token;
    ++m_historyCount;
    updateHistoryLimit();
}

// Records a run of one-byte characters with the result that recordToken would give for each in
// turn, but with block copies. Tokens, saved columns, line, column and position all have to end up
// the same on every branch.
void kyBasicParser::recordBytesSlow(const unsigned char* bytes, unsigned int count)
{
    if (count == 0)
        return;
    // The history takes the run whole when it fits below the limit (after
    // growing towards the maximum), or when its oldest tokens can leave for
    // it: no more of them than it holds, and all older than a held position.
    // Anything else (a tiny maximum, a hold in the way) goes token by token.
    unsigned long long total = static_cast<unsigned long long>(m_historyCount) + count;
    if (count > m_maxHistory && m_maxHistory != 0 &&
        static_cast<unsigned long long>(m_dropped) + (total - m_maxHistory) <= m_keepFrom) {
        // A run longer than the history, none of it held: the history ends
        // as its last tokens, so the tokens before them and everything held
        // now leave at once, counted for lines and columns without being kept.
        const unsigned int skip = count - m_maxHistory;
        skipLines(bytes, skip);
        // Everything kept and everything skipped counts as dropped. With a maximum of 4, 3 tokens
        // kept from position 0 and a run of 10, skip is 6 and both m_dropped and m_tokenPos become
        // 9; the last 4 bytes then bring m_tokenPos to 13.
        m_dropped += m_historyCount + skip;
        m_tokenPos += skip;
        m_historyCount = 0;
        m_historyFirst = 0;
        m_lineCount = 0;
        m_lineFirst = 0;
        bytes += skip;
        count = m_maxHistory;
        total = count;
    }
    // One doubling may not be enough: a total of 3000 takes a ring of 1024 through 2048 to 4096.
    while (total > m_historyLimit && m_historyCapacity < m_maxHistory)
        growHistory();
    if (total > m_historyLimit) {
        // Just the overflow leaves: with a maximum of 50000, 49990 tokens kept and a run of 30,
        // the oldest 20 go.
        const unsigned long long drop = total - m_maxHistory;
        if (m_maxHistory == 0 || drop > m_historyCount ||
            static_cast<unsigned long long>(m_dropped) + drop > m_keepFrom) {
            for (unsigned int i = 0; i < count; ++i)
                recordToken(bytes[i]);
            return;
        }
        m_historyFirst = static_cast<unsigned int>((m_historyFirst + drop) & m_historyMask);
        m_historyCount -= static_cast<unsigned int>(drop);
        m_dropped += static_cast<unsigned int>(drop);
        dropLineFeeds();
    }
    // The tokens, in at most two pieces of the ring.
    const unsigned int at = (m_historyFirst + m_historyCount) & m_historyMask;
    // With a ring of 1024 and at 1000, a run of 100 puts 24 tokens at the end and 76 at the start.
    const unsigned int first = count < m_historyCapacity - at ? count : m_historyCapacity - at;
    const bool headLineFeeds = copyBytes(m_history + at, bytes, first);
    // The copy has to stand left of the ||. With headLineFeeds first, a line feed in the first
    // piece would short-circuit the expression and the second piece would not be copied.
    const bool lineFeeds = copyBytes(m_history, bytes + first, count - first) || headLineFeeds;
    m_historyCount += count;
    if (lineFeeds)
        countLines(bytes, count);
    else
        m_column += count;
    // Comes after countLines, which computes the position of each line feed from m_tokenPos as the
    // start of the run.
    m_tokenPos += count;
}

// Moves line and column over bytes that will not be kept. No columns are saved, because tokens
// outside the history can't be given back.
void kyBasicParser::skipLines(const unsigned char* bytes, unsigned int count)
{
    // The line feeds among the bytes, then where the last one is.
    unsigned int lineFeeds = 0, i = 0;
#if defined(__SSE2__)
    const __m128i ten = _mm_set1_epi8(10), zero = _mm_setzero_si128();
    while (i + 16 <= count) {
        // Sixteen at a time, counted in byte lanes (each 10 subtracts its
        // lane's -1): at most 255 blocks before the lanes are summed.
        __m128i lanes = zero;
        const unsigned int blocks = std::min((count - i) / 16, 255u);
        for (unsigned int b = 0; b < blocks; ++b, i += 16)
            lanes = _mm_sub_epi8(
                lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), ten));
        // Adds the eight byte lanes of each half into one sum per half. The second half's sum sits
        // in 16-bit word 4, and 8 * 255 = 2040 fits easily.
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        lineFeeds += static_cast<unsigned int>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < count; ++i)
        lineFeeds += bytes[i] == 10;
    if (!lineFeeds) {
        m_column += count;
        return;
    }
    m_line += lineFeeds;
    unsigned int last = count - 1;
    // Needs no lower bound, since at least one line feed was counted. For "ab", a line feed and
    // "cd", last is 2 and the column becomes 5 - 1 - 2 = 2.
    while (bytes[last] != 10)
        --last;
    m_column = count - 1 - last;
}

// Moves line and column over bytes that are kept, and saves for each line feed the column it stood
// at. It must run while m_tokenPos is still the position of the first byte.
void kyBasicParser::countLines(const unsigned char* bytes, unsigned int count)
{
    unsigned int column = m_column, lineStart = 0, i = 0;
    // The first line continues at the current column, later ones start at 0. With m_column 5 and a
    // line feed at index 2, column 7 is saved; two more bytes then leave the column at 2. Line
    // feeds must arrive in ascending order.
    const auto lineFeed = [&](unsigned int at) {
        pushLineColumn(column + (at - lineStart), m_tokenPos + at);
        ++m_line;
        column = 0;
        lineStart = at + 1;
    };
#if defined(__SSE2__)
    // Sixteen bytes at a time: a bit for each byte that is 10, in order.
    for (const __m128i ten = _mm_set1_epi8(10); i + 16 <= count; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        // The lowest set bit is the earliest byte, and found &= found - 1 clears it, so line feeds
        // are handled in text order.
        for (unsigned int found = _mm_movemask_epi8(_mm_cmpeq_epi8(block, ten)); found; found &= found - 1)
            lineFeed(i + std::countr_zero(found));
    }
    if (i < count && count >= 16) {
        // The rest as the last sixteen bytes, without those already seen.
        const unsigned int at = count - 16;
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        // For 20 bytes the last block starts at 4 and i is 16, so the low 12 bits, bytes 4 to 15,
        // are masked out. Without that their line feeds would count twice. The shift stays below
        // 16, as some bytes are left.
        unsigned int found = static_cast<unsigned int>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(10))));
        for (found &= ~((1u << (i - at)) - 1u); found; found &= found - 1)
            lineFeed(at + std::countr_zero(found));
        i = count;
    }
#endif
    for (; i < count; ++i)
        if (bytes[i] == 10)
            lineFeed(i);
    m_column = column + (count - lineStart);
}

// The error text is set before the throw, so that whoever catches the value can still read the
// reason from m_error.
void kyBasicParser::outOfData()
{
    setError("Adapter out of Data");
    throw KY_BASIC_PARSE_OUT_OF_DATA;
}

// Gives the newest count tokens back to the input, first by the direct window and otherwise one at
// a time. Only tokens still in the history can go back, so a parse function can't retreat further
// than the history reaches.
void kyBasicParser::pushBackTokensSlow(unsigned int count)
{
    kySerializeAdapter* adapter = m_adapter.get();
    if (count > m_historyCount || (count && !adapter))
        kyExceptionThrows::kyThrowFatal("Too Large Pushback in basic parser");
    if (count == 0)
        return;
    if (unreadDirect(adapter, count))
        return;
    if (count > 1) {
        // Reserves for the largest size a 16-bit token can take: two bytes in Unicode text, up to
        // three in UTF-8, otherwise one.
        const unsigned int perToken = m_lex.isUnicode() ? 2 : m_lex.isUtf8() ? 3 : 1;
        adapter->allocPushBack(count * perToken);
    }
    for (unsigned int i = 0; i < count; ++i) {
        // Goes from newest to oldest, so the token pushed last is the one to be read first again.
        // Lowering the count first makes it the index of the newest token.
        --m_historyCount;
        const unsigned short token = historyAt(m_historyCount);
        m_lex.pushBack(adapter, token);
        unrecordToken(token);
    }
    m_tokenPos -= count;
}

void kyBasicParser::touchDirectTextSlow(unsigned int count)
{
    // touchDirectText drops the oldest tokens inline from a history at its
    // maximum size. Anything else (a history still growing, a hold in the way,
    // a maximum smaller than the tokens) comes here: the tokens are recorded
    // as reading records them and taken off again; the window is not moved.
    unsigned int available;
    const unsigned char* bytes = m_adapter->peekDirectBytes(available);
    if (count == 1)
        recordToken(bytes[0]);
    else
        recordBytes(bytes, count);
    if (count > m_historyCount) {
        // More than the history holds: taken, and the give-back fails.
        m_adapter->skipDirectBytes(count);
        pushBackTokens(count);
    }
    // Takes the tokens off the new end only. Old tokens dropped to make room stay dropped and
    // m_dropped is not moved back, just as after a real read and push-back.
    for (unsigned int i = 0; i < count; ++i) {
        --m_historyCount;
        unrecordToken(historyAt(m_historyCount));
    }
    m_tokenPos -= count;
}

// Returns false with nothing changed when the window can't serve, and the caller then pushes back
// token by token. All changes of state come after the last test.
bool kyBasicParser::unreadDirect(kySerializeAdapter* adapter, unsigned int count)
{
    // The tokens go back by moving the window's cursor back over their bytes,
    // which the next reads then take again from the window, when every token
    // is the byte there: a character of one byte (below 0x80 in UTF-8 text)
    // read from the window since it was placed. The input then reads exactly
    // as after giving the tokens back one by one.
    if (m_lex.isUnicode())
        return false;
    unsigned int behind;
    const unsigned char* start = adapter->peekDirectBehind(behind);
    if (behind < count)
        return false;
    // The tokens to return are the last count bytes before the cursor: with 10 bytes behind it and
    // a count of 3, bytes 7 to 9 are compared.
    const unsigned char* bytes = start + (behind - count);
    const unsigned int first = m_historyCount - count;
    // Bits a token of one byte does not have; the ring's stretch in at most two pieces.
    const unsigned int high = m_lex.isUtf8() ? 0xFF80u : 0xFF00u;
    const unsigned int at = (m_historyFirst + first) & m_historyMask;
    const unsigned int head = std::min(count, m_historyCapacity - at);
    unsigned int differ = 0;
    bool lineFeed = false;
    for (unsigned int i = 0; i < head; ++i) {
        const unsigned int token = m_history[at + i];
        // Any difference leaves a bit set. The second term catches what the XOR can't: in UTF-8
        // text a token 0xE9 may equal the byte there, yet that byte alone is not the character.
        differ |= (token ^ bytes[i]) | (token & high);
        lineFeed |= token == 10;
    }
    for (unsigned int i = head; i < count; ++i) {
        const unsigned int token = m_history[i - head];
        differ |= (token ^ bytes[i]) | (token & high);
        lineFeed |= token == 10;
    }
    if (differ)
        return false;
    adapter->unskipDirectBytes(count);
    // Positive for bytes given back, negative where readTokens and checkTokens take them; the two
    // have to balance.
    m_lex.countScanBytes(count);
    if (lineFeed) {
        // Newest first, because each line feed taken back needs the column saved for it last.
        for (unsigned int i = count; i > 0; --i)
            unrecordToken(historyAt(first + i - 1));
    } else {
        m_column = m_column > count ? m_column - count : 0;
    }
    // Lowered only now, as the loop above still reads these tokens from the ring.
    m_historyCount = first;
    m_tokenPos -= count;
    return true;
}

// Takes count tokens at once if they all lie in the direct window as one-byte characters,
// otherwise reads them singly. A null adapter also goes to the single reads.
void kyBasicParser::readTokens(unsigned int count)
{
    kySerializeAdapter* adapter = m_adapter.get();
    if (adapter && count) {
        // Has to run before the questions about Unicode and UTF-8, which decide whether a byte can
        // stand for a token.
        m_lex.detectEncoding(adapter);
        if (!m_lex.isUnicode()) {
            unsigned int available;
            const unsigned char* bytes = adapter->peekDirectBytes(available);
            if (bytes && available >= count) {
                bool single = true;
                if (m_lex.isUtf8()) {
                    unsigned char bits = 0;
                    // The OR of all bytes stays below 0x80 only if no byte has its top bit set, so
                    // one comparison covers the whole run.
                    for (unsigned int i = 0; i < count; ++i)
                        bits |= bytes[i];
                    single = bits < 0x80;
                }
                if (single) {
                    adapter->skipDirectBytes(count);
                    m_lex.countScanBytes(-static_cast<long long>(count));
                    // Still reads through the pointer obtained before the skip, so skipping must
                    // only move the cursor and leave the window's bytes in place.
                    recordBytes(bytes, count);
                    return;
                }
            }
        }
    }
    for (unsigned int i = 0; i < count; ++i)
        getNextToken(1);
}

// Accepts only stretches that lie wholly in the history. With m_dropped 100 and m_tokenPos 150,
// position 100 with 50 tokens passes, while position 99 or a count of 51 throws.
void kyBasicParser::checkTokenRange(unsigned int position, unsigned int count)
{
    // Added in 64 bits, so that a huge position plus count can't wrap round to a small,
    // valid-looking end.
    const unsigned long long end = static_cast<unsigned long long>(position) + count;
    if (position < m_dropped || end > m_tokenPos) {
        // The caller sees the failure through the error text as well as the
        // exception: text that fell out of the history is lost, not short.
        setError("Token position %d (%d tokens) is outside the token history (%d to %d)", position, count, m_dropped,
                 m_tokenPos);
        throw KY_BASIC_PARSE_TOKEN_POSITION;
    }
}

// Copies the tokens as 16-bit characters into a buffer reused between calls, then builds the
// string from it. Text no longer in the history raises an exception.
kyString kyBasicParser::getTokenData(unsigned int position, unsigned short count)
{
    checkTokenRange(position, count);
    if (count == 0)
        return kyString();
    if (m_textCapacity < count) {
        // Rounds up to the next hundred, so 101 tokens get 200 places and slightly longer texts
        // need no new buffer.
        const unsigned int capacity = (count + 99u) / 100u * 100u;
        delete[] m_textBuffer;
        m_textBuffer = nullptr;
        m_textBuffer = new char16_t[capacity];
        m_textCapacity = capacity;
    }
    const unsigned int first = position - m_dropped;
    unsigned int bits = 0;
    for (unsigned int i = 0; i < count; ++i) {
        const unsigned short token = historyAt(first + i);
        m_textBuffer[i] = token;
        bits |= token;
    }
    // The last argument is 1 when all tokens are below 0x80, which the OR of the tokens shows.
    return kyString(m_textBuffer, count, bits < 0x80 ? 1 : 0);
}

// Gives the stretch as UTF-8 bytes in two passes: the first adds up the encoded sizes so that the
// array is sized once, the second fills it. Both must measure a token alike, or the writes would
// not fit the size.
void kyBasicParser::getTokenData(unsigned int position, unsigned short count, kyArray<unsigned char>& bytes)
{
    checkTokenRange(position, count);
    const unsigned int first = position - m_dropped;
    unsigned int size = 0;
    for (unsigned int i = 0; i < count; ++i)
        size += kyUTF8Size(historyAt(first + i));
    bytes.setSize(size);
    unsigned int at = 0;
    char encoded[8];
    for (unsigned int i = 0; i < count; ++i) {
        const unsigned int n = kyUInt32ToUTF8(encoded, historyAt(first + i));
        for (unsigned int k = 0; k < n; ++k)
            bytes[at++] = static_cast<unsigned char>(encoded[k]);
    }
}

// Compares the next tokens with text. On 1 they are consumed; on 0 the read position is where it
// was, though old history may have been dropped. Case is folded with towupper, which follows the
// current C locale.
unsigned char kyBasicParser::checkTokens(const char16_t* text, unsigned int count, unsigned char caseInsensitive)
{
    kySerializeAdapter* adapter = m_adapter.get();
    if (!adapter || !adapter->lengthAtLeast(count))
        return 0;
    // A null text is refused only when there is something to compare.
    if (count && !text)
        return 0;
    // Characters of one byte waiting in the adapter's direct window are
    // compared in place: a match takes them as reading them would, a
    // mismatch leaves the history as reading them and giving them back would.
    unsigned int available = 0;
    const unsigned char* bytes = count ? peekDirectText(available) : nullptr;
    if (bytes && available >= count) {
        unsigned int i = 0;
        bool single = true;
        for (; i < count; ++i) {
            const unsigned short token = bytes[i];
            if (token >= 0x80) {
                single = false;
                break;
            }
            bool match = token == static_cast<unsigned short>(text[i]);
            if (!match && caseInsensitive)
                match = std::towupper(token) == std::towupper(static_cast<unsigned short>(text[i]));
            if (!match)
                break;
        }
        // A byte of 0x80 or more clears single, and the comparison starts again below from the
        // first character, as nothing has been taken yet. A mismatch found before such a byte is
        // already final.
        if (single) {
            if (i < count) {
                // The mismatching token counts too: for input "abx" against "abc", i is 2 and
                // three tokens are touched, as the slower loop below reads three and gives three
                // back.
                touchDirectText(i + 1);
                return 0;
            }
            adapter->skipDirectBytes(count);
            m_lex.countScanBytes(-static_cast<long long>(count));
            recordBytes(bytes, count);
            return 1;
        }
    }
    for (unsigned int i = 0; i < count; ++i) {
        // Whole characters only: a text that runs past the end does not match.
        if (!hasData()) {
            pushBackTokens(i);
            return 0;
        }
        const unsigned short token = getNextToken(0);
        bool match = token == static_cast<unsigned short>(text[i]);
        if (!match && caseInsensitive)
            match = std::towupper(token) == std::towupper(static_cast<unsigned short>(text[i]));
        if (!match) {
            pushBackTokens(i + 1);
            return 0;
        }
    }
    return 1;
}

// --- Errors and progress -------------------------------------------------------------

void kyBasicParser::setError(const kyString& format, KY_ARGUMENTS_16_DEF)
{
    // Formats from a copy, so that m_error itself can be passed as the format without being
    // overwritten while it is read.
    const kyString text(format);
    m_error.format(text, KY_ARGUMENTS_16_PASS);
}

void kyBasicParser::setProgressMessage(const kyString& format, KY_ARGUMENTS_16_DEF)
{
    const kyString text(format);
    m_progressMessage.format(text, KY_ARGUMENTS_16_PASS);
}

// Sends a message only when the whole percentage changes, so it can be called often. It stays
// silent without a message or a known total.
void kyBasicParser::reportProgress(unsigned char done)
{
    if (!m_useProgress || m_progressTotal == 0 || m_progressMessage.isEmpty())
        return;
    // Each new percentage goes with the message to the progress router
    // (the calling thread's progress interface, else the default one).
    if (done) {
        kyProgress::progress(100, m_progressMessage.getString());
        m_currentPercentage = 100;
        m_lastPercentage = 100;
        return;
    }
    kySerializeAdapter* adapter = m_adapter.get();
    const unsigned int left = adapter ? adapter->length() : 0;
    if (left > m_progressTotal)
        return; // a stream that grew since setAdapter: no meaningful share
    const unsigned long long read = m_progressTotal - left;
    // The product is formed in 64 bits, since 32 would overflow from about 43 million bytes read.
    // With a total of 200 and 150 left, 50 * 100 / 200 gives 25.
    m_currentPercentage = static_cast<unsigned char>(read * 100 / m_progressTotal);
    if (m_currentPercentage == m_lastPercentage)
        return;
    m_lastPercentage = m_currentPercentage;
    kyProgress::progress(m_currentPercentage, m_progressMessage.getString());
}

kyString kyBasicParser::parseResultString(kyParseResult result)
{
    switch (result) {
    case KY_PARSE_ERROR:
        return kyString("Error");
    case KY_PARSE_OK:
        return kyString("OK");
    case KY_PARSE_NO_MATCH:
        return kyString("No Match");
    }
    return kyString("Unknown Error");
}

// Knows no names: whatever is asked for ends as KY_PARSE_ERROR with the name in the error text,
// not as a mere no match.
kyParseResult kyBasicParser::parseFunction(const kyString& name)
{
    setError("Unknow parse function '%s'", name);
    return KY_PARSE_ERROR;
}

// --- Primitive parse functions -------------------------------------------------------

template <class Match>
kyParseResult kyBasicParser::parseOne(Match match)
{
    // Sets the contract of the single-token functions below: KY_PARSE_OK consumes exactly one
    // token, while no match, which includes the end of the input, consumes none.
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    if (match(getNextToken(0)))
        return KY_PARSE_OK;
    pushBackTokens(1);
    return KY_PARSE_NO_MATCH;
}

kyParseResult kyBasicParser::parseSP()
{
    return parseOne([](unsigned short t) { return t == 32; });
}

kyParseResult kyBasicParser::parseHT()
{
    return parseOne([](unsigned short t) { return t == 9; });
}

kyParseResult kyBasicParser::parseCR()
{
    return parseOne([](unsigned short t) { return t == 13; });
}

kyParseResult kyBasicParser::parseLF()
{
    return parseOne([](unsigned short t) { return t == 10; });
}

kyParseResult kyBasicParser::parseWS()
{
    return parseOne([](unsigned short t) { return t == 32 || t == 9; });
}

kyParseResult kyBasicParser::parseAllWS()
{
    return parseOne(isAllWhiteToken);
}

kyParseResult kyBasicParser::parseAllExceptWS()
{
    return parseOne([](unsigned short t) { return !isAllWhiteToken(t); });
}

kyParseResult kyBasicParser::parseCTL()
{
    return parseOne([](unsigned short t) { return t < 32 || t == 127; });
}

kyParseResult kyBasicParser::parseChar()
{
    return parseOne([](unsigned short t) { return t < 128; });
}

kyParseResult kyBasicParser::parseDigit()
{
    return parseOne(isDigitToken);
}

kyParseResult kyBasicParser::parseHex()
{
    return parseOne([](unsigned short t) { return isDigitToken(t) || (t >= 'A' && t <= 'F') || (t >= 'a' && t <= 'f'); });
}

kyParseResult kyBasicParser::parseAlpha()
{
    return parseOne(isAlphaToken);
}

kyParseResult kyBasicParser::parseLoAlpha()
{
    return parseOne([](unsigned short t) { return t >= 'a' && t <= 'z'; });
}

kyParseResult kyBasicParser::parseUpAlpha()
{
    return parseOne([](unsigned short t) { return t >= 'A' && t <= 'Z'; });
}

kyParseResult kyBasicParser::parseAlphaNum()
{
    return parseOne([](unsigned short t) { return isAlphaToken(t) || isDigitToken(t); });
}

// Matches 13 and 10 as a pair or not at all. Each way out gives back exactly what was read: one
// token if the first is wrong or the input ends after it, two if the second is wrong.
kyParseResult kyBasicParser::parseCRLF()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    if (getNextToken(0) != 13) {
        pushBackTokens(1);
        return KY_PARSE_NO_MATCH;
    }
    if (!hasData()) {
        pushBackTokens(1);
        return KY_PARSE_NO_MATCH;
    }
    if (getNextToken(0) != 10) {
        pushBackTokens(2);
        return KY_PARSE_NO_MATCH;
    }
    return KY_PARSE_OK;
}

// Takes a letter and then as many allowed tokens as follow. From "a_1+" it takes "a_1" with
// digitsAndUnderscore and only "a" without; a leading digit or underscore does not match.
kyParseResult kyBasicParser::parseWord(bool digitsAndUnderscore)
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    if (!isAlphaToken(getNextToken(0))) {
        pushBackTokens(1);
        return KY_PARSE_NO_MATCH;
    }
    while (hasData()) {
        const unsigned short t = getNextToken(0);
        if (!(isAlphaToken(t) || (digitsAndUnderscore && (isDigitToken(t) || t == '_')))) {
            pushBackTokens(1);
            break;
        }
    }
    return KY_PARSE_OK;
}

kyParseResult kyBasicParser::parseIdentifier()
{
    return parseWord(true);
}

kyParseResult kyBasicParser::parsePlainIdentifier()
{
    return parseWord(false);
}

// Consumes an optional sign and the digits after it, and gives back the token that ends the run:
// "-12a" leaves "a". Only tokens are consumed; no value is computed, so the length has no limit
// here.
kyParseResult kyBasicParser::parseInteger()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    const unsigned short first = getNextToken(0);
    if (!(first == '+' || first == '-' || isDigitToken(first))) {
        pushBackTokens(1);
        return KY_PARSE_NO_MATCH;
    }
    while (hasData()) {
        if (!isDigitToken(getNextToken(0))) {
            pushBackTokens(1);
            break;
        }
    }
    return KY_PARSE_OK;
}

// Takes everything up to the next white token, which stays in the input. If the input starts with
// one, the result is still KY_PARSE_OK with nothing consumed, so a caller that repeats this must
// skip the white space itself.
kyParseResult kyBasicParser::parsePlainText()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    while (hasData()) {
        if (isAllWhiteToken(getNextToken(0))) {
            pushBackTokens(1);
            break;
        }
    }
    return KY_PARSE_OK;
}

// Matches a backslash followed by second, as two tokens or none.
kyParseResult kyBasicParser::parseEscapePair(unsigned short second)
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    // The token is read before either test can fail, so one push-back is right for both a
    // different token and a backslash at the very end.
    if (getNextToken(0) != '\\' || !hasData()) {
        pushBackTokens(1);
        return KY_PARSE_NO_MATCH;
    }
    if (getNextToken(0) != second) {
        pushBackTokens(2);
        return KY_PARSE_NO_MATCH;
    }
    return KY_PARSE_OK;
}

kyParseResult kyBasicParser::parseQuoteTokenEscape()
{
    return parseEscapePair('"');
}

kyParseResult kyBasicParser::parseSingleQuoteTokenEscape()
{
    return parseEscapePair('\'');
}

kyParseResult kyBasicParser::parseSetTokenEscape()
{
    return parseEscapePair(']');
}

// Takes one unit of quoted content: an escaped quote as two tokens, or any single token except the
// quote itself. The escape is tried first; otherwise the backslash would be taken alone and the
// quote after it would look like the end.
kyParseResult kyBasicParser::parseTokenOrEscape(unsigned short quote)
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    if (parseEscapePair(quote) == KY_PARSE_OK)
        return KY_PARSE_OK;
    // A failed escape has given its tokens back, so this reads the same first token again. A
    // backslash before anything but the quote is therefore content of its own.
    if (getNextToken(0) == quote) {
        pushBackTokens(1);
        return KY_PARSE_NO_MATCH;
    }
    return KY_PARSE_OK;
}

kyParseResult kyBasicParser::parseQuoteToken()
{
    return parseTokenOrEscape('"');
}

kyParseResult kyBasicParser::parseSingleQuoteToken()
{
    return parseTokenOrEscape('\'');
}

kyParseResult kyBasicParser::parseSetToken()
{
    return parseTokenOrEscape(']');
}

// Matches an optional sign, digits, an optional fraction and an optional exponent. In each digit
// loop t ends as the first token that is not a digit, and the next part is chosen by it. If the
// input ends within digits, there is nothing to give back. A sign with nothing after it is an
// error rather than no match.
kyParseResult kyBasicParser::parseNumber()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    const unsigned int start = m_tokenPos;
    unsigned short t = getNextToken(0);
    if (t == '+' || t == '-') {
        if (!hasData()) {
            setError("%s", kyDebugLocationText(__FILE__, __LINE__, kyGetVersionString_base()));
            return KY_PARSE_ERROR;
        }
        t = getNextToken(0);
    }
    if (!isDigitToken(t)) {
        // Works out how much was read from the positions: one token for "x", two for "-x".
        pushBackTokens(m_tokenPos - start);
        return KY_PARSE_NO_MATCH;
    }
    do {
        if (!hasData())
            return KY_PARSE_OK;
        t = getNextToken(0);
    } while (isDigitToken(t));
    if (t == '.') {
        do {
            if (!hasData())
                return KY_PARSE_OK;
            t = getNextToken(0);
        } while (isDigitToken(t));
    }
    if (t == 'E' || t == 'e') {
        const unsigned int mark = m_tokenPos - 1; // position of the "e"
        t = getNextToken(1);
        if (t == '+' || t == '-') {
            if (!hasData()) {
                setError("%s", kyDebugLocationText(__FILE__, __LINE__, kyGetVersionString_base()));
                return KY_PARSE_ERROR;
            }
            t = getNextToken(0);
        }
        if (!isDigitToken(t)) {
            // No exponent digits: the number ends before the "e", which goes
            // back to the input with everything read after it.
            pushBackTokens(m_tokenPos - mark);
            return KY_PARSE_OK;
        }
        do {
            if (!hasData())
                return KY_PARSE_OK;
            t = getNextToken(0);
        } while (isDigitToken(t));
    }
    // The token that ended the number was read but is not part of it: "1.5e3," leaves the comma in
    // the input.
    pushBackTokens(1);
    return KY_PARSE_OK;
}

// Consumes a quoted string with both quotes. Escaped quotes are taken as pairs, so they don't end
// it.
kyParseResult kyBasicParser::parseString()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    if (getNextToken(0) != '"') {
        pushBackTokens(1);
        return KY_PARSE_NO_MATCH;
    }
    while (hasData()) {
        if (parseQuoteTokenEscape() == KY_PARSE_OK)
            continue;
        if (getNextToken(0) == '"') {
            // The closing quote goes back here so that the read after the loop takes it. That one
            // read then serves both ways out of the loop, and at the end of the input it is what
            // reports the missing quote.
            pushBackTokens(1);
            break;
        }
    }
    getNextToken(1); // the closing quote; out of data when the string is not closed
    return KY_PARSE_OK;
}

// Skipping nothing is also a success, so this can stand before any other parse function. Line ends
// are left in the input, unlike in skipAllWS.
kyParseResult kyBasicParser::skipWS()
{
    while (hasData()) {
        const unsigned short t = getNextToken(0);
        if (t != 9 && t != 32) {
            pushBackTokens(1);
            break;
        }
    }
    return KY_PARSE_OK;
}

kyParseResult kyBasicParser::skipAllWS()
{
    while (hasData()) {
        if (!isAllWhiteToken(getNextToken(0))) {
            pushBackTokens(1);
            break;
        }
    }
    return KY_PARSE_OK;
}

// Stops in front of the 13 or 10 and leaves it to be read, whereas skipToEOL below consumes the 10
// it stops at.
kyParseResult kyBasicParser::skipAllExceptCREOL()
{
    while (hasData()) {
        const unsigned short t = getNextToken(0);
        if (t == 13 || t == 10) {
            pushBackTokens(1);
            break;
        }
    }
    return KY_PARSE_OK;
}

kyParseResult kyBasicParser::skipToEOL()
{
    while (hasData()) {
        if (getNextToken(0) == 10)
            break;
    }
    return KY_PARSE_OK;
}

// Consumes up to and including a 13 directly followed by 10, or to the end of the input. A 10
// without a 13 before it does not end the skip.
kyParseResult kyBasicParser::skipToCREOL()
{
    while (hasData()) {
        if (getNextToken(0) != 13)
            continue;
        // The token after a 13 is consumed whatever it is.
        if (!hasData())
            break;
        if (getNextToken(0) == 10)
            break;
    }
    return KY_PARSE_OK;
}

// --- Captures ------------------------------------------------------------------------

namespace {

/// Hands a ky_malloc buffer to a kyString without copying it.
class kyStringAdopter : public kyString
{
public:
    // The string becomes the owner of the buffer, so the caller must not free or use it
    // afterwards.
    void adopt(char* buffer, unsigned short length) { adoptOwned(buffer, length); }
};

} // namespace

// Makes UTF-8 text from a stretch of the history with a single allocation: it measures first, then
// encodes into a buffer that the string takes over. Returns 0 with text unchanged when the result
// is too long for a kyString, and throws when the stretch is not in the history.
unsigned char kyBasicParser::getTokenText(unsigned int position, unsigned int count, kyString& text)
{
    if (position < m_dropped || static_cast<unsigned long long>(position) + count > m_tokenPos)
        checkTokenRange(position, count);
    if (count == 0) {
        text.clear();
        return 1;
    }
    // The stretch lies in at most two pieces of the ring.
    const unsigned int start = (m_historyFirst + (position - m_dropped)) & m_historyMask;
    const unsigned int firstCount = count < m_historyCapacity - start ? count : m_historyCapacity - start;
    // The second piece starts at index 0 of the ring and has a count of 0 when the stretch does
    // not wrap.
    const unsigned short* pieces[2] = {m_history + start, m_history};
    const unsigned int counts[2] = {firstCount, count - firstCount};
    unsigned int bits = 0;
    for (int p = 0; p < 2; ++p)
        for (unsigned int i = 0; i < counts[p]; ++i)
            bits |= pieces[p][i];
    unsigned long long size = count;
    // Sizes are added up only if some token is not ASCII; otherwise there is one byte per token.
    // The thresholds must agree with the encoder below, which writes without checking the buffer's
    // end.
    if (bits >= 0x80) {
        size = 0;
        for (int p = 0; p < 2; ++p)
            for (unsigned int i = 0; i < counts[p]; ++i) {
                const unsigned short token = pieces[p][i];
                size += token < 0x80 ? 1 : token < 0x800 ? 2 : 3;
            }
    }
    // Has to come before the allocation and the narrowing of size to unsigned short further down,
    // which would otherwise cut the length.
    if (size > kyString::MAX_LENGTH)
        return 0;
    char* buffer = static_cast<char*>(ky_malloc(size + 1));
    if (!buffer)
        KY_BAD_ALLOC();
    unsigned char* out = reinterpret_cast<unsigned char*>(buffer);
    for (int p = 0; p < 2; ++p) {
        const unsigned short* in = pieces[p];
        const unsigned int n = counts[p];
        if (bits < 0x80) {
            for (unsigned int i = 0; i < n; ++i)
                out[i] = static_cast<unsigned char>(in[i]);
            out += n;
            continue;
        }
        // Each token is encoded by itself: 0x20AC becomes E2 82 AC, from its top 4, middle 6 and
        // low 6 bits.
        for (unsigned int i = 0; i < n; ++i) {
            const unsigned short token = in[i];
            if (token < 0x80) {
                *out++ = static_cast<unsigned char>(token);
            } else if (token < 0x800) {
                *out++ = static_cast<unsigned char>(0xC0 | (token >> 6));
                *out++ = static_cast<unsigned char>(0x80 | (token & 0x3F));
            } else {
                *out++ = static_cast<unsigned char>(0xE0 | (token >> 12));
                *out++ = static_cast<unsigned char>(0x80 | ((token >> 6) & 0x3F));
                *out++ = static_cast<unsigned char>(0x80 | (token & 0x3F));
            }
        }
    }
    *out = 0;
    kyStringAdopter result;
    result.adopt(buffer, static_cast<unsigned short>(size));
    // Moved, so the buffer just filled ends up in text without another copy.
    text = std::move(result);
    return 1;
}

// Compares a stretch of the history with UTF-8 text without building a string. It encodes each
// token the way getTokenText does and checks it against the next bytes, so the two have to stay in
// step.
unsigned char kyBasicParser::equalTokens(unsigned int position, unsigned int count, const kyString& text)
{
    if (position < m_dropped || static_cast<unsigned long long>(position) + count > m_tokenPos)
        checkTokenRange(position, count);
    // Rules out impossible lengths early: 3 tokens can only equal a text of 3 to 9 bytes. The
    // product is 64-bit, so a large count can't overflow.
    if (count > text.length() || text.length() > 3ull * count)
        return 0; // every token takes one to three bytes
    const unsigned int first = position - m_dropped;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.getString());
    const unsigned char* end = bytes + text.length();
    for (unsigned int i = 0; i < count; ++i) {
        const unsigned short token = historyAt(first + i);
        if (token < 0x80) {
            if (bytes == end || *bytes != token)
                return 0;
            ++bytes;
        } else if (token < 0x800) {
            // The remaining length is tested first, so no byte past the end is read. A token 0xE9
            // has to meet C3 A9.
            if (end - bytes < 2 || bytes[0] != (0xC0 | (token >> 6)) || bytes[1] != (0x80 | (token & 0x3F)))
                return 0;
            bytes += 2;
        } else {
            if (end - bytes < 3 || bytes[0] != (0xE0 | (token >> 12)) || bytes[1] != (0x80 | ((token >> 6) & 0x3F)) ||
                bytes[2] != (0x80 | (token & 0x3F)))
                return 0;
            bytes += 3;
        }
    }
    // All tokens matched, but text may go on; only a comparison that also used up its bytes is
    // equal.
    return bytes == end ? 1 : 0;
}
