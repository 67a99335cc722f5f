/*
 * Installs or removes the process-wide monitor and passes the host's section marks and values to
 * it. The marks and values name no monitor and go to the one installed at that moment, so
 * Monitor_install has to come first for them to be recorded.
 */
#include "kyBridgeMonitor.h"

#include "implementation/Monitor.h"
#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeHolders.h"
#include "implementation/kyBridgeText.h"

void Monitor_install(kyBridgeText url)
{
    kyBridgeCallVoid("Monitor_install", [&] {
        // Handled before the conversion, because install takes a pointer whose null means removal,
        // which a kyString could not express.
        if (!url) {
            Monitor::install(nullptr);
            return;
        }
        const kyString expanded = kyBridgeURLFromHost(url);
        Monitor::install(&expanded);
    });
}

void Monitor_enter(kyBridgeText name)
{
    kyBridgeCallVoid("Monitor_enter", [&] { kyEnterMonitor(kyBridgeFromHost(name)); });
}

void Monitor_leave(kyBridgeText name)
{
    kyBridgeCallVoid("Monitor_leave", [&] { kyLeaveMonitor(kyBridgeFromHost(name)); });
}

void Monitor_addValue(kyBridgeText name, kyBridgeHandle value, double time, int id)
{
    kyBridgeCallVoid("Monitor_addValue", [&] {
        const kyBridgeValueHolder* holder = kyBridgeValue(value, "Monitor_addValue");
        if (!holder)
            return;
        // The conversion wraps, so an id of -1 becomes the largest unsigned int.
        const unsigned int monitorID = static_cast<unsigned int>(id);
        kyAddMonitorValue(kyBridgeFromHost(name), *holder, time, monitorID);
    });
}
