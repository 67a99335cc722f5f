#include "implementation/Monitor.h"

#include "kyBodyGuard.h"
#include "kyDynamicType.h"
#include "kyTime.h"

namespace {

/// Guards installation; the installed monitor's holder. Both live for the
/// whole process: monitor calls may still arrive while statics are torn down.
struct MonitorInstallation
{
    kyMutex lock;
    kyRefPointer<Monitor> installed;
};

MonitorInstallation& monitorInstallation()
{
    static MonitorInstallation* s_installation = new MonitorInstallation;
    return *s_installation;
}

/// At unload the installed monitor is removed and released, so that its
/// adapter is closed and every record reaches its destination.
struct MonitorUnloadRelease
{
    ~MonitorUnloadRelease() { Monitor::install(nullptr); }
} s_monitorUnloadRelease;

} // namespace

Monitor::Monitor(const kyString& url) : m_creationTime(kyTime::systemSeconds())
{
    // The adapter starts at use count 0: the holder takes the first reference.
    m_adapter = kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_OUTPUT, 0, kyString());
}

Monitor::~Monitor() = default;

void Monitor::writeRecord(const kyString& text)
{
    // getString ends in the zero byte that terminates the record.
    kyBodyGuard guard(m_writeLock);
    m_adapter->write(reinterpret_cast<const unsigned char*>(text.getString()), text.length() + 1u);
}

void Monitor::enter(const kyString& name)
{
    if (m_adapter.valid())
        writeRecord(kyString::formatString("ent %s", name));
}

void Monitor::leave(const kyString& name)
{
    if (m_adapter.valid())
        writeRecord(kyString::formatString("lea %s", name));
}

void Monitor::addValue(const kyString& name, const kyDynamicType& value, const double& time, const unsigned int& id)
{
    double t = kyTime::systemSeconds() - m_creationTime;
    if (time != -1.0)
        t = time;
    if (!m_adapter.valid())
        return;
    const int signedID = static_cast<int>(id);
    kyString text;
    if (value.is(kyDynTagNum))
        text = kyString::formatString("logv,%s,%d,%f,%.3f,%s", name, signedID, value.getNumber(), t, "x");
    else
        text = kyString::formatString("logd,%s,%d,%s,%.3f,%s", name, signedID,
                                      value.asString(true, true, kyString("data")), t, "x");
    if (text.length() > 0)
        writeRecord(text);
}

void Monitor::install(const kyString* url)
{
    MonitorInstallation& installation = monitorInstallation();
    kyBodyGuard guard(installation.lock);
    kyRefPointer<Monitor> previous = installation.installed;
    if (!url) {
        kyPerformanceMonitorInterface::setPerformanceMonitor(nullptr);
        installation.installed = nullptr;
    } else {
        kyRefPointer<Monitor> fresh(new Monitor(*url));
        kyPerformanceMonitorInterface::setPerformanceMonitor(fresh.get());
        installation.installed = fresh;
    }
    // setPerformanceMonitor waits for the routing lock that every monitor
    // call holds, so no call is inside the previous monitor any more.
    previous = nullptr;
}
