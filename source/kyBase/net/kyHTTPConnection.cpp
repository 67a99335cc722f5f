#include "kyHTTPConnection.h"

KY_DEFINE_TYPE(kyHTTPConnection, kyTcpConnectionInterface);

kyHTTPConnection::kyHTTPConnection() : kyTcpConnectionInterface(), kyInterpreterDataInterface() {}

kyHTTPConnection::kyHTTPConnection(const kyHTTPConnection& other)
    : kyTcpConnectionInterface(other), kyInterpreterDataInterface(), m_interpreter(other.m_interpreter),
      m_writerQueue(other.m_writerQueue)
{
}

kyHTTPConnection::~kyHTTPConnection()
{
    endConnection();
    if (m_interpreter.valid()) {
        m_interpreter->setResponseInterface(nullptr);
        m_interpreter->quitAndWait();
    }
    m_interpreter = nullptr;
    m_writerQueue = nullptr;
}

void kyHTTPConnection::push(unsigned char* data, unsigned int length)
{
    kyBatchManager* queue = m_writerQueue.get();
    if (!queue)
        return;
    queue->addWork(new kyTcpConnectionWriter(this, data, length), true, KY_BATCH_WORK_ROUND_ROBIN, nullptr,
                   0xFFFFFFFFu);
}

void kyHTTPConnection::quit()
{
    kyThread::stop(false);
}

void kyHTTPConnection::onData(kySocketAddress& /*from*/, unsigned char* data, unsigned int length)
{
    if (m_interpreter.valid())
        static_cast<kyInterpreterDataInterface*>(m_interpreter.get())->push(data, length);
}

void kyHTTPConnection::onInitialize()
{
    m_writerQueue = new kyBatchManager(1);
    installInterpreter();
}

void kyHTTPConnection::onFinalize()
{
    unInstallInterpreter();
}

void kyHTTPConnection::startInterpreter(kyHTTPInterpreter* interpreter)
{
    m_interpreter = interpreter;
    interpreter->setResponseInterface(this);
    interpreter->run(false);
}

void kyHTTPConnection::installInterpreter()
{
    if (!m_interpreter.valid())
        startInterpreter(new kyHTTPInterpreter);
}

void kyHTTPConnection::unInstallInterpreter()
{
    // The thread ends before the last reference goes, so that it never runs
    // in an interpreter whose derived parts are being destroyed.
    if (m_interpreter.valid())
        m_interpreter->quitAndWait();
    m_interpreter = nullptr;
}
