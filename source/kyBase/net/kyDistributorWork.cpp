/*
 * Runs one received work item on a worker thread and reports the outcome. The constructor copies
 * the command record, work() checks the name, loads the module and invokes the method, and each
 * path that ends normally goes through sendResult once. An empty text means success; otherwise the
 * text says what failed. m_service starts as null, so the owner must set it before the item is
 * queued for the result to have a connection.
 */
#include "kyDistributorWork.h"

#include "kyDistributor.h"
#include "kyDistributorCommand.h"
#include "kyError.h"
#include "kyHostAddress.h"
#include "kyHostInfo.h"
#include "kyModule.h"
#include "kyRefPointer.h"
#include "kyTime.h"

#include "platform/kyPlatformThreadControl.h"

// Looks at the characters only, not at whether the module exists: "render" passes, while "a/b",
// "c:x" and "a..b" are refused.
bool kyIsPlainDistributorModuleName(const kyString& name)
{
    if (name.isEmpty())
        return false;
    const char* text = name.getString();
    for (unsigned int i = 0; i < name.length(); ++i)
        if (text[i] == '/' || text[i] == '\\' || text[i] == ':')
            return false;
    return !name.contains("..");
}

kyDistributorWork::kyDistributorWork()
    : m_issueTime(0.0), m_latency(0.0), m_startTime(0.0), m_service(nullptr)
{
}

kyDistributorWork::kyDistributorWork(const kyDistributorCommandWork& record)
    : m_module(record.module),
      m_method(record.method),
      m_argument1(record.argument1),
      m_argument2(record.argument2),
      m_argument3(record.argument3),
      m_argument4(record.argument4),
      m_workId(record.workId),
      m_issueTime(record.issueTime),
      m_latency(0.0),
      m_startTime(0.0),
      m_host(record.host),
      m_service(nullptr)
{
}

kyDistributorWork::~kyDistributorWork() = default;

void kyDistributorWork::work()
{
    // Set before any check, because sendResult computes the elapsed time from it for refused items
    // too. The latency subtracts the record's issue time from this host's clock, so it is only as
    // exact as the two clocks agree.
    m_startTime = kyTime::systemSeconds();
    m_latency = kyTime::now().seconds() - m_issueTime;
    // A module name from the server is a plain name: no path, no scheme.
    if (!kyIsPlainDistributorModuleName(m_module)) {
        sendResult(kyString::formatString("Refused module name (%s)", m_module));
        return;
    }
    kyRefPointer<kyModule> module(kyModule::getModule(m_module + kyString("64"), false));
    if (!module.valid()) {
        // Read straight after the failed load, before another system call can replace the code.
        const int code = kyGetLastSysError();
        sendResult(kyString::formatString("Error loading module (%s):%s", m_module, kyGetSysErrorDescription(code)));
        return;
    }
    kyString text;
    try {
        const kyDynamicType worker(static_cast<double>(getThreadID()));
        const kyDynamicType host(m_host);
        const kyDynamicType here(m_host == getHostInfo().name ? 1.0 : 0.0);
        const kyDynamicType service(m_service ? static_cast<const kyReference*>(
                                                    static_cast<const kySerializeURLManagerInterface*>(m_service))
                                              : static_cast<const kyReference*>(nullptr));
        const kyDynamicType directory(m_service ? m_service->getServiceDirectory() : kyString());
        const kyDynamicType none;
        m_result = module->invokeMethod(m_method, m_argument1, m_argument2, m_argument3, m_argument4, worker, host,
                                        here, service, directory, none);
        // The error value stays in m_result and is sent along with the text made from it.
        if (m_result.is(kyDynTagError)) {
            const kyDynamicTypeError error(m_result);
            if (error.isError())
                text = kyString::formatString("Error in module (%s) at exec (%s) : %s", m_module, m_method,
                                              error.getError());
        }
    } catch (const kyBaseError& error) {
        text = kyString("kyBaseError:") + error.getErrorString();
    } catch (...) {
        // Lets a thread cancellation, which catch (...) also intercepts, continue instead of being
        // reported as an unknown exception.
        kyPlatformRethrowCancellation();
        text = kyString("Unknown exception");
    }
    sendResult(text);
}

bool kyDistributorWork::sendResult(const kyString& result)
{
    kyDistributorCommandWorkResult record;
    record.result = result;
    record.hostName = getHostInfo().name;
    record.hostAddress = getLocalHostAddress().asString();
    record.workId = m_workId;
    record.elapsed = kyTime::systemSeconds() - m_startTime;
    record.latency = m_latency;
    // Still void when the item ended before the method returned a value.
    record.value = m_result;
    kyRefPointer<kySerializeAdapter> connection;
    if (m_service)
        connection = m_service->getConnection();
    return kySendDistributorCommand(connection.get(), KY_DISTRIBUTOR_WORK_RESULT, &record);
}
