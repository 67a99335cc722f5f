#include "kyLogger.h"

#include "kyBodyGuard.h"
#include "kyGUID.h"
#include "kyKeyDatabase.h"
#include "kyMemory.h"
#include "kyMemoryControl.h"
#include "kyMessage.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"
#include "kyTime.h"

#include <cmath>
#include <cstdio>
#include <string>

KY_DEFINE_TYPE(kyLogger, kyReference);

namespace {

/// How deep the calling thread is inside a logger's write. Per thread, so
/// that only the reports a writing thread makes itself (the re-open reports
/// coming back through the hub) are kept out, never another thread's lines.
thread_local unsigned int t_loggerNesting = 0;

struct LoggerNestingScope
{
    LoggerNestingScope() { ++t_loggerNesting; }
    ~LoggerNestingScope() { --t_loggerNesting; }
    LoggerNestingScope(const LoggerNestingScope&) = delete;
    LoggerNestingScope& operator=(const LoggerNestingScope&) = delete;
};

/// The tag of an exact level value, or null for any other value.
const char* loggerTag(kyMessageLevel level)
{
    switch (level) {
    case 0x1000: return " Memory::";
    case 0x1001: return " Perf::";
    case 0x2000: return " Debug::";
    case 0x3000: return " Notice::";
    case 0x4000: return " Warning::";
    case 0x5000: return " Fatal::";
    case 0x6000: return " Assert::";
    case 0x7000: return " Always::";
    default: return nullptr;
    }
}

/// The platform logger; cleared (the logger released) when the library unloads.
kyMemCheck<kyRefPointer<kyLogger>> s_platformLogger;

} // namespace

kyLogger::kyLogger(const kyString& url, bool includeMachID, double reconnectTime)
    : kyReference(), kyMessageReceiverInterface(), m_url(url), m_reconnectTime(0.0), m_includeMachID(includeMachID),
      m_mutex(), m_stream(nullptr), m_lastConnectTime(0.0), m_enabled(false)
{
    const bool opened = open();
    m_reconnectTime = reconnectTime;
    m_lastConnectTime = kyTime::systemSeconds();
    if (opened)
        kyMessage::message(KY_MESSAGE_DEBUG, "Activated Logger on '%s'", kyRegKeyExpandedString(m_url));
    else
        kyMessage::message(KY_MESSAGE_WARNING, "Failed to activate Logger on '%s'", kyRegKeyExpandedString(m_url));
    m_enabled = true;
    kyMessage::addMessageReceiver(this);
}

kyLogger::~kyLogger()
{
    // Unregistered first: from here on no delivery reaches this logger, and
    // the one running now has ended (removal waits for it).
    kyMessage::removeMessageReceiver(this);
    kyBodyGuard guard(m_mutex);
    close();
}

bool kyLogger::open()
{
    kySerializeAdapter* stream = kySerializeAdapter::getURLAdapter(kyRegKeyExpandedString(m_url), KY_SERIALIZE_OUTPUT, 0);
    if (!stream)
        return false;
    stream->ref();
    m_stream = stream;
    return !stream->hasError();
}

void kyLogger::close()
{
    if (m_stream) {
        m_stream->unref();
        m_stream = nullptr;
    }
}

void kyLogger::onMessage(const kyString& sender, kyMessageLevel level, const char* text)
{
    // A report made while this thread writes a line is not written: taking
    // another logger's mutex here could wait for a thread that waits for us.
    if (t_loggerNesting != 0)
        return;
    kyBodyGuard guard(m_mutex);
    if (!m_enabled)
        return;
    kyString line = sender + " ";
    if (const char* tag = loggerTag(level)) {
        line = line + kyMessage::translate(kyString("Tolvane3D"), kyString(tag));
    } else {
        char number[32];
        std::snprintf(number, sizeof(number), "Level(%d)", static_cast<int>(level));
        line = line + number;
    }
    message(line + (text ? text : ""));
}

void kyLogger::message(const kyString& line)
{
    LoggerNestingScope nesting;
    if (t_loggerNesting > 1)
        return;
    kyBodyGuard guard(m_mutex);
    bool reopen = !m_stream || m_stream->hasError();
    if (!reopen && m_reconnectTime != 0.0 && kyTime::systemSeconds() - m_lastConnectTime >= m_reconnectTime)
        reopen = true;
    if (reopen) {
        kyMessage::message(KY_MESSAGE_DEBUG, "Reconnect Adapter %s", m_url);
        close();
        if (open())
            m_lastConnectTime = kyTime::systemSeconds();
        else
            kyMessage::message(KY_MESSAGE_WARNING, "Failed to reconnect Adapter %s", kyRegKeyExpandedString(m_url));
    }
    if (!m_stream || m_stream->hasError() || !m_stream->isActive() || !m_enabled)
        return;

    const unsigned int previousState = kyMemoryControl::updateState(1);
    // The text shows whole seconds: formatted once for each second.
    const kyTime now = kyTime::now(false);
    const long long second = static_cast<long long>(std::floor(now.seconds()));
    if (second != m_stampSecond || m_stampSecond < 0) {
        m_stamp = now.asString(kyString("%4d-%02d-%02d %02d:%02d:%02d"));
        m_stampSecond = second;
    }
    std::string out(m_stamp.getString(), m_stamp.length());
    if (m_includeMachID)
        out += " [" + std::to_string(static_cast<long long>(kyGUID::getMachineNumber())) + "]";
    out += ' ';
    out.append(line.getString(), line.length());
    out += '\n';
    m_stream->write(reinterpret_cast<const unsigned char*>(out.data()), static_cast<unsigned int>(out.size()));
    m_stream->flush();
    kyMemoryControl::updateState(previousState);
}

void kyLogger::enable(bool on)
{
    kyBodyGuard guard(m_mutex);
    m_enabled = on;
}

kyString kyLogger::getURL() const
{
    kyBodyGuard guard(m_mutex);
    return m_url;
}

void kyLogger::setURL(const kyString& url)
{
    kyBodyGuard guard(m_mutex);
    m_url = url;
}

double kyLogger::getReconnectTime() const
{
    kyBodyGuard guard(m_mutex);
    return m_reconnectTime;
}

void kyLogger::setReconnectTime(const double& seconds)
{
    kyBodyGuard guard(m_mutex);
    m_reconnectTime = seconds;
}

bool kyLogger::getIncludeMachID() const
{
    kyBodyGuard guard(m_mutex);
    return m_includeMachID;
}

void kyLogger::setIncludeMachID(const bool& on)
{
    kyBodyGuard guard(m_mutex);
    m_includeMachID = on;
}

void kyInitializePlatformLogging()
{
    if (!s_platformLogger.isValidMemory())
        return;
    kyRefPointer<kyLogger> logger(new kyLogger(kyString("udp::45455?nic=127.0.0.1"), true, 0.0));
    static_cast<kyRefPointer<kyLogger>&>(s_platformLogger) = logger;
}

void kyUninitializePlatformLogging()
{
    if (s_platformLogger.isValidMemory())
        static_cast<kyRefPointer<kyLogger>&>(s_platformLogger) = nullptr;
}
