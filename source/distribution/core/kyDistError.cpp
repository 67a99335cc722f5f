/*
 * Holds an error as a code, a level and an optional additional text, and turns it into readable
 * strings and messages. The code is an index into a fixed table of texts, which is converted once
 * into kyString constants shared by all errors. The additional text is a heap object owned by its
 * error, null when there is none, and the copying, setting and destroying methods keep that
 * ownership single. reportError combines the pieces: level to message level, code to text, then
 * the additional text if present.
 */
#include "kyDistError.h"

#include "kyMessage.h"

namespace {

/// The texts of the codes 0 to 61, word for word (peers and logs match them).
const char* const kDistErrorTexts[KY_DIST_ERROR_CODE_COUNT] = {
    "No error.",
    "Channel is missing.",
    "Channel is already open",
    "Channel is not open",
    "Channel has no transport",
    "Transport is already installed",
    "Invalid remote protocol version.",
    "Invalid remote message.",
    "Remote message is too long.",
    "Failed to serialize remote message to buffer.",
    "Failed to parse buffer to remote message.",
    "Unknown remote message class",
    "Unknown remote message type",
    "Transport is already open.",
    "Transport is already open and connected.",
    "Transport is not open.",
    "Transport is not connected (or not open).",
    "Failed to open/connect transport.",
    "Faulty message",
    "Transport operation would block",
    "Failed to create socket.",
    "Socket option is invalid or not supported.",
    "Failed to bind socket (interface address or port is invalid).",
    "Failed to send on socket.",
    "Failed to receive on socket.",
    "Socket connection was refused.",
    "Socket connection was closed by peer.",
    "Failed to write data to pipe",
    "Failed to read data from pipe",
    "Client is faulty (or does not exist).",
    "Client is already subscriber.",
    "Client is not a subscriber of this type.",
    "Client is not joined.",
    "Client already exists.",
    "Client not initialized.",
    "Client already owner of attribute.",
    "Unhandled client message.",
    "Session not found.",
    "No manager exists.",
    "Manager is not running.",
    "Manager is already running.",
    "Object not evaluated for current session.",
    "Object already in session.",
    "Object not found.",
    "Object not in session.",
    "Attribute not found in object.",
    "Message timeout.",
    "Optimized memory disabled.",
    "Unable to allocate memory.",
    "Event already in session.",
    "Illegal evaluator.",
    "Evaluator already exist.",
    "Object was rejected by an evaluator.",
    "Event was rejected by an evaluator.",
    "Failed to start distributed server engine.",
    "Distributed server engine is not started.",
    "Server is already installed.",
    "Server is not installed.",
    "Failed to install server.",
    "Failed to uninstall server.",
    "Invalid parameter.",
    "Unknown error.",
};

/// The texts as kyString constants, built on first use (so that a caller in
/// another library's start-up finds them ready); the last entry stays empty,
/// the text of every other code.
struct DistErrorStrings
{
    DistErrorStrings()
    {
        for (int i = 0; i < KY_DIST_ERROR_CODE_COUNT; ++i)
            texts[i] = kDistErrorTexts[i];
    }
    // One entry more than there are codes, so getErrorString can return a reference even for an
    // unknown code.
    kyString texts[KY_DIST_ERROR_CODE_COUNT + 1];
};

const kyString* distErrorStrings()
{
    // A local static is constructed once even when several threads arrive together, and the
    // references handed out from it outlive the error object that asked.
    static const DistErrorStrings strings;
    return strings.texts;
}

const kyString& distributionSender()
{
    static const kyString sender("TolvaneDistribution");
    return sender;
}

} // namespace

kyDistError::kyDistError() : m_code(KY_DIST_ERROR_NONE), m_level(KY_DIST_ERROR_LEVEL_NOTICE), m_text(nullptr)
{
}

kyDistError::kyDistError(const kyDistErrorCode& code, const kyDistErrorLevel& level)
    : m_code(static_cast<short>(code)), m_level(static_cast<short>(level)), m_text(nullptr)
{
}

kyDistError::kyDistError(const kyDistErrorCode& code, const kyDistErrorLevel& level, const kyString& text)
    : m_code(static_cast<short>(code)), m_level(static_cast<short>(level)), m_text(new kyString(text))
{
}

// The text is duplicated, not shared, because each error deletes its own in the destructor.
kyDistError::kyDistError(const kyDistError& other)
    : m_code(other.m_code), m_level(other.m_level), m_text(other.m_text ? new kyString(*other.m_text) : nullptr)
{
}

kyDistError& kyDistError::operator=(const kyDistError& other)
{
    if (this == &other)
        return *this;
    // The text goes first because it is the step that may allocate: if creating it throws, the
    // code and level still hold their former values.
    assignText(other.m_text);
    m_code = other.m_code;
    m_level = other.m_level;
    return *this;
}

// Makes the additional text equal to the given one, or removes it for null. It covers the four
// cases of old and new text being present or absent, so callers need not look at m_text first.
void kyDistError::assignText(const kyString* text)
{
    if (!text) {
        delete m_text;
        m_text = nullptr;
    } else if (m_text) {
        // The text object is reused (and its buffer, for a text of the same
        // length): a thread that sets errors again and again allocates once.
        *m_text = *text;
    } else {
        m_text = new kyString(*text);
    }
}

kyDistError::~kyDistError()
{
    delete m_text;
}

void kyDistError::setError(const kyDistErrorCode& code, const kyDistErrorLevel& level)
{
    m_code = static_cast<short>(code);
    m_level = static_cast<short>(level);
    // Dropping the old text keeps it from being reported with the new code. Deleting null is
    // harmless, so no check is needed.
    delete m_text;
    m_text = nullptr;
}

void kyDistError::setError(const kyDistErrorCode& code, const kyDistErrorLevel& level, const kyString& text)
{
    // Safe when text is this error's own additional text.
    assignText(&text);
    m_code = static_cast<short>(code);
    m_level = static_cast<short>(level);
}

void kyDistError::resetError()
{
    // Goes through the overload without text, so the additional text is released too and the state
    // equals that of a default-constructed error.
    setError(KY_DIST_ERROR_NONE, KY_DIST_ERROR_LEVEL_NOTICE);
}

const kyString& kyDistError::getErrorString() const
{
    return getErrorString(m_code);
}

const kyString& kyDistError::getErrorString(int code)
{
    const kyString* strings = distErrorStrings();
    // Codes arrive as plain integers, so both ends are checked before indexing. With 62 codes, 61
    // gives "Unknown error.", while 62 and -1 give the empty last entry.
    if (code < 0 || code >= KY_DIST_ERROR_CODE_COUNT)
        return strings[KY_DIST_ERROR_CODE_COUNT];
    return strings[code];
}

kyString kyDistError::getAdditionalString() const
{
    // Returned by value, so the result stays valid after the error is changed or destroyed;
    // without an additional text it is empty.
    return m_text ? *m_text : kyString();
}

// Fatal errors are the one level sent without KY_MESSAGE_INTERNAL. A value outside the three named
// levels is reported as an internal debug message.
kyMessageLevel kyDistError::getMessageLevel(int level)
{
    switch (level) {
    case KY_DIST_ERROR_LEVEL_NOTICE:
        return KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL;
    case KY_DIST_ERROR_LEVEL_WARNING:
        return KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL;
    case KY_DIST_ERROR_LEVEL_FATAL:
        return KY_MESSAGE_FATAL;
    default:
        return KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL;
    }
}

void kyDistError::reportError() const
{
    const kyMessageLevel level = getMessageLevel(m_level);
    const kyString& text = getErrorString();
    if (!m_text) {
        // The code's text serves as the format itself here, which works because no text in the
        // table contains a "%". A new table text must keep to that.
        kyMessage::message(distributionSender(), level, text.getString());
        return;
    }
    // The code's text becomes part of the format, the additional text its
    // one argument: a "%" in the additional text is printed as it is.
    kyString format;
    // "%%s" comes out of this first pass as "%s", to be filled by the message call. For code 60
    // the format becomes "Invalid parameter. (%s)", and an additional text "port" then prints as
    // "Invalid parameter. (port)".
    format.format("%s (%%s)", text);
    kyMessage::message(distributionSender(), level, format.getString(), *m_text);
}
