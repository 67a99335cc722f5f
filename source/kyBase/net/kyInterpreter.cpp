#include "kyInterpreter.h"

#include "kyError.h"
#include "kyMessage.h"
#include "kySerializeAdapterMux.h"

KY_DEFINE_TYPE(kyInterpreter, kyReference);

// --- kyInterpreterDataInterface ------------------------------------------------------

kyInterpreterDataInterface::~kyInterpreterDataInterface() = default;

void kyInterpreterDataInterface::push(unsigned char byte)
{
    push(&byte, 1);
}

void kyInterpreterDataInterface::push(unsigned char* data, unsigned int length)
{
    for (unsigned int i = 0; i < length; ++i)
        push(data[i]);
}

void kyInterpreterDataInterface::quit() {}

void kyInterpreterDataInterface::flush() {}

namespace {

/// The response interface of the cycle hook running on this thread.
thread_local kyInterpreterDataInterface* t_interpreterReplying = nullptr;

} // namespace

kyInterpreterDataInterface* kyInterpreter::getReplyingInterface()
{
    return t_interpreterReplying;
}

// --- kyInterpreter -------------------------------------------------------------------

kyInterpreter::kyInterpreter()
    : kyReference(), kyInterpreterDataInterface(), kyThread(KY_THREAD_PRIORITY_NORMAL), kyBasicParser(),
      m_startRuleName("main"), m_skipToLF(true), m_inputAdapter(new kySerializeAdapterMux),
      m_responseInterface(nullptr)
{
    // Received bytes carry no byte-order mark, and looking for one would
    // wait for two or three bytes before the first character is read.
    getLexer() = kySerializeLex(0, 0);
    setAdapter(m_inputAdapter.get());
}

kyInterpreter::~kyInterpreter()
{
    shutdownInterpreter();
    setAdapter(nullptr);
}

void kyInterpreter::shutdownInterpreter()
{
    kyThread::stop(false);
    m_inputAdapter->shutdown();
    kyThread::stop(true);
}

void kyInterpreter::quitAndWait()
{
    quit();
    kyThread::stop(true);
}

kyParseResult kyInterpreter::parseRule(const kyString& /*name*/)
{
    return KY_PARSE_NO_MATCH;
}

void kyInterpreter::push(unsigned char byte)
{
    m_inputAdapter->write(byte);
}

void kyInterpreter::push(unsigned char* data, unsigned int length)
{
    if (length == 0)
        return;
    m_inputAdapter->write(data, length);
}

void kyInterpreter::quit()
{
    // The flag is cleared and a waiting read woken, so the cycle in
    // progress sees the end of its input at once instead of after its
    // current wait.
    m_inputAdapter->shutdown();
    stop(false);
    if (m_responseInterface)
        m_responseInterface->quit();
}

kyParseResult kyInterpreter::fQuit()
{
    static_cast<kyInterpreterDataInterface*>(this)->quit();
    return KY_PARSE_OK;
}

void kyInterpreter::process()
{
    while (!isStopping(false)) {
        // The input comes from a peer: a cycle that fails with the system's
        // error (a text longer than a text may hold, say) counts as a parse
        // error and never ends the thread, and with it the process.
        kyParseResult result = KY_PARSE_ERROR;
        try {
            result = parseRule(m_startRuleName);
        } catch (const kyBaseError& error) {
            kyMessage::message(0x4000, "Interpreter: %s", error.getErrorString());
            result = KY_PARSE_ERROR;
        }
        // What the hook pushes as its reply leaves in one piece when it
        // returns.
        kyInterpreterDataInterface* const replyTo = m_responseInterface;
        t_interpreterReplying = replyTo;
        switch (result) {
        case KY_PARSE_ERROR: onError(); break;
        case KY_PARSE_OK: onOK(); break;
        case KY_PARSE_NO_MATCH: onNoMatch(); break;
        default: break;
        }
        t_interpreterReplying = nullptr;
        if (replyTo)
            replyTo->flush();
        if (m_skipToLF && result != KY_PARSE_OK)
            skipToEOL();
    }
}
