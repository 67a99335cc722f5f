#include "kyDbManager_obj_reader.h"

#include "kyDbModelFiles.h"
#include "kyDynamicType.h"
#include "kyGFXBuiltinPrograms.h"
#include "kyGeometryOptimizer.h"
#include "kyImage.h"
#include "kyMaterial.h"
#include "kyMessage.h"
#include "kyNodeDbInfo.h"
#include "kyProgress.h"
#include "kySerializeAdapter.h"
#include "kyTexture.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <typeinfo>

namespace {

constexpr unsigned long long OBJ_FLAG_QUIET = 1ull << 0;
constexpr unsigned long long OBJ_FLAG_NO_PROGRESS = 1ull << 3;
constexpr unsigned long long OBJ_FLAG_PHONG = 1ull << 35;
constexpr kyGeoOptimizeLevel OBJ_OPTIMIZE_LEVEL = 4;
// The bytes of a file taken for one vertex or face and for one face corner
// when its arrays are reserved (about a third of those of a plain grid).
constexpr std::size_t OBJ_BYTES_PER_ELEMENT = 32;
constexpr std::size_t OBJ_BYTES_PER_CORNER = 8;
// The longest name or file name taken from a file.
constexpr unsigned int OBJ_MAX_ARGUMENT = 4096;

// The OBJ grammar, with the MTL grammar behind it. Names and file names run to
// the next blank (space, tab, carriage return or line feed), so that names
// such as "Material.001" and file names such as "wall(2).png" stay whole.
const char s_objGrammar[] =
    "/* Default BNF */\n"
    "URL ::= [^#x20#x9#xD#xA]+;\n"
    "mtllib ::= 'mtllib' f_mtllib;\n"
    "name ::= [^#x20#x9#xD#xA]+;\n"
    "group ::= 'g' f_newgroup (ws+ $ name f_groupname )* f_endgroup;\n"
    "smooth ::= 's' ws+ $ ('off'|integer) f_smooth;\n"
    "mtl ::= 'usemtl' ws+ $ name f_mtl;\n"
    "newmtl ::= 'newmtl' ws+ $ name f_newmtl;\n"
    "face_id ::= $ integer f_v ('/' $ integer? f_vt ('/' $ integer? f_vn )? )? f_endvert ;\n"
    "face ::= ('face'|'f') f_newface (ws+ face_id)+ f_endface;\n"
    "command ::= comment|vertex|mtllib|normal|texcoord|group|smooth|mtl|face;\n"
    "statement ::= ws* command? skipEOL;\n"
    "main ::= statement*;\n"
    "/* Material BNF */\n"
    "mtl_main ::= mtl_statement*;\n"
    "mtl_statement ::= ws* mtl_command? skipEOL;\n"
    "mtl_command ::= newmtl|ns|ni|d|tr|tf|illum|ka|kd|ks|ke|map_ka|map_kd|map_ks;\n"
    "ns ::= 'Ns' ws+ $ number f_ns;\n"
    "ni ::= 'Ni' ws+ $ number /*f_ni*/;\n"
    "d ::= 'd' ws+ $ number /*f_d*/;\n"
    "tr ::= 'Tr' ws+ $ number /*f_tr*/;\n"
    "tf ::= 'Tf' ws+ $ number $ ws+ $ number $ ws+ $ number /*f_tf*/;\n"
    "illum ::= 'illum' ws+ $ integer /*f_illum*/;\n"
    "ka ::= 'Ka' ws+ $ number $ ws+ $ number $ ws+ $ number f_ka;\n"
    "kd ::= 'Kd' ws+ $ number $ ws+ $ number $ ws+ $ number f_kd;\n"
    "ks ::= 'Ks' ws+ $ number $ ws+ $ number $ ws+ $ number f_ks;\n"
    "ke ::= 'Ke' ws+ $ number $ ws+ $ number $ ws+ $ number f_ke;\n"
    "map_ka ::= 'map_Ka' ws+ $ URL /*f_map_ka*/;\n"
    "map_kd ::= 'map_Kd' ws+ $ URL f_map_kd;\n"
    "map_ks ::= 'map_Ks' ws+ $ URL f_map_ks;\n";

/// An integer text (count bytes) as the grammar's integer rule accepts it,
/// clamped to int.
int objInteger(const char* s, unsigned int count)
{
    const char* end = s + count;
    bool negative = false;
    if (s < end && (*s == '+' || *s == '-'))
        negative = *s++ == '-';
    long long value = 0;
    for (; s < end && *s >= '0' && *s <= '9'; ++s) {
        value = value * 10 + (*s - '0');
        if (value > INT_MAX)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(value);
}

int objInteger(const kyString& text)
{
    return objInteger(text.getString(), text.length());
}

// --- Plain lines ---------------------------------------------------------------------

inline bool objBlank(unsigned char c)
{
    return c == ' ' || c == '\t';
}

inline bool objDigit(unsigned char c)
{
    return static_cast<unsigned char>(c - '0') < 10u;
}

/// Whether p is where a line's statement ends: at its line feed, or at a
/// carriage return right before it.
inline bool objLineEnd(const unsigned char* p)
{
    return *p == '\n' || (*p == '\r' && p[1] == '\n');
}

inline const unsigned char* objSkipBlanks(const unsigned char* p)
{
    while (objBlank(*p))
        ++p;
    return p;
}

/// The length of the number at p when it is a plain decimal ([+-] digits,
/// then "." and digits) that a blank, carriage return or line feed ends: what
/// the grammar's number reads there and nothing more, with the value
/// kyString::real('.') gives its text, as a float. 0 for any other text
/// (exponents among them). The line's line feed lies behind p.
///
/// The value is taken in the same walk as the length, as kyString::realOf
/// takes it: up to 15 significant digits and a decimal scale within 22 either
/// way make the digits and the power of ten exact doubles, so one
/// multiplication or division rounds as realOf's does; anything else is
/// handed to realOf.
inline unsigned int objPlainNumber(const unsigned char* p, float& value)
{
    static constexpr double powers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const unsigned char* q = p;
    const bool negative = *q == '-';
    if (*q == '+' || *q == '-')
        ++q;
    const unsigned char* const digits = q;
    unsigned long long mantissa = 0;
    int significant = 0;
    // Leading zeros add nothing; each digit after the point lowers the scale.
    for (; objDigit(*q); ++q) {
        if (mantissa == 0 && *q == '0')
            continue;
        ++significant;
        mantissa = mantissa * 10 + static_cast<unsigned int>(*q - '0');
    }
    if (q == digits)
        return 0;
    int scale = 0;
    const bool fraction = *q == '.';
    if (fraction) {
        for (++q; objDigit(*q); ++q) {
            --scale;
            if (mantissa == 0 && *q == '0')
                continue;
            ++significant;
            mantissa = mantissa * 10 + static_cast<unsigned int>(*q - '0');
        }
    }
    if (!(objBlank(*q) || *q == '\r' || *q == '\n') || q - p > static_cast<std::ptrdiff_t>(OBJ_MAX_ARGUMENT))
        return 0;
    const unsigned int count = static_cast<unsigned int>(q - p);
    if (significant > 15 || (fraction && mantissa != 0 && scale < -22)) {
        value = static_cast<float>(kyString::realOf(reinterpret_cast<const char*>(p), count));
    } else if (!fraction) {
        const long long magnitude = static_cast<long long>(mantissa);
        value = static_cast<float>(static_cast<double>(negative ? -magnitude : magnitude));
    } else {
        double magnitude = static_cast<double>(mantissa);
        if (mantissa != 0)
            magnitude /= powers[-scale];
        value = static_cast<float>(negative ? -magnitude : magnitude);
    }
    return count;
}

/// The length of an integer at p as the grammar's integer reads it with at
/// least one digit ([+-] digits), with its value as objInteger gives it; 0
/// when there is none (value 0, as objInteger gives the empty text); -1 for
/// a lone sign (the grammar reads it as an integer of its own: left to the
/// grammar) or a longer text than a name.
inline int objPlainInteger(const unsigned char* p, int& value)
{
    const unsigned char* q = p;
    const bool negative = *q == '-';
    if (*q == '+' || *q == '-')
        ++q;
    const unsigned char* const digits = q;
    unsigned int magnitude = 0;
    for (; objDigit(*q); ++q)
        magnitude = magnitude * 10 + static_cast<unsigned int>(*q - '0');
    if (q == digits) {
        value = 0;
        return q == p ? 0 : -1;
    }
    if (q - p > static_cast<std::ptrdiff_t>(OBJ_MAX_ARGUMENT))
        return -1;
    if (q - digits > 9) {
        // Ten digits or more may pass the int range: objInteger clamps them.
        value = objInteger(reinterpret_cast<const char*>(p), static_cast<unsigned int>(q - p));
    } else {
        // Nine digits at most always fit.
        const int signedMagnitude = static_cast<int>(magnitude);
        value = negative ? -signedMagnitude : signedMagnitude;
    }
    return static_cast<int>(q - p);
}

/// The element an index names among count read ones (1-based; a negative
/// index counts back from the newest), -1 for none.
inline int objResolveIndex(int index, int count)
{
    const long long resolved = index < 0 ? static_cast<long long>(count) + 1 + index : index;
    return resolved >= 1 && resolved <= count ? static_cast<int>(resolved) : -1;
}

} // namespace

kyDbManager_obj_reader::kyDbManager_obj_reader(kySerializeAdapter* adapter, kyDbManager_obj_reader* owner)
    : m_owner(owner ? owner : this)
{
    registerFunction("ws", &kyBasicParser::parseWS);
    registerFunction("number", &kyBasicParser::parseNumber);
    registerFunction("integer", &kyBasicParser::parseInteger);
    registerFunction("skipEOL", &kyBasicParser::parseToEOL);
    registerFunction("comment", &kyDbManager_obj_reader::comment);
    registerFunction("vertex", &kyDbManager_obj_reader::vertex);
    registerFunction("normal", &kyDbManager_obj_reader::normal);
    registerFunction("texcoord", &kyDbManager_obj_reader::texcoord);
    registerFunction("f_mtllib", &kyDbManager_obj_reader::f_mtllib);
    registerFunction("f_newface", &kyDbManager_obj_reader::f_newface);
    registerFunction("f_endface", &kyDbManager_obj_reader::f_endface);
    registerFunction("f_endvert", &kyDbManager_obj_reader::f_endvert);
    registerFunction("f_v", &kyDbManager_obj_reader::f_v);
    registerFunction("f_vt", &kyDbManager_obj_reader::f_vt);
    registerFunction("f_vn", &kyDbManager_obj_reader::f_vn);
    registerFunction("f_smooth", &kyDbManager_obj_reader::f_smooth);
    registerFunction("f_newgroup", &kyDbManager_obj_reader::f_newgroup);
    registerFunction("f_endgroup", &kyDbManager_obj_reader::f_endgroup);
    registerFunction("f_groupname", &kyDbManager_obj_reader::f_groupname);
    registerFunction("f_mtl", &kyDbManager_obj_reader::f_mtl);
    registerFunction("f_newmtl", &kyDbManager_obj_reader::f_newmtl);
    registerFunction("f_ka", &kyDbManager_obj_reader::f_ka);
    registerFunction("f_kd", &kyDbManager_obj_reader::f_kd);
    registerFunction("f_ks", &kyDbManager_obj_reader::f_ks);
    registerFunction("f_ke", &kyDbManager_obj_reader::f_ke);
    registerFunction("f_ns", &kyDbManager_obj_reader::f_ns);
    registerFunction("f_map_kd", &kyDbManager_obj_reader::f_map_kd);
    registerFunction("f_map_ks", &kyDbManager_obj_reader::f_map_ks);
    if (!addRules(kyString(s_objGrammar, static_cast<unsigned short>(sizeof(s_objGrammar) - 1))))
        kyExceptionThrows::kyThrowFatal("Error in OBJ BNF");

    setAdapter(adapter);
    loadFlags = adapter ? adapter->getAdapterFlags() : 0;
    progressOn = !(loadFlags & OBJ_FLAG_NO_PROGRESS) && m_owner == this;
    progressTotal = adapter ? adapter->length() : 0;
    progressPercent = 101;
    progressMessage = kyString::formatString("Loading OBJ file:%s", adapter ? adapter->getURL() : kyString());
    rootGroup = new kyGroup(adapter ? adapter->getName() : kyString());
    currentGroup = rootGroup.get();
    ownTableChanges = getTableChanges();
    if (m_owner == this && progressTotal) {
        // Room for the elements and corners a file of this length usually
        // holds, taken once: the arrays then fill without being copied as
        // they grow, and the pages of the room a file does not use are
        // never touched. A file that holds more grows them as before.
        const std::size_t length = progressTotal;
        vertices.reserve(length / OBJ_BYTES_PER_ELEMENT);
        geoVertexIndices.reserve(length / OBJ_BYTES_PER_CORNER);
        geoLengths.reserve(length / OBJ_BYTES_PER_ELEMENT);
    }
}

kyDbManager_obj_reader::~kyDbManager_obj_reader() = default;

const char* kyDbManager_obj_reader::getGrammarText()
{
    return s_objGrammar;
}

kyNode* kyDbManager_obj_reader::readScene()
{
    kySerializeAdapter* adapter = getAdapter();
    const kyParseResult result = plainLinesAllowed() ? readStatements() : parseRule(kyString("main"));
    if (progressOn)
        kyProgress::progress(100, progressMessage.getString());
    if (result != KY_PARSE_OK) {
        if (kySerializeAdapter* current = getAdapter())
            current->setError(getError());
        else if (adapter)
            adapter->setError(getError());
        return nullptr;
    }
    finishGeometry();
    kyGroup* root = rootGroup.get();
    root->ref();
    rootGroup = nullptr;
    currentGroup = nullptr;
    kySetNodeDbInfo(root, kyString("Dbi-Status"), kyDynamicType(static_cast<double>(status)));
    root->unrefNoDelete();
    return root;
}

void kyDbManager_obj_reader::updateProgress()
{
    kySerializeAdapter* adapter = getAdapter();
    if (!progressOn || !adapter || progressTotal == 0)
        return;
    updateProgress(adapter->length());
}

// --- Plain lines ---------------------------------------------------------------------

bool kyDbManager_obj_reader::plainLinesAllowed() const
{
    // Another class may answer the engine's hooks or register functions of
    // its own, and changed tables, tracing, timing or a tight nesting bound
    // make the grammar do what the plain lines do not: all of them read
    // every line through the grammar.
    return typeid(*this) == typeid(kyDbManager_obj_reader) && m_owner == this &&
           getTableChanges() == ownTableChanges && !getTrace() && !getTiming() && getMaxDepth() >= 64;
}

kyParseResult kyDbManager_obj_reader::readStatements()
{
    // What "main ::= statement*" does: a statement, then further ones while
    // data is left (each reads at least its line feed). The rule functions
    // take the marks they push within their statement, so a statement
    // evaluated on its own gives what it gives inside "main".
    const kyString statement = getRuleID(kyString("statement"));
    do {
        if (readPlainLines())
            continue;
        const kyParseResult result = parseRuleID(statement);
        if (result == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (result != KY_PARSE_OK)
            break;
    } while (hasData());
    return KY_PARSE_OK;
}

void kyDbManager_obj_reader::updateProgress(unsigned int left)
{
    const unsigned int done = progressTotal - left;
    const unsigned char percent =
        static_cast<unsigned char>(static_cast<unsigned long long>(done) * 100 / progressTotal);
    if (percent == progressPercent)
        return;
    progressPercent = percent;
    kyProgress::progress(percent, progressMessage.getString());
}

bool kyDbManager_obj_reader::readPlainLines()
{
    unsigned int available = 0;
    const unsigned char* const window = peekDirectText(available);
    if (!window)
        return false;
    // The lines are applied in turn and their tokens read as one run at the
    // end (or before a warning, which names the line). The progress after a
    // line's command is the adapter's length as reading the line that far
    // leaves it: its length now less the bytes before that point.
    const unsigned int maxLine = getMaxBufferSize();
    const bool progress = progressOn && progressTotal != 0;
    const unsigned int length0 = progress ? getAdapter()->length() : 0;
    unsigned int taken = 0;
    unsigned int recorded = 0;
    while (taken < available) {
        const unsigned char* const line = window + taken;
        const unsigned char* const feed =
            static_cast<const unsigned char*>(std::memchr(line, '\n', available - taken));
        // The whole line, its line feed included, stays in the token history
        // while the grammar would read it.
        if (!feed || static_cast<unsigned int>(feed - line) + 1u >= maxLine)
            break;
        const unsigned int length = static_cast<unsigned int>(feed - line) + 1u;
        // The statement's blanks, then the command.
        const unsigned char* p = objSkipBlanks(line);
        // What the grammar skips to the line's end must be characters of one byte.
        auto restIsPlain = [feed](const unsigned char* from) {
            for (const unsigned char* q = from; q < feed; ++q)
                if (*q >= 0x80)
                    return false;
            return true;
        };
        if (objLineEnd(p)) {
            // A blank line: no command matches.
        } else if (*p == '#') {
            // "comment": the progress after "#", the rest skipped with the line.
            if (!restIsPlain(p + 1))
                break;
            if (progress)
                updateProgress(length0 - (taken + static_cast<unsigned int>(p + 1 - line)));
        } else if (*p == 'v') {
            // "vertex" ("v" and a blank), "normal" ("vn") or "texcoord" ("vt"):
            // the progress after what the function checks first, then the
            // required numbers, each after blanks, and for "v" and "vt" a further
            // one when there; the rest goes with the line.
            int required;
            bool optional;
            if (objBlank(p[1])) {
                required = 3;
                optional = true;
            } else if (p[1] == 'n') {
                required = 3;
                optional = false;
            } else if (p[1] == 't') {
                required = 2;
                optional = true;
            } else {
                break;
            }
            const unsigned char* q = p + 2;
            float values[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            if (p[1] == 't')
                values[2] = 1.0f;
            bool plain = true;
            for (int i = 0; i < required && plain; ++i) {
                q = objSkipBlanks(q);
                const unsigned int count = objPlainNumber(q, values[i]);
                plain = count != 0;
                q += count;
            }
            if (plain && optional) {
                q = objSkipBlanks(q);
                // The grammar's number starts at a digit or at a sign before one;
                // anything else leaves the default.
                if (objDigit(*q) || ((*q == '+' || *q == '-') && objDigit(q[1]))) {
                    const unsigned int count = objPlainNumber(q, values[required]);
                    plain = count != 0;
                    q += count;
                }
            }
            if (!plain || !restIsPlain(q))
                break;
            if (progress)
                updateProgress(length0 - (taken + static_cast<unsigned int>(p + 2 - line)));
            if (objBlank(p[1])) {
                vertices.emplace_back(values[0], values[1], values[2], values[3]);
                ++vertexCount;
            } else if (p[1] == 'n') {
                normals.emplace_back(values[0], values[1], values[2]);
                ++normalCount;
            } else {
                texCoords.emplace_back(values[0], values[1], values[2]);
                ++texCoordCount;
            }
        } else if (*p == 'f' && objBlank(p[1])) {
            // "face" with corners v, v/vt, v//vn or v/vt/vn after blanks, up to
            // the line's end: f_v, f_vt, f_vn and f_endvert for each, f_endface.
            // The corners are resolved as f_endvert resolves them while the
            // line is checked, and the face is applied once it is whole.
            std::size_t corners = 0;
            bool valid = true;
            bool plain = true;
            int indices[3] = {0, 0, 0};
            const unsigned char* q = p + 1;
            for (;;) {
                q = objSkipBlanks(q);
                if (objLineEnd(q))
                    break;
                const int vertex = objPlainInteger(q, indices[0]);
                if (vertex <= 0) {
                    plain = false;
                    break;
                }
                q += vertex;
                indices[1] = 0;
                indices[2] = 0;
                for (int k = 1; k < 3 && *q == '/'; ++k) {
                    ++q;
                    // "integer?": digits after a sign, or none (index 0).
                    const int count = objPlainInteger(q, indices[k]);
                    if (count < 0) {
                        plain = false;
                        break;
                    }
                    q += count;
                }
                if (!plain || (!objBlank(*q) && !objLineEnd(q))) {
                    plain = false;
                    break;
                }
                if (corners == plainFace.size())
                    plainFace.resize(corners ? corners * 2 : 16);
                kyObjFaceCorner& corner = plainFace[corners++];
                if (!resolveCorner(indices[0], indices[1], indices[2], corner))
                    valid = false;
            }
            if (!plain || corners == 0)
                break;
            // What the grammar's functions leave behind them.
            currentVertex = indices[0];
            currentTexCoord = indices[1];
            currentNormal = indices[2];
            faceCorners.clear();
            faceValid = valid;
            if (valid) {
                addFace(plainFace.data(), corners);
            } else {
                // The warning names the line: the lines before it are read first.
                readTokens(taken - recorded);
                recorded = taken;
                skipFace();
            }
        } else {
            break;
        }
        taken += length;
    }
    if (taken != recorded)
        readTokens(taken - recorded);
    return taken != 0;
}

kyString kyDbManager_obj_reader::argument()
{
    const unsigned int start = popMark();
    const unsigned int position = getTokenPos();
    kyString text;
    if (start >= position || position - start > OBJ_MAX_ARGUMENT || start < getDroppedCount())
        return text;
    getTokenText(start, position - start, text);
    return text;
}

kyParseResult kyDbManager_obj_reader::readNumber(float& value)
{
    skipWS();
    const unsigned int start = getTokenPos();
    const kyParseResult result = parseNumber();
    if (result != KY_PARSE_OK)
        return result;
    kyString text;
    const unsigned int count = getTokenPos() - start;
    if (count <= OBJ_MAX_ARGUMENT)
        getTokenText(start, count, text);
    value = static_cast<float>(text.real('.'));
    return KY_PARSE_OK;
}

// --- Element lines -----------------------------------------------------------------

kyParseResult kyDbManager_obj_reader::comment()
{
    if (!checkTokens(u"#", 1, 0))
        return KY_PARSE_NO_MATCH;
    updateProgress();
    // The comment's text is left to the statement's end of line, which drops
    // it: the engine gives back what a command read to try the commands after
    // it, and a comment longer than the token history could not be given back.
    return KY_PARSE_OK;
}

kyParseResult kyDbManager_obj_reader::readElement(float* values, int required, bool optional,
                                                  const char* const* missing)
{
    for (int i = 0; i < required; ++i) {
        const kyParseResult result = readNumber(values[i]);
        if (result == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (result != KY_PARSE_OK) {
            setError(missing[i]);
            return KY_PARSE_ERROR;
        }
    }
    // A further number is taken when there; extra ones go with the line.
    if (optional && readNumber(values[required]) == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    return KY_PARSE_OK;
}

kyParseResult kyDbManager_obj_reader::vertex()
{
    if (!checkTokens(u"v", 1, 0))
        return KY_PARSE_NO_MATCH;
    if (parseWS() != KY_PARSE_OK) {
        // "vn", "vt", "vp" and other words are left to the other commands.
        pushBackTokens(1);
        return KY_PARSE_NO_MATCH;
    }
    updateProgress();
    static const char* const missing[3] = {"Missing 'x' value in v command", "Missing 'y' value in v command",
                                           "Missing 'z' value in v command"};
    float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (readElement(v, 3, true, missing) != KY_PARSE_OK)
        return KY_PARSE_ERROR;
    vertices.emplace_back(v[0], v[1], v[2], v[3]);
    ++vertexCount;
    return KY_PARSE_OK;
}

kyParseResult kyDbManager_obj_reader::normal()
{
    if (!checkTokens(u"vn", 2, 0))
        return KY_PARSE_NO_MATCH;
    updateProgress();
    static const char* const missing[3] = {"Missing 'nx' value in vn command", "Missing 'ny' value in vn command",
                                           "Missing 'nz' value in vn command"};
    float n[3] = {0.0f, 0.0f, 0.0f};
    if (readElement(n, 3, false, missing) != KY_PARSE_OK)
        return KY_PARSE_ERROR;
    normals.emplace_back(n[0], n[1], n[2]);
    ++normalCount;
    return KY_PARSE_OK;
}

kyParseResult kyDbManager_obj_reader::texcoord()
{
    if (!checkTokens(u"vt", 2, 0))
        return KY_PARSE_NO_MATCH;
    updateProgress();
    static const char* const missing[2] = {"Missing 'u' value in vt command", "Missing 'v' value in vt command"};
    float t[3] = {0.0f, 0.0f, 1.0f};
    if (readElement(t, 2, true, missing) != KY_PARSE_OK)
        return KY_PARSE_ERROR;
    texCoords.emplace_back(t[0], t[1], t[2]);
    ++texCoordCount;
    return KY_PARSE_OK;
}

// --- Faces -------------------------------------------------------------------------

kyParseResult kyDbManager_obj_reader::f_newface()
{
    faceCorners.clear();
    faceValid = true;
    return KY_PARSE_OK;
}

kyParseResult kyDbManager_obj_reader::f_v()
{
    currentVertex = objInteger(argument());
    currentTexCoord = 0;
    currentNormal = 0;
    return KY_PARSE_OK;
}

kyParseResult kyDbManager_obj_reader::f_vt()
{
    currentTexCoord = objInteger(argument());
    return KY_PARSE_OK;
}

kyParseResult kyDbManager_obj_reader::f_vn()
{
    currentNormal = objInteger(argument());
    return KY_PARSE_OK;
}

bool kyDbManager_obj_reader::resolveCorner(int vertex, int texCoord, int normal, kyObjFaceCorner& corner) const
{
    corner.vertexIndex = objResolveIndex(vertex, vertexCount);
    corner.texCoordIndex = texCoord == 0 ? 0 : objResolveIndex(texCoord, texCoordCount);
    corner.normalIndex = normal == 0 ? 0 : objResolveIndex(normal, normalCount);
    return corner.vertexIndex >= 0 && corner.texCoordIndex >= 0 && corner.normalIndex >= 0;
}

kyParseResult kyDbManager_obj_reader::f_endvert()
{
    kyObjFaceCorner corner;
    if (!resolveCorner(currentVertex, currentTexCoord, currentNormal, corner))
        faceValid = false;
    faceCorners.push_back(corner);
    return KY_PARSE_OK;
}

kyParseResult kyDbManager_obj_reader::f_endface()
{
    if (!faceValid)
        skipFace();
    else
        addFace(faceCorners.data(), faceCorners.size());
    faceCorners.clear();
    return KY_PARSE_OK;
}

void kyDbManager_obj_reader::skipFace()
{
    if (!(loadFlags & OBJ_FLAG_QUIET))
        kyMessage::message(KY_MESSAGE_WARNING, "Face at line %d of OBJ file '%s' names an element not read; skipped",
                           static_cast<int>(getLine()) + 1, getAdapter() ? getAdapter()->getName() : kyString());
}

void kyDbManager_obj_reader::addFace(const kyObjFaceCorner* corners, std::size_t count)
{
    if (!currentGeometry.get())
        makeGeometry(nullptr);
    geoLengths.push_back(static_cast<unsigned int>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const kyObjFaceCorner& corner = corners[i];
        const std::size_t before = geoVertexIndices.size();
        geoVertexIndices.push_back(static_cast<unsigned int>(corner.vertexIndex - 1));
        if (!geoNormalsIncomplete) {
            if (corner.normalIndex) {
                geoNormalIndices.push_back(static_cast<unsigned int>(corner.normalIndex - 1));
            } else {
                // A corner without a normal: the geometry gets generated ones.
                geoNormalsIncomplete = true;
                geoNormalIndices.clear();
            }
        }
        if (corner.texCoordIndex || !geoTexIndices.empty()) {
            if (geoTexIndices.size() < before)
                geoTexIndices.resize(before, 0u);
            geoTexIndices.push_back(static_cast<unsigned int>(corner.texCoordIndex));
        }
    }
}

// --- Groups, smoothing and materials in use ----------------------------------------

kyParseResult kyDbManager_obj_reader::f_newgroup()
{
    groupNames.clear();
    return KY_PARSE_OK;
}

kyParseResult kyDbManager_obj_reader::f_groupname()
{
    const kyString name = argument();
    if (!name.isEmpty())
        groupNames.push_back(name);
    return KY_PARSE_OK;
}

kyParseResult kyDbManager_obj_reader::f_endgroup()
{
    kyGroup* parent = rootGroup.get();
    for (const kyString& name : groupNames) {
        kyGroup* group = groups.find(name);
        if (!group) {
            group = new kyGroup(name);
            groups.enter(name, group);
            parent->addNode(group, -1);
        }
        parent = group;
    }
    currentGroup = parent;
    groupNames.clear();
    return KY_PARSE_OK;
}

kyParseResult kyDbManager_obj_reader::f_smooth()
{
    const kyString text = argument();
    smoothingGroup = text == kyString("off") ? 0 : objInteger(text);
    return KY_PARSE_OK;
}

void kyDbManager_obj_reader::makeGeometry(kyState* state)
{
    kyGeometry* geometry = new kyGeometry(kyString());
    currentGeometry = geometry;
    geometry->setState(state);
    currentGroup->addNode(geometry, -1);
    geometry->setGeoPrimType(KY_PRIM_POLYS);
    kyVec4 colour(1.0f, 1.0f, 1.0f, 1.0f);
    if (state && state->getMaterial()) {
        const kyRGBA& diffuse = state->getMaterial()->getDiffuse();
        colour = kyVec4(diffuse.getRed(), diffuse.getGreen(), diffuse.getBlue(), 1.0f);
    }
    kyArray<kyVec4> colours(1);
    colours[0] = colour;
    geometry->setColorArray(colours);
    geometry->setColorBind(KY_BIND_OVERALL);
}

kyParseResult kyDbManager_obj_reader::f_mtl()
{
    finishGeometry();
    const kyString name = argument();
    makeGeometry(materials.find(name));
    return KY_PARSE_OK;
}

void kyDbManager_obj_reader::finishGeometry()
{
    kyGeometry* geometry = currentGeometry.get();
    if (!geometry)
        return;
    const unsigned int corners = static_cast<unsigned int>(geoVertexIndices.size());
    if (corners) {
        // The arrays are made in place and handed over without a copy; the
        // geometry then hears of each change as the setters would tell it.
        kyArray<kyVec3> coordinates;
        coordinates.setSizeForOverwrite(corners);
        for (unsigned int i = 0; i < corners; ++i) {
            const kyVec4_<float>& v = vertices[geoVertexIndices[i]];
            coordinates[i] = kyVec3(v.x, v.y, v.z);
        }
        geometry->getCoordinateArray(false).swap(coordinates);
        geometry->getCoordinateArray(true);
        kyArray<unsigned int> lengths;
        lengths.setSizeForOverwrite(static_cast<unsigned int>(geoLengths.size()));
        for (unsigned int i = 0; i < lengths.getSize(); ++i)
            lengths[i] = geoLengths[i];
        geometry->getPrimLengthArray(false).swap(lengths);
        geometry->getPrimLengthArray(true);
        // Normals only when every corner has one: a part would leave the
        // arrays of different lengths; generated normals take their place.
        if (!geoNormalsIncomplete && geoNormalIndices.size() == corners) {
            kyArray<kyVec3> normalArray;
            normalArray.setSizeForOverwrite(corners);
            for (unsigned int i = 0; i < corners; ++i)
                normalArray[i] = normals[geoNormalIndices[i]];
            geometry->getNormalArray(false).swap(normalArray);
            geometry->getNormalArray(true);
            geometry->setNormalBind(KY_BIND_PER_VERTEX);
        }
        // Texture coordinates when any corner has one; (0, 0) for the others.
        if (!geoTexIndices.empty()) {
            kyArray<kyVec2> texArray;
            texArray.setSizeForOverwrite(corners);
            for (unsigned int i = 0; i < corners; ++i) {
                const unsigned int index = i < geoTexIndices.size() ? geoTexIndices[i] : 0u;
                if (index) {
                    const kyVec3_<float>& t = texCoords[index - 1];
                    texArray[i] = kyVec2(t.x, t.y);
                } else {
                    texArray[i] = kyVec2(0.0f, 0.0f);
                }
            }
            geometry->setTexCoordinateArray(texArray, 0);
            geometry->setTexBind(KY_BIND_PER_VERTEX, 0);
        }
        geometry->optimize(OBJ_OPTIMIZE_LEVEL);
        if (geometry->getNormalBind() == KY_BIND_NONE)
            geometry->generateNormals();
    }
    geoVertexIndices.clear();
    geoNormalIndices.clear();
    geoTexIndices.clear();
    geoLengths.clear();
    geoNormalsIncomplete = false;
    currentGeometry = nullptr;
}

// --- Material files ----------------------------------------------------------------

kyParseResult kyDbManager_obj_reader::f_mtllib()
{
    // The file names of the line, each read to the next blank, and each file
    // read in order. The names are taken here rather than by the rules: the
    // engine must not give back tokens across the material file's reading.
    std::vector<std::string> names;
    for (;;) {
        skipWS();
        std::string name;
        while (hasData()) {
            const unsigned short token = getNextToken(0);
            if (token == ' ' || token == '\t' || token == '\r' || token == '\n') {
                pushBackTokens(1);
                break;
            }
            if (name.size() < OBJ_MAX_ARGUMENT)
                name += static_cast<char>(token < 0x100 ? token : '?');
        }
        if (name.empty())
            break;
        names.push_back(name);
    }
    for (const std::string& name : names) {
        const kyParseResult result = readMaterialFile(kyString(name.c_str(), static_cast<unsigned short>(name.size())));
        if (result != KY_PARSE_OK)
            return result;
    }
    return KY_PARSE_OK;
}

kyParseResult kyDbManager_obj_reader::readMaterialFile(const kyString& name)
{
    kyRefPointer<kySerializeAdapter> current(getAdapter());
    if (!current.get() || name.isEmpty())
        return KY_PARSE_OK;
    kyString url = kyDbModelFiles::resolveName(current.get(), name);
    if (url.isEmpty())
        return KY_PARSE_OK;
    const unsigned long long flags = current->getAdapterFlags() | KY_ADAPTER_FLAG_NO_RAW_ADDRESS;
    kyRefPointer<kySerializeAdapter> file(
        kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_INPUT, flags | KY_ADAPTER_FLAG_QUIET, kyString()));
    if (!file.get()) {
        const kyString other = kyDbModelFiles::findNoCase(url, flags);
        if (!other.isEmpty())
            file = kySerializeAdapter::getURLAdapter(other, KY_SERIALIZE_INPUT, flags | KY_ADAPTER_FLAG_QUIET, kyString());
    }
    // A missing material file is passed over: its materials give geometry
    // without a state.
    if (!file.get())
        return KY_PARSE_OK;
    file->setAdapterFlags(current->getAdapterFlags());
    // A reader of its own over the material file, filling this reader's
    // materials: the engine may give back and read again every token of a
    // statement, and the material file's tokens must not enter this stream.
    kyDbManager_obj_reader materialReader(file.get(), m_owner);
    const kyParseResult result = materialReader.parseRule(kyString("mtl_main"));
    if (result != KY_PARSE_OK)
        setError(materialReader.getError());
    return result;
}

kyParseResult kyDbManager_obj_reader::f_newmtl()
{
    const kyString name = argument();
    kySerializeAdapter* adapter = getAdapter();
    const unsigned long long flags = adapter ? adapter->getAdapterFlags() : loadFlags;
    kyDbManager_obj_reader& owner = *m_owner;
    if (flags & OBJ_FLAG_PHONG)
        owner.currentState = kyGetBuiltInState_Phong();
    else
        owner.currentState = new kyState();
    // A name defined twice keeps its first state for "usemtl"; the second
    // definition's statements fill a state that nothing uses.
    if (!name.isEmpty() && !owner.materials.find(name))
        owner.materials.enter(name, owner.currentState.get());
    return KY_PARSE_OK;
}

kyMaterial* kyDbManager_obj_reader::currentMaterial()
{
    kyState* state = m_owner->currentState.get();
    if (!state)
        return nullptr;
    kyMaterial* material = state->getMaterial();
    if (!material) {
        material = new kyMaterial(kyString());
        state->setMaterial(material);
        state->setMode(KY_STATE_MATERIAL, KY_STATE_ON);
    }
    return material;
}

kyParseResult kyDbManager_obj_reader::readColour(int which)
{
    // The rule leaves five marks: before and after the first and second
    // number, before the third; the third runs to the current position.
    float rgb[3] = {0.0f, 0.0f, 0.0f};
    unsigned int end = getTokenPos();
    for (int i = 2; i >= 0; --i) {
        if (i < 2)
            end = popMark();
        const unsigned int start = popMark();
        kyString text;
        if (start < end && end - start <= OBJ_MAX_ARGUMENT && start >= getDroppedCount())
            getTokenText(start, end - start, text);
        rgb[i] = static_cast<float>(text.real('.'));
    }
    kyMaterial* material = currentMaterial();
    if (!material)
        return KY_PARSE_OK;
    switch (which) {
    case 0:
        material->setAmbient(rgb[0], rgb[1], rgb[2], 1.0f);
        break;
    case 1:
        material->setDiffuse(rgb[0], rgb[1], rgb[2], 1.0f);
        break;
    case 2:
        material->setSpecular(rgb[0], rgb[1], rgb[2], 1.0f);
        break;
    default:
        material->setEmission(rgb[0], rgb[1], rgb[2], 1.0f);
        break;
    }
    return KY_PARSE_OK;
}

kyParseResult kyDbManager_obj_reader::f_ka()
{
    return readColour(0);
}

kyParseResult kyDbManager_obj_reader::f_kd()
{
    return readColour(1);
}

kyParseResult kyDbManager_obj_reader::f_ks()
{
    return readColour(2);
}

kyParseResult kyDbManager_obj_reader::f_ke()
{
    return readColour(3);
}

kyParseResult kyDbManager_obj_reader::f_ns()
{
    const float shininess = static_cast<float>(argument().real('.'));
    if (kyMaterial* material = currentMaterial())
        material->setShininess(shininess);
    return KY_PARSE_OK;
}

kyParseResult kyDbManager_obj_reader::readTexture(unsigned int unit)
{
    const kyString url = argument();
    kySerializeAdapter* adapter = getAdapter();
    kyState* state = m_owner->currentState.get();
    if (!adapter || url.isEmpty() || !state)
        return KY_PARSE_OK;
    const unsigned long long flags = adapter->getAdapterFlags() | 8ull | OBJ_FLAG_QUIET;
    // First as written (beside the file being read when relative), then by
    // its name part beside that file.
    kyRefPointer<kyImage> image(kyDbModelFiles::loadImage(adapter, url, flags));
    if (!image.get()) {
        std::string text = url.getString();
        for (char& c : text)
            if (c == '\\')
                c = '/';
        const std::size_t slash = text.rfind('/');
        std::string namePart = slash == std::string::npos ? text : text.substr(slash + 1);
        const std::size_t question = namePart.find('?');
        if (question != std::string::npos)
            namePart.resize(question);
        if (!namePart.empty() && namePart != text)
            image = kyDbModelFiles::loadImage(
                adapter, kyString(namePart.c_str(), static_cast<unsigned short>(namePart.size())), flags);
    }
    if (!image.get()) {
        if (unit == 0) {
            m_owner->status |= 2;
            kyMessage::message(static_cast<kyMessageLevel>(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL),
                               "Missing texture '%s' when reading OBJ file '%s'", url, adapter->getName());
        }
        return KY_PARSE_OK;
    }
    kyTexture* texture = new kyTexture();
    texture->setWrapS(0x2901);
    texture->setWrapT(0x2901);
    texture->useMipMaps(true);
    texture->setMagFilter(0x2601);
    texture->setMinFilter(0x2703);
    if (state->getNumberOfTextures() <= unit)
        state->setNumberOfTextures(unit + 1);
    state->setTexture(texture, unit);
    state->setMode(KY_STATE_TEXTURE, KY_STATE_ON);
    texture->setImage(image.get(), false);
    return KY_PARSE_OK;
}

kyParseResult kyDbManager_obj_reader::f_map_kd()
{
    return readTexture(0);
}

kyParseResult kyDbManager_obj_reader::f_map_ks()
{
    return readTexture(2);
}

