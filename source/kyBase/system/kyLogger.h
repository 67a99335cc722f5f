#ifndef KYLOGGER_H
#define KYLOGGER_H

#include "kyBaseExport.h"
#include "kyMessageReceiverInterface.h"
#include "kyMutex.h"
#include "kyReference.h"
#include "kyString.h"

class kySerializeAdapter;

/// A message receiver that writes one time-stamped line per message to a
/// byte stream opened from a URL (a file, "udp:", "tcp:", any scheme of the
/// URL factory). The URL may hold "$(key)" references, expanded whenever the
/// stream is opened.
///
/// Line (bytes): the local-less time "%4d-%02d-%02d %02d:%02d:%02d" of
/// kyTime::now(false); with the machine number, " [" number "]"; a blank; the
/// line text; LF. The whole line goes to the stream in one write, so a
/// datagram stream sends each line as one datagram. The line text of a
/// message is the sender, a blank and the level's tag (" Notice::" and so on,
/// translated in the domain "Tolvane3D"; a level with option bits or a
/// sub-level gives "Level(<decimal>)" instead), then the text.
///
/// The stream is opened again before a line when there is none or it reports
/// an error, and also every reconnect-time seconds when that is not 0; each
/// re-open is reported ("Reconnect Adapter %s" at 0x2000, a failure as
/// "Failed to reconnect Adapter %s" at 0x4000). Those reports, and any
/// message made while a logger writes a line, are not written by the loggers
/// on that thread; lines of other threads wait and are written.
///
/// The constructor registers the logger with the message hub (which removes
/// the console receiver), the destructor unregisters it.
class KYBASE_EXPORT kyLogger : public kyReference, public kyMessageReceiverInterface
{
    KY_DECLARE_TYPE()

public:
    /// Opens the stream (reporting "Activated Logger on '%s'" at 0x2000, or
    /// "Failed to activate Logger on '%s'" at 0x4000, to the receivers
    /// registered before it), then registers.
    explicit kyLogger(const kyString& url = kyString("tolvanesdk.log"), bool includeMachID = false,
                      double reconnectTime = 0.0);
    /// Unregisters and closes the stream.
    ~kyLogger() override;

    /// Writes one line (the time and the machine number are put in front);
    /// callable without the message hub.
    void message(const kyString& line);
    void onMessage(const kyString& sender, kyMessageLevel level, const char* text) override;
    /// A disabled logger stays registered and writes nothing.
    void enable(bool on);

    /// The URL as given; a new URL takes effect at the next re-open.
    kyString getURL() const;
    void setURL(const kyString& url);
    double getReconnectTime() const;
    void setReconnectTime(const double& seconds);
    bool getIncludeMachID() const;
    void setIncludeMachID(const bool& on);

private:
    kyLogger(const kyLogger&) = delete;
    kyLogger& operator=(const kyLogger&) = delete;

    /// Opens the stream of the expanded URL; false when it did not open.
    bool open();
    void close();

    kyString m_url;
    double m_reconnectTime;
    bool m_includeMachID;
    kyMutex m_mutex;
    kySerializeAdapter* m_stream;
    double m_lastConnectTime;
    bool m_enabled;
    /// The time text of the last line and its whole second: lines within
    /// one second reuse it.
    long long m_stampSecond = -1;
    kyString m_stamp;
};

/// Installs the process-wide platform logger: a kyLogger on
/// "udp::45455?nic=127.0.0.1" (each line one datagram to port 45455 through
/// the loopback interface) with the machine number, replacing the previous
/// one. It lives until the next call or until the library unloads.
KYBASE_EXPORT void kyInitializePlatformLogging();
/// Releases the platform logger (which unregisters it); nothing without one.
KYBASE_EXPORT void kyUninitializePlatformLogging();

#endif
