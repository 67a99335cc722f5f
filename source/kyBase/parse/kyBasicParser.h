#ifndef KYBASICPARSER_H
#define KYBASICPARSER_H

#include "kyArgument.h"
#include "kyBaseExport.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"
#include "kySerializeLex.h"
#include "kyString.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

template <class T>
class kyArray;

/// The result of every parse function.
enum kyParseResult : unsigned int {
    KY_PARSE_ERROR = 0,
    KY_PARSE_OK = 1,
    KY_PARSE_NO_MATCH = 2,
};

/// Thrown by value inside the parsers; the grammar evaluator and the XML reader
/// and writer catch it and end their operation.
enum kyBasicParseException : unsigned int {
    /// A read that needs a character finds no data (error text "Adapter out of Data").
    KY_BASIC_PARSE_OUT_OF_DATA = 0,
    /// Token text was asked for outside the token history.
    KY_BASIC_PARSE_TOKEN_POSITION = 1,
    /// An XML reader callback stopped the read.
    KY_BASIC_PARSE_CALLBACK_STOP = 2,
    /// An XML write operation refused its text.
    KY_BASIC_PARSE_WRITE_ERROR = 3,
};

/// The token reader under every parser of the system. It reads the characters
/// of an adapter one at a time as 16-bit tokens through its own lexer (8-bit,
/// UTF-8 or UTF-16 with byte-order-mark detection), keeps a bounded history of
/// the tokens read (50,000 by default) so that recent tokens can be pushed back
/// and read again or returned as text, counts lines, columns and an absolute
/// token position, and carries an error text and a progress message.
///
/// Invariant: token position = dropped count + tokens in the history; the
/// history holds exactly the tokens at positions dropped count .. position - 1.
///
/// The primitive parse functions recognise single characters and small lexical
/// forms. A function that answers KY_PARSE_NO_MATCH leaves the input as it found
/// it, so that alternatives can be tried one after the other.
///
/// One thread at a time; nothing is locked.
class KYBASE_EXPORT kyBasicParser
{
public:
    kyBasicParser();
    /// Copies the reader with its lexer state, counters and a duplicate of the
    /// token history; the adapter is shared, or cloned when it asks for deep copies.
    kyBasicParser(const kyBasicParser& other);
    kyBasicParser& operator=(const kyBasicParser&) = delete;
    virtual ~kyBasicParser();

    // --- Set-up --------------------------------------------------------------

    /// Binds the input (taking a reference first, then releasing the old one)
    /// and records its length as the progress total. History, position, line
    /// and column stay.
    void setAdapter(kySerializeAdapter* adapter);
    kySerializeAdapter* getAdapter() const { return m_adapter.get(); }
    /// Forgets error text, history, line, column, position and dropped count.
    /// The adapter, the lexer's encoding, the progress message and the maximum
    /// history stay.
    void reset();
    /// Continues where other stands: its adapter, progress total, line,
    /// column, error text, position and dropped count; the two readers exchange
    /// their token histories.
    void continueParsingFrom(kyBasicParser* other);

    // --- Reading -------------------------------------------------------------

    /// The next token. With check set and no whole character left: error text
    /// "Adapter out of Data" and KY_BASIC_PARSE_OUT_OF_DATA is thrown. Without
    /// check the caller must know that data is there (at the end the token is
    /// what the adapter gives there).
    unsigned short getNextToken(unsigned char check)
    {
        kySerializeAdapter* adapter = m_adapter.get();
        if (!adapter || (check && !hasData()))
            outOfData();
        const unsigned short token = m_lex.getLexToken(adapter);
        recordToken(token);
        return token;
    }
    /// Returns the count newest tokens to the input; more than the history holds
    /// is the fatal "Too Large Pushback in basic parser" (nothing changes).
    void pushBackTokens(unsigned int count)
    {
        // One token that is the last byte read from the adapter's direct
        // window (the parse functions' look-ahead) goes back inline.
        if (count == 1 && m_historyCount != 0 && !m_lex.isUnicode()) {
            kySerializeAdapter* adapter = m_adapter.get();
            unsigned int behind;
            const unsigned char* bytes = adapter ? adapter->peekDirectBehind(behind) : nullptr;
            const unsigned short token = historyAt(m_historyCount - 1);
            if (bytes && behind != 0 && bytes[behind - 1] == token && token < (m_lex.isUtf8() ? 0x80 : 0x100)) {
                adapter->unskipDirectBytes(1);
                m_lex.countScanBytes(1);
                unrecordToken(token);
                --m_historyCount;
                --m_tokenPos;
                return;
            }
        }
        pushBackTokensSlow(count);
    }
    /// count calls of getNextToken(1): the same tokens, history, line,
    /// column, position and scan budget. Single-byte characters waiting in
    /// the adapter's direct window are taken as one run.
    void readTokens(unsigned int count);
    unsigned int getTokenPos() const { return m_tokenPos; }
    /// The text (UTF-8) of count tokens from the absolute position. A stretch
    /// that is not wholly in the history sets the error text and throws
    /// KY_BASIC_PARSE_TOKEN_POSITION.
    kyString getTokenData(unsigned int position, unsigned short count);
    /// The same stretch as UTF-8 bytes.
    void getTokenData(unsigned int position, unsigned short count, kyArray<unsigned char>& bytes);
    /// Whether the next count tokens spell text (16-bit units); with
    /// caseInsensitive, towupper of both sides is compared. On a match the
    /// tokens stay consumed; otherwise the input is unchanged.
    unsigned char checkTokens(const char16_t* text, unsigned int count, unsigned char caseInsensitive);
    /// True when an adapter is set and a whole character can be read (two
    /// bytes in 16-bit mode). A pending byte-order mark is detected first.
    unsigned char hasData()
    {
        kySerializeAdapter* adapter = m_adapter.get();
        if (!adapter)
            return 0;
        m_lex.detectEncoding(adapter);
        return adapter->hasData(m_lex.getTokenSize()) ? 1 : 0;
    }

    unsigned int getLine() const { return m_line; }
    void setLine(unsigned int line) { m_line = line; }
    unsigned int getColumn() const { return m_column; }
    void setColumn(unsigned int column) { m_column = column; }
    /// Tokens dropped from the front of the history so far.
    unsigned int getDroppedCount() const { return m_dropped; }
    /// Tokens currently held in the history.
    unsigned int getHistorySize() const { return m_historyCount; }

    /// The most tokens kept in the history; a smaller value takes effect at
    /// the next token read.
    unsigned int getMaxBufferSize() const { return m_maxHistory; }
    void setMaxBufferSize(unsigned int size);

    /// 16-bit characters in the given byte order (UTF-8 off), or UTF-8 decoding
    /// (16-bit off): forwarded to the lexer.
    void useUnicode(unsigned char on, unsigned char bigEndian) { m_lex.useUnicode(on, bigEndian); }
    void useUtf8(unsigned char on) { m_lex.useUtf8(on); }
    kySerializeLex& getLexer() { return m_lex; }

    // --- Errors and progress -------------------------------------------------

    /// The error text becomes format formatted with the arguments; the error
    /// text itself may be passed as the format.
    void setError(const kyString& format, KY_ARGUMENTS_16_DECL);
    unsigned char hasError() const { return m_error.isEmpty() ? 0 : 1; }
    const kyString& getError() const { return m_error; }

    void setProgressMessage(const kyString& format, KY_ARGUMENTS_16_DECL);
    unsigned char hasProgressMessage() const { return m_progressMessage.isEmpty() ? 0 : 1; }
    const kyString& getProgressMessage() const { return m_progressMessage; }
    /// Computes the share of the input read so far (bytes consumed of the
    /// adapter's length at setAdapter) and, when it changed, reports it with
    /// the progress message through kyProgress::progress; with done set it
    /// reports 100. Nothing while progress is off, without a message or
    /// without a total.
    void reportProgress(unsigned char done);
    unsigned char useProgress() const { return m_useProgress; }
    void useProgress(unsigned char on) { m_useProgress = on ? 1 : 0; }
    /// The last percentage reported; 255 when none was.
    unsigned char getLastProgress() const { return m_lastPercentage; }
    /// The percentage computed by the last reportProgress.
    unsigned char getCurrentProgress() const { return m_currentPercentage; }

    /// "Error", "OK", "No Match", or "Unknown Error" for any other value.
    static kyString parseResultString(kyParseResult result);
    /// The base version knows no function: error text "Unknow parse function
    /// '%s'" and KY_PARSE_ERROR. The grammar engine provides the real one.
    kyParseResult parseFunction(const kyString& name);

    // --- Primitive parse functions -------------------------------------------

    kyParseResult parseSP();          ///< one space (32)
    kyParseResult parseHT();          ///< one tab (9)
    kyParseResult parseCR();          ///< one carriage return (13)
    kyParseResult parseLF();          ///< one line feed (10)
    kyParseResult parseWS();          ///< one space or tab
    kyParseResult parseAllWS();       ///< one of 9, 10, 13, 32
    kyParseResult parseAllExceptWS(); ///< one token that is not 9, 10, 13 or 32
    kyParseResult parseCTL();         ///< one token below 32, or 127
    kyParseResult parseChar();        ///< one token below 128
    kyParseResult parseDigit();       ///< "0".."9"
    kyParseResult parseHex();         ///< "0".."9", "A".."F", "a".."f"
    kyParseResult parseAlpha();       ///< "A".."Z", "a".."z"
    kyParseResult parseLoAlpha();     ///< "a".."z"
    kyParseResult parseUpAlpha();     ///< "A".."Z"
    kyParseResult parseAlphaNum();    ///< one letter or digit
    kyParseResult parseCRLF();        ///< 13 followed by 10
    /// A letter, then letters, digits and "_".
    kyParseResult parseIdentifier();
    /// A letter, then letters.
    kyParseResult parsePlainIdentifier();
    /// "+", "-" or a digit, then digits (a lone sign is an integer).
    kyParseResult parseInteger();
    /// Every token up to the first 9, 10, 13 or 32; OK also when that comes first.
    kyParseResult parsePlainText();
    kyParseResult parseQuoteTokenEscape();       ///< backslash, double quote
    kyParseResult parseSingleQuoteTokenEscape(); ///< backslash, single quote
    kyParseResult parseSetTokenEscape();         ///< backslash, "]"
    kyParseResult parseQuoteToken();       ///< the escape pair, else a token that is not a double quote
    kyParseResult parseSingleQuoteToken(); ///< the escape pair, else a token that is not a single quote
    kyParseResult parseSetToken();         ///< the escape pair, else a token that is not "]"
    /// Sign, digits, optional fraction, optional exponent; consumes text only.
    kyParseResult parseNumber();
    /// A double-quoted string with \" escapes.
    kyParseResult parseString();
    kyParseResult skipWS();             ///< skips 9 and 32; always OK
    kyParseResult skipAllWS();          ///< skips 9, 10, 13, 32; always OK
    kyParseResult skipAllExceptCREOL(); ///< skips up to, not including, 13 or 10
    kyParseResult parseAllExceptCREOL() { return skipAllExceptCREOL(); }
    kyParseResult skipToEOL();          ///< consumes up to and including 10
    kyParseResult parseToEOL() { return skipToEOL(); }
    kyParseResult skipToCREOL();        ///< consumes up to and including 13 directly followed by 10
    kyParseResult parseToCREOL() { return skipToCREOL(); }

    // --- Captures --------------------------------------------------------------

    /// No token is held (the value of getKeepFrom when nothing is captured).
    static constexpr unsigned int KEEP_NONE = 0xFFFFFFFFu;
    /// Keeps every token from the absolute position on in the history, beyond
    /// the maximum history if need be, until the hold is moved on or released
    /// with KEEP_NONE: a reader that captures a text (or may push it back) can
    /// then always take it, however small the maximum history. Only tokens
    /// older than the held position are dropped.
    void setKeepFrom(unsigned int position) { m_keepFrom = position; }
    unsigned int getKeepFrom() const { return m_keepFrom; }
    /// The text (UTF-8, each token encoded on its own, as getTokenData) of count
    /// tokens from the absolute position, encoded straight from the history
    /// into the string. Returns 0 and leaves text unchanged when the UTF-8 form
    /// is longer than a kyString holds (65,535 bytes). A stretch that is not
    /// wholly in the history throws as getTokenData does.
    unsigned char getTokenText(unsigned int position, unsigned int count, kyString& text);
    /// Whether the count tokens from the absolute position spell text (the
    /// UTF-8 form of each token compared with text's bytes). A stretch that is
    /// not wholly in the history throws as getTokenData does.
    unsigned char equalTokens(unsigned int position, unsigned int count, const kyString& text);

    // --- Character-at-a-time readers --------------------------------------------

    /// getNextToken(0) for readers that take every character through it (the
    /// XML reader): the same token, history, line, column and position, with
    /// the common case served inline: a byte below 0x80 of 8-bit or UTF-8 text,
    /// and a full history sliding by one token without a call. These bytes do
    /// not count against the lexer's scan budget (its own token scanning is
    /// not used by the token reader).
    unsigned short getNextTokenFast()
    {
        kySerializeAdapter* adapter = m_adapter.get();
        if (!adapter)
            outOfData();
        m_lex.detectEncoding(adapter);
        unsigned short token;
        if (!m_lex.isUnicode()) {
            const unsigned char byte = adapter->read();
            if (byte < 0x80 || !m_lex.isUtf8()) {
                token = byte;
            } else {
                adapter->pushBack(byte);
                token = m_lex.getLexToken(adapter);
            }
        } else {
            token = m_lex.getLexToken(adapter);
        }
        recordToken(token);
        return token;
    }
    /// Reads tokens as getNextTokenFast does while accept(token) is true and
    /// stops before the first other one, which stays unread, or at the end of
    /// the data; returns the number of tokens read. accept is asked once for
    /// each token in turn, up to the first it refuses.
    ///
    /// Single-byte characters waiting in the adapter's direct window are
    /// tested in place and recorded as one run (recordBytes); the refused one
    /// is not read at all. Other characters (UTF-8 sequences, 16-bit text,
    /// bytes outside a window or pushed back) go one at a time.
    template <class Accept>
    unsigned int readTokensWhile(Accept accept)
    {
        kySerializeAdapter* adapter = m_adapter.get();
        if (!adapter)
            return 0;
        m_lex.detectEncoding(adapter);
        const bool wide = m_lex.isUnicode();
        const bool utf8 = m_lex.isUtf8();
        unsigned int count = 0;
        for (;;) {
            if (!wide) {
                unsigned int available;
                const unsigned char* bytes = adapter->peekDirectBytes(available);
                if (bytes) {
                    unsigned int i = 0;
                    if (utf8) {
                        while (i < available && bytes[i] < 0x80 && accept(static_cast<unsigned short>(bytes[i])))
                            ++i;
                    } else {
                        while (i < available && accept(static_cast<unsigned short>(bytes[i])))
                            ++i;
                    }
                    if (i) {
                        adapter->skipDirectBytes(i);
                        recordBytes(bytes, i);
                        count += i;
                    }
                    if (i < available && (bytes[i] < 0x80 || !utf8))
                        return count; // refused, and left where it is
                    // The window has ended, or a UTF-8 sequence begins.
                }
            }
            if (!adapter->hasData(wide ? 2 : 1))
                return count;
            unsigned short token;
            if (!wide) {
                const unsigned char byte = adapter->read();
                if (byte < 0x80 || !utf8) {
                    if (!accept(static_cast<unsigned short>(byte))) {
                        adapter->pushBack(byte);
                        return count;
                    }
                    token = byte;
                } else {
                    adapter->pushBack(byte);
                    token = m_lex.getLexToken(adapter);
                    if (!accept(token)) {
                        m_lex.pushBack(adapter, token);
                        return count;
                    }
                }
            } else {
                token = m_lex.getLexToken(adapter);
                if (!accept(token)) {
                    m_lex.pushBack(adapter, token);
                    return count;
                }
            }
            recordToken(token);
            ++count;
        }
    }
    /// pushBackTokens(1) with the common case inline (a token below 0x80 of
    /// 8-bit or UTF-8 text goes back as its byte).
    void pushBackToken()
    {
        kySerializeAdapter* adapter = m_adapter.get();
        if (m_historyCount == 0 || !adapter) {
            pushBackTokens(1); // the fatal error
            return;
        }
        --m_historyCount;
        const unsigned short token = historyAt(m_historyCount);
        if (token < 0x80 && !m_lex.isUnicode())
            adapter->pushBack(static_cast<unsigned char>(token));
        else
            m_lex.pushBack(adapter, token);
        unrecordToken(token);
        --m_tokenPos;
    }

    // --- Scanning the adapter's direct window ----------------------------------
    //
    // For readers that look at many characters before they take them: the
    // single-byte characters waiting in the adapter's direct window can be
    // examined in place and then taken in one step, with the same history,
    // line, column and position as reading them one at a time.

    /// The bytes waiting in the adapter's direct window, left unread, when
    /// the text is 8-bit or UTF-8 (a byte-order mark still pending is
    /// detected first); null with count 0 when there is no adapter, the text
    /// is 16-bit, a byte is pushed back or the window is empty. In UTF-8 text
    /// only the bytes below 0x80 are characters of their own.
    const unsigned char* peekDirectText(unsigned int& count)
    {
        kySerializeAdapter* adapter = m_adapter.get();
        if (adapter) {
            m_lex.detectEncoding(adapter);
            if (!m_lex.isUnicode())
                return adapter->peekDirectBytes(count);
        }
        count = 0;
        return nullptr;
    }
    /// Leaves history, line, column and position as taking the first count
    /// bytes peekDirectText showed (takeDirectText) and giving them back
    /// (pushBackTokens) would, while the bytes stay unread: a reader that
    /// decides in the window what it used to read and give back keeps the
    /// token history as it was. Only a full history changes (its oldest
    /// tokens leave, as they would for the tokens read).
    void touchDirectText(unsigned int count)
    {
        const unsigned int held = m_historyCount;
        if (held + static_cast<unsigned long long>(count) <= m_historyLimit)
            return;
        // A history at its maximum size without a hold in the way: reading
        // the tokens would push out the oldest ones over the maximum, and
        // giving them back leaves line and column as they were.
        if (!dropOverMaximum(held, count, 0))
            touchDirectTextSlow(count);
    }
    /// Takes the first count bytes peekDirectText showed, each a character of
    /// its own (below 0x80, or any byte of 8-bit text), as getNextTokenFast
    /// would take them one at a time.
    void takeDirectText(unsigned int count)
    {
        kySerializeAdapter* adapter = m_adapter.get();
        unsigned int available;
        const unsigned char* bytes = adapter->peekDirectBytes(available);
        adapter->skipDirectBytes(count);
        recordBytes(bytes, count);
    }

private:
    /// The history, line, column and position part of reading a token.
    void recordToken(unsigned short token)
    {
        if (token == 10) {
            pushLineColumn(m_column, m_tokenPos);
            ++m_line;
            m_column = 0;
        } else {
            ++m_column;
        }
        if (m_historyCount < m_historyLimit) {
            m_history[(m_historyFirst + m_historyCount) & m_historyMask] = token;
            ++m_historyCount;
        } else if (m_historyCount == m_maxHistory && m_historyCount != 0 && m_dropped < m_keepFrom) {
            // Full: the oldest token leaves, the new one takes its place at the end.
            const unsigned short oldest = m_history[m_historyFirst];
            m_historyFirst = (m_historyFirst + 1) & m_historyMask;
            ++m_dropped;
            if (oldest == 10 && m_lineCount) {
                m_lineFirst = (m_lineFirst + 1) & (m_lineCapacity - 1);
                --m_lineCount;
            }
            m_history[(m_historyFirst + m_historyCount - 1) & m_historyMask] = token;
        } else {
            appendHistorySlow(token);
        }
        ++m_tokenPos;
    }
    /// The line and column part of giving the newest token back.
    void unrecordToken(unsigned short token)
    {
        if (token == 10) {
            if (m_line)
                --m_line;
            if (m_lineCount) {
                --m_lineCount;
                m_column = m_lineFeeds[(m_lineFirst + m_lineCount) & (m_lineCapacity - 1)].column;
            }
        } else if (m_column) {
            --m_column;
        }
    }
    void pushBackTokensSlow(unsigned int count);
    /// pushBackTokens for count tokens that are the last bytes read from the
    /// adapter's direct window: the window's cursor moves back over them.
    /// False (nothing changed) for any other tokens.
    bool unreadDirect(kySerializeAdapter* adapter, unsigned int count);
    [[noreturn]] void outOfData();
    void touchDirectTextSlow(unsigned int count);
    /// Records count single-byte tokens just read from bytes: history, line,
    /// column and position end as count calls of recordToken leave them.
    /// Inline: a run that fits the ring without wrapping, below the limit or
    /// pushing out as many of the oldest tokens (none of them held).
    [[gnu::always_inline]] void recordBytes(const unsigned char* bytes, unsigned int count)
    {
        const unsigned int held = m_historyCount;
        const unsigned int at = (m_historyFirst + held) & m_historyMask;
        if (count > m_historyCapacity - at) {
            recordBytesSlow(bytes, count);
            return;
        }
        if (held + count <= m_historyLimit) {
            m_historyCount = held + count;
        } else {
            // The history is at its maximum size (the ring holds it whole):
            // as many of the oldest tokens leave as go over it, when the
            // history holds that many and none of them is held.
            if (!dropOverMaximum(held, count, count)) {
                recordBytesSlow(bytes, count);
                return;
            }
        }
        if (!copyBytes(m_history + at, bytes, count)) {
            m_column += count;
        } else if (count == 2 && bytes[0] != 10) {
            // A line break (CR LF): its line feed is the second token.
            pushLineColumn(m_column + 1, m_tokenPos + 1);
            ++m_line;
            m_column = 0;
        } else {
            countLines(bytes, count);
        }
        m_tokenPos += count;
    }
    /// Widens count bytes into tokens; true when a line feed is among them.
    [[gnu::always_inline]] static bool copyBytes(unsigned short* out, const unsigned char* bytes, unsigned int count)
    {
        unsigned int lineFeeds = 0;
        unsigned int i = 0;
#if defined(__SSE2__)
        // Sixteen at a time: widened against zero, compared with 10.
        if (count >= 16) {
            const __m128i zero = _mm_setzero_si128(), ten = _mm_set1_epi8(10);
            __m128i found = zero;
            for (; i + 16 <= count; i += 16) {
                const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(block, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(block, zero));
                found = _mm_or_si128(found, _mm_cmpeq_epi8(block, ten));
            }
            lineFeeds = static_cast<unsigned int>(_mm_movemask_epi8(found));
        }
#endif
        if constexpr (std::endian::native == std::endian::little) {
            // Four at a time: each byte to the low half of its 16-bit lane,
            // and a test for a byte 10 among them.
            for (; i + 4 <= count; i += 4) {
                unsigned int word;
                std::memcpy(&word, bytes + i, 4);
                unsigned long long lanes = word;
                lanes = (lanes | (lanes << 16)) & 0x0000FFFF0000FFFFull;
                lanes = (lanes | (lanes << 8)) & 0x00FF00FF00FF00FFull;
                std::memcpy(out + i, &lanes, 8);
                const unsigned int flipped = word ^ 0x0A0A0A0Au;
                lineFeeds |= (flipped - 0x01010101u) & ~flipped & 0x80808080u;
            }
        }
        for (; i < count; ++i) {
            out[i] = bytes[i];
            lineFeeds |= bytes[i] == 10;
        }
        return lineFeeds != 0;
    }
    /// For count more tokens over a history of held tokens at its maximum
    /// size: the oldest tokens over the maximum leave (their line feeds'
    /// columns with them) and the history holds held + kept - drop tokens.
    /// False, nothing changed, when the history is not at its maximum, count
    /// is above it or a held position lies among those tokens.
    [[gnu::always_inline]] bool dropOverMaximum(unsigned int held, unsigned int count, unsigned int kept)
    {
        const unsigned int drop = held + count - m_maxHistory;
        if (m_historyLimit != m_maxHistory || count > m_maxHistory || !canDrop(drop))
            return false;
        m_historyFirst = (m_historyFirst + drop) & m_historyMask;
        m_historyCount = held + kept - drop;
        m_dropped += drop;
        dropLineFeeds();
        return true;
    }
    /// recordBytes for every other case.
    void recordBytesSlow(const unsigned char* bytes, unsigned int count);
    /// Lines and columns for count bytes read from the token position on.
    void countLines(const unsigned char* bytes, unsigned int count);
    /// Lines and column for count bytes read and dropped at once: no line
    /// feed's column is kept.
    void skipLines(const unsigned char* bytes, unsigned int count);
    /// Whether the drop oldest tokens may leave the history: none of them at
    /// or after a held position (setKeepFrom).
    bool canDrop(unsigned int drop) const { return m_keepFrom >= m_dropped && drop <= m_keepFrom - m_dropped; }
    /// Forgets the columns of the line feeds that left the history.
    void dropLineFeeds()
    {
        while (m_lineCount && static_cast<int>(m_lineFeeds[m_lineFirst].position - m_dropped) < 0) {
            m_lineFirst = (m_lineFirst + 1) & (m_lineCapacity - 1);
            --m_lineCount;
        }
    }
    void appendHistorySlow(unsigned short token);
    void growHistory();
    void dropOldestToken();
    /// Keeps the column before a line feed read at the absolute position.
    void pushLineColumn(unsigned int column, unsigned int position)
    {
        if (m_lineCount == m_lineCapacity)
            growLineColumns();
        m_lineFeeds[(m_lineFirst + m_lineCount) & (m_lineCapacity - 1)] = {column, position};
        ++m_lineCount;
    }
    void growLineColumns();
    void updateHistoryLimit();
    /// Throws (with an error text) unless position .. position + count lie in the history.
    void checkTokenRange(unsigned int position, unsigned int count);
    unsigned short historyAt(unsigned int index) const { return m_history[(m_historyFirst + index) & m_historyMask]; }
    /// Reads one token when there is data and keeps it when match answers true.
    template <class Match>
    kyParseResult parseOne(Match match);
    kyParseResult parseEscapePair(unsigned short second);
    kyParseResult parseTokenOrEscape(unsigned short quote);
    kyParseResult parseWord(bool digitsAndUnderscore);

    kySerializeLex m_lex;
    kyString m_error;

    // Token history: a ring of 16-bit tokens (capacity a power of two), oldest first.
    unsigned short* m_history;
    unsigned int m_historyCapacity;
    unsigned int m_historyMask;
    unsigned int m_historyFirst;
    unsigned int m_historyCount;
    /// min(capacity, maximum history): the fast path appends below it.
    unsigned int m_historyLimit;

    // The column at each line feed held in the history, oldest first, so that
    // pushing a line feed back restores the column exactly; with the line
    // feed's position, so that a run of dropped tokens finds its line feeds
    // without looking at the tokens.
    struct LineFeed
    {
        unsigned int column;
        unsigned int position;
    };
    LineFeed* m_lineFeeds;
    unsigned int m_lineCapacity;
    unsigned int m_lineFirst;
    unsigned int m_lineCount;

    kyRefPointer<kySerializeAdapter> m_adapter;
    kyString m_progressMessage;
    unsigned int m_progressTotal;
    unsigned char m_lastPercentage;
    unsigned char m_currentPercentage;
    unsigned int m_line;
    unsigned int m_column;
    unsigned int m_tokenPos;
    unsigned int m_dropped;
    unsigned int m_maxHistory;
    unsigned char m_useProgress;

    // Scratch storage of getTokenData.
    char16_t* m_textBuffer;
    unsigned int m_textCapacity;

    /// Oldest position that must stay in the history (KEEP_NONE: none).
    unsigned int m_keepFrom = KEEP_NONE;
};

#endif
