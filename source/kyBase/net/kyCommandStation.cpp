/*
 * Turns a byte stream into queued command lines and runs them on another thread. The loop in
 * process pauses between calls of readPass, which moves waiting bytes into m_line and finished
 * lines into m_commands; the application drains that queue through exec, which passes the lines to
 * onCommand. Both sides take the recursive station lock, so the reader stands still while commands
 * run. message writes answers and closes input, which readPass opens again in a later pass.
 */
#include "kyCommandStation.h"

#include "kyBodyGuard.h"
#include "kyError.h"
#include "kySerializeAdapter.h"

namespace {

/// The pause between two passes of the reader loop.
constexpr unsigned int COMMAND_STATION_POLL_MS = 200;
/// The answer to a line longer than a text holds.
constexpr char COMMAND_STATION_TOO_LONG[] = "\n Line too long, refused\r";

} // namespace

kyCommandStation::kyCommandStation(kyString url, bool echo)
    : kyThread(KY_THREAD_PRIORITY_NORMAL), m_stationLock(true), m_echo(echo), m_inputEnabled(false),
      m_promptPending(true), m_lineTooLong(false)
{
    open(url, echo);
}

kyCommandStation::~kyCommandStation()
{
    // The reader works on the members, so it must have ended before they are destroyed.
    kyCommandStation::stop(true);
}

void kyCommandStation::stop(bool wait)
{
    kyThread::stop(false);
    // The stop request comes before the wake: a reader woken first could find isStopping still
    // false and start another pause.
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
        // A command comes from the peer: one that fails with the system's
        // error (an answer too long for a text, say) is answered with it
        // and never ends the caller.
        bool go = true;
        try {
            go = onCommand(line);
        } catch (const kyBaseError& error) {
            message(kyString("\n ") + error.getErrorString() + kyString("\r"));
        }
        // Removed whether the command succeeded, returned false or failed with kyBaseError, so the
        // same line does not run again on the next exec.
        m_commands.pop_front();
        if (!go)
            return false;
    }
    return isRunning();
}

void kyCommandStation::process()
{
    while (!isStopping(false)) {
        kyThread::kyDelayFunction(COMMAND_STATION_POLL_MS, &m_wake);
        if (isStopping(false))
            break;
        readPass();
    }
}

void kyCommandStation::readPass()
{
    static const unsigned char backspaceEcho[3] = {8, 32, 8};
    static const unsigned char prompt[3] = {10, 62, 32};
    kyBodyGuard guard(m_stationLock);
    if (!m_adapter.valid())
        return;
    bool lineEnded = false;
    while (m_adapter->length() != 0) {
        const unsigned char byte = m_adapter->read();
        // The byte is read before this test, so input that arrives while disabled is drained
        // instead of waiting for a later pass.
        if (!m_inputEnabled)
            continue;
        switch (byte) {
        case 13:
            if (m_lineTooLong) {
                m_lineTooLong = false;
                m_adapter->write(reinterpret_cast<const unsigned char*>(COMMAND_STATION_TOO_LONG),
                                 sizeof(COMMAND_STATION_TOO_LONG) - 1);
            } else if (!m_line.empty()) {
                // The bytes a, b, 8, c, 13 queue "ac". An empty line queues nothing but still
                // brings a new prompt.
                m_commands.push_back(kyString(m_line.data(), static_cast<unsigned short>(m_line.size())));
                m_line.clear();
            }
            m_promptPending = true;
            lineEnded = true;
            break;
        case 10:
            m_inputEnabled = false;
            break;
        case 8:
            if (!m_line.empty() && !m_lineTooLong) {
                m_line.pop_back();
                if (m_echo)
                    m_adapter->write(backspaceEcho, 3);
            }
            break;
        default: {
            if (m_lineTooLong || m_line.size() == kyString::MAX_LENGTH) {
                // No text holds the line: it is dropped, not cut, so that
                // a part of it never runs as a command.
                m_lineTooLong = true;
                m_line.clear();
                break;
            }
            m_line.push_back(static_cast<char>(byte));
            if (m_echo)
                m_adapter->write(byte);
            break;
        }
        }
    }
    if (!lineEnded) {
        // Input reopens in two steps: the first pass without a line end writes the prompt and
        // closes input, and the next one opens it after dropping its own bytes. Typed text is
        // therefore taken from the pass after that.
        if (m_promptPending) {
            m_inputEnabled = false;
            m_adapter->write(prompt, 3);
            m_promptPending = false;
        } else {
            m_inputEnabled = true;
        }
    }
}
