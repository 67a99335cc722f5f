#include "kyCommandStation.h"

#include "kyBodyGuard.h"
#include "kySerializeAdapter.h"

namespace {

/// The pause between two passes of the reader loop.
constexpr unsigned int COMMAND_STATION_POLL_MS = 200;

} // namespace

kyCommandStation::kyCommandStation(kyString url, bool echo)
    : kyThread(KY_THREAD_PRIORITY_NORMAL), m_stationLock(true), m_echo(echo), m_inputEnabled(false),
      m_promptPending(true)
{
    open(url, echo);
}

kyCommandStation::~kyCommandStation()
{
    kyCommandStation::stop(true);
}

void kyCommandStation::stop(bool wait)
{
    kyThread::stop(false);
    m_wake.fire();
    if (wait)
        kyThread::stop(true);
}

bool kyCommandStation::open(kyString url, bool echo)
{
    kyBodyGuard guard(m_stationLock);
    m_inputEnabled = false;
    m_echo = echo;
    m_url = url;
    m_adapter = kySerializeAdapter::getURLAdapter(
        url, static_cast<kySerializeAction>(KY_SERIALIZE_OUTPUT | KY_SERIALIZE_INPUT), 0, kyString());
    m_promptPending = true;
    return m_adapter.valid();
}

void kyCommandStation::message(const kyString& text)
{
    kyBodyGuard guard(m_stationLock);
    if (!m_adapter.valid())
        return;
    m_inputEnabled = false;
    if (text.length())
        m_adapter->write(reinterpret_cast<const unsigned char*>(text.getString()), text.length());
}

bool kyCommandStation::onCommand(const kyString& line)
{
    message("\r\n");
    message(line);
    message("\r");
    return true;
}

bool kyCommandStation::exec()
{
    kyBodyGuard guard(m_stationLock);
    if (m_commands.empty())
        return true;
    while (!m_commands.empty()) {
        const kyString line = m_commands.front();
        const bool go = onCommand(line);
        m_commands.pop_front();
        if (!go)
            return false;
    }
    return isRunning();
}

void kyCommandStation::process()
{
    static const unsigned char backspaceEcho[3] = {8, 32, 8};
    static const unsigned char prompt[3] = {10, 62, 32};
    while (!isStopping(false)) {
        kyThread::kyDelayFunction(COMMAND_STATION_POLL_MS, &m_wake);
        if (isStopping(false))
            break;
        kyBodyGuard guard(m_stationLock);
        if (!m_adapter.valid())
            continue;
        bool lineEnded = false;
        while (m_adapter->length() != 0) {
            const unsigned char byte = m_adapter->read();
            if (!m_inputEnabled)
                continue;
            switch (byte) {
            case 13:
                if (!m_line.isEmpty()) {
                    m_commands.push_back(m_line);
                    m_line.clear();
                }
                m_promptPending = true;
                lineEnded = true;
                break;
            case 10:
                m_inputEnabled = false;
                break;
            case 8:
                if (!m_line.isEmpty()) {
                    m_line = m_line.left(static_cast<unsigned short>(m_line.length() - 1));
                    if (m_echo)
                        m_adapter->write(backspaceEcho, 3);
                }
                break;
            default: {
                const char c = static_cast<char>(byte);
                m_line += kyString(&c, 1);
                if (m_echo)
                    m_adapter->write(byte);
                break;
            }
            }
        }
        if (!lineEnded) {
            if (m_promptPending) {
                m_inputEnabled = false;
                m_adapter->write(prompt, 3);
                m_promptPending = false;
            } else {
                m_inputEnabled = true;
            }
        }
    }
}
