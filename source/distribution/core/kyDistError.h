#ifndef KYDISTERROR_H
#define KYDISTERROR_H

#include "kyDistributionExport.h"
#include "kyString.h"

/// The error codes of the distribution libraries: one table of 62 codes
/// shared with the remote transports (1 to 28 are theirs). Each code has one
/// fixed text, given after it; kyDistError::getErrorString returns it.
enum kyDistErrorCode : int {
    KY_DIST_ERROR_NONE = 0, ///< "No error."
    KY_DIST_ERROR_CHANNEL_MISSING = 1, ///< "Channel is missing."
    KY_DIST_ERROR_CHANNEL_ALREADY_OPEN = 2, ///< "Channel is already open"
    KY_DIST_ERROR_CHANNEL_NOT_OPEN = 3, ///< "Channel is not open"
    KY_DIST_ERROR_CHANNEL_NO_TRANSPORT = 4, ///< "Channel has no transport"
    KY_DIST_ERROR_TRANSPORT_ALREADY_INSTALLED = 5, ///< "Transport is already installed"
    KY_DIST_ERROR_INVALID_PROTOCOL_VERSION = 6, ///< "Invalid remote protocol version."
    KY_DIST_ERROR_INVALID_REMOTE_MESSAGE = 7, ///< "Invalid remote message."
    KY_DIST_ERROR_REMOTE_MESSAGE_TOO_LONG = 8, ///< "Remote message is too long."
    KY_DIST_ERROR_REMOTE_MESSAGE_SERIALIZE_FAILED = 9, ///< "Failed to serialize remote message to buffer."
    KY_DIST_ERROR_REMOTE_MESSAGE_PARSE_FAILED = 10, ///< "Failed to parse buffer to remote message."
    KY_DIST_ERROR_UNKNOWN_REMOTE_MESSAGE_CLASS = 11, ///< "Unknown remote message class"
    KY_DIST_ERROR_UNKNOWN_REMOTE_MESSAGE_TYPE = 12, ///< "Unknown remote message type"
    KY_DIST_ERROR_TRANSPORT_ALREADY_OPEN = 13, ///< "Transport is already open."
    KY_DIST_ERROR_TRANSPORT_ALREADY_CONNECTED = 14, ///< "Transport is already open and connected."
    KY_DIST_ERROR_TRANSPORT_NOT_OPEN = 15, ///< "Transport is not open."
    KY_DIST_ERROR_TRANSPORT_NOT_CONNECTED = 16, ///< "Transport is not connected (or not open)."
    KY_DIST_ERROR_TRANSPORT_OPEN_FAILED = 17, ///< "Failed to open/connect transport."
    KY_DIST_ERROR_FAULTY_MESSAGE = 18, ///< "Faulty message"
    KY_DIST_ERROR_TRANSPORT_WOULD_BLOCK = 19, ///< "Transport operation would block"
    KY_DIST_ERROR_SOCKET_CREATE_FAILED = 20, ///< "Failed to create socket."
    KY_DIST_ERROR_SOCKET_OPTION_INVALID = 21, ///< "Socket option is invalid or not supported."
    KY_DIST_ERROR_SOCKET_BIND_FAILED = 22, ///< "Failed to bind socket (interface address or port is invalid)."
    KY_DIST_ERROR_SOCKET_SEND_FAILED = 23, ///< "Failed to send on socket."
    KY_DIST_ERROR_SOCKET_RECEIVE_FAILED = 24, ///< "Failed to receive on socket."
    KY_DIST_ERROR_SOCKET_CONNECTION_REFUSED = 25, ///< "Socket connection was refused."
    KY_DIST_ERROR_SOCKET_CONNECTION_CLOSED = 26, ///< "Socket connection was closed by peer."
    KY_DIST_ERROR_PIPE_WRITE_FAILED = 27, ///< "Failed to write data to pipe"
    KY_DIST_ERROR_PIPE_READ_FAILED = 28, ///< "Failed to read data from pipe"
    KY_DIST_ERROR_CLIENT_FAULTY = 29, ///< "Client is faulty (or does not exist)."
    KY_DIST_ERROR_CLIENT_ALREADY_SUBSCRIBER = 30, ///< "Client is already subscriber."
    KY_DIST_ERROR_CLIENT_NOT_SUBSCRIBER = 31, ///< "Client is not a subscriber of this type."
    KY_DIST_ERROR_CLIENT_NOT_JOINED = 32, ///< "Client is not joined."
    KY_DIST_ERROR_CLIENT_ALREADY_EXISTS = 33, ///< "Client already exists."
    KY_DIST_ERROR_CLIENT_NOT_INITIALIZED = 34, ///< "Client not initialized."
    KY_DIST_ERROR_CLIENT_ALREADY_OWNER = 35, ///< "Client already owner of attribute."
    KY_DIST_ERROR_UNHANDLED_CLIENT_MESSAGE = 36, ///< "Unhandled client message."
    KY_DIST_ERROR_SESSION_NOT_FOUND = 37, ///< "Session not found."
    KY_DIST_ERROR_NO_MANAGER = 38, ///< "No manager exists."
    KY_DIST_ERROR_MANAGER_NOT_RUNNING = 39, ///< "Manager is not running."
    KY_DIST_ERROR_MANAGER_ALREADY_RUNNING = 40, ///< "Manager is already running."
    KY_DIST_ERROR_OBJECT_NOT_EVALUATED = 41, ///< "Object not evaluated for current session."
    KY_DIST_ERROR_OBJECT_ALREADY_IN_SESSION = 42, ///< "Object already in session."
    KY_DIST_ERROR_OBJECT_NOT_FOUND = 43, ///< "Object not found."
    KY_DIST_ERROR_OBJECT_NOT_IN_SESSION = 44, ///< "Object not in session."
    KY_DIST_ERROR_ATTRIBUTE_NOT_FOUND = 45, ///< "Attribute not found in object."
    KY_DIST_ERROR_MESSAGE_TIMEOUT = 46, ///< "Message timeout."
    KY_DIST_ERROR_OPTIMIZED_MEMORY_DISABLED = 47, ///< "Optimized memory disabled."
    KY_DIST_ERROR_ALLOCATION_FAILED = 48, ///< "Unable to allocate memory."
    KY_DIST_ERROR_EVENT_ALREADY_IN_SESSION = 49, ///< "Event already in session."
    KY_DIST_ERROR_ILLEGAL_EVALUATOR = 50, ///< "Illegal evaluator."
    KY_DIST_ERROR_EVALUATOR_ALREADY_EXISTS = 51, ///< "Evaluator already exist."
    KY_DIST_ERROR_OBJECT_REJECTED = 52, ///< "Object was rejected by an evaluator."
    KY_DIST_ERROR_EVENT_REJECTED = 53, ///< "Event was rejected by an evaluator."
    KY_DIST_ERROR_SERVER_ENGINE_START_FAILED = 54, ///< "Failed to start distributed server engine."
    KY_DIST_ERROR_SERVER_ENGINE_NOT_STARTED = 55, ///< "Distributed server engine is not started."
    KY_DIST_ERROR_SERVER_ALREADY_INSTALLED = 56, ///< "Server is already installed."
    KY_DIST_ERROR_SERVER_NOT_INSTALLED = 57, ///< "Server is not installed."
    KY_DIST_ERROR_SERVER_INSTALL_FAILED = 58, ///< "Failed to install server."
    KY_DIST_ERROR_SERVER_UNINSTALL_FAILED = 59, ///< "Failed to uninstall server."
    KY_DIST_ERROR_INVALID_PARAMETER = 60, ///< "Invalid parameter."
    KY_DIST_ERROR_UNKNOWN = 61, ///< "Unknown error."
    /// The number of codes; this and every other value outside 0 to 61 has
    /// the empty text.
    KY_DIST_ERROR_CODE_COUNT = 62,
};

/// How serious an error is; chooses the message level of a report.
enum kyDistErrorLevel : int {
    KY_DIST_ERROR_LEVEL_DEBUG = 0,   ///< reported at 0x2800 (debug, internal)
    KY_DIST_ERROR_LEVEL_NOTICE = 1,  ///< reported at 0x3800 (notice, internal)
    KY_DIST_ERROR_LEVEL_WARNING = 2, ///< reported at 0x4800 (warning, internal)
    KY_DIST_ERROR_LEVEL_FATAL = 3,   ///< reported at 0x5000 (fatal); any other level at 0x2800
};

/// A distribution error: a code, a level and an optional additional text
/// (usually the name of the client, object or session concerned). Code and
/// level are kept as signed 16-bit numbers. The no-error value is code 0,
/// level 1 (notice) and no text.
///
/// Distribution operations return false or null on expected failures and
/// record such a value as the calling thread's last error
/// (kyDistSetLastError); nothing is thrown for them.
class KYDISTRIBUTION_EXPORT kyDistError
{
public:
    /// The no-error value.
    kyDistError();
    kyDistError(const kyDistErrorCode& code, const kyDistErrorLevel& level);
    /// Code, level and a copy of text (an empty text counts as a text).
    kyDistError(const kyDistErrorCode& code, const kyDistErrorLevel& level, const kyString& text);
    kyDistError(const kyDistError& other);
    kyDistError& operator=(const kyDistError& other);
    virtual ~kyDistError();

    /// Sets code and level and drops the additional text.
    void setError(const kyDistErrorCode& code, const kyDistErrorLevel& level);
    /// Sets code and level and replaces the additional text by a copy of text.
    void setError(const kyDistErrorCode& code, const kyDistErrorLevel& level, const kyString& text);
    /// Back to the no-error value.
    void resetError();

    kyDistErrorCode getErrorCode() const { return static_cast<kyDistErrorCode>(m_code); }
    kyDistErrorLevel getErrorLevel() const { return static_cast<kyDistErrorLevel>(m_level); }
    /// The code's fixed text (a constant of the library); the empty text for
    /// a code outside 0 to 61.
    const kyString& getErrorString() const;
    /// A copy of the additional text, or the empty text.
    kyString getAdditionalString() const;
    /// Whether an additional text is set (an empty one set explicitly counts).
    bool hasAdditionalString() const { return m_text != nullptr; }

    /// The code is not 0.
    bool hasError() const { return m_code != 0; }
    explicit operator bool() const { return hasError(); }
    /// Compare the code only; the level and the text do not count.
    bool operator==(const kyDistErrorCode& code) const { return getErrorCode() == code; }
    bool operator!=(const kyDistErrorCode& code) const { return getErrorCode() != code; }

    /// Sends the error as a message from the sender "TolvaneDistribution" at
    /// the level's message level: the code's text alone, or with an
    /// additional text the code's text, a blank and the additional text in
    /// parentheses ("Client not initialized. (name)"). Sent whatever the code.
    void reportError() const;

    /// The code's fixed text; the empty text outside 0 to 61.
    static const kyString& getErrorString(int code);
    /// The message level a report of level uses.
    static kyMessageLevel getMessageLevel(int level);

private:
    /// Makes the additional text a copy of text (none when text is null).
    void assignText(const kyString* text);

    short m_code;
    short m_level;
    kyString* m_text;
};

// The calling thread's last distribution error. Each thread sees only its
// own: setting it on one thread never changes another's, and it ends with
// the thread (a new thread, even one handed the identifier of an ended one,
// starts with no error).

/// The thread's error becomes a copy of error.
KYDISTRIBUTION_EXPORT void kyDistSetLastError(const kyDistError& error);
/// The thread's error becomes (code, level) without text.
KYDISTRIBUTION_EXPORT void kyDistSetLastError(const kyDistErrorCode& code, const kyDistErrorLevel& level);
/// The thread's error becomes (code, level, a copy of text).
KYDISTRIBUTION_EXPORT void kyDistSetLastError(const kyDistErrorCode& code, const kyDistErrorLevel& level,
                                              const kyString& text);
/// A copy of the thread's error; with clear the thread's error is then reset
/// to the no-error value.
KYDISTRIBUTION_EXPORT kyDistError kyDistGetLastError(bool clear = false);
/// The thread's error becomes the no-error value.
KYDISTRIBUTION_EXPORT void kyDistClearLastError();
/// Reports the thread's error (kyDistError::reportError) when its code is
/// not 0; with clear resets it afterwards, reported or not.
KYDISTRIBUTION_EXPORT void kyDistReportLastError(bool clear = false);
/// Drops every thread's last error at once: each thread reads the no-error
/// value until it sets a new one. Safe while other threads use their errors.
KYDISTRIBUTION_EXPORT void kyDistClearAllErrors();

#endif
