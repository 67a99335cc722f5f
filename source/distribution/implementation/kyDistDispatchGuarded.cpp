/*
 * Runs one client dispatch behind two handlers that turn an exception into a fatal message and a
 * false result.
 */
#include "implementation/kyDistDispatchGuarded.h"

#include "kyDistClientInterface.h"
#include "kyError.h"
#include "kyMessage.h"

namespace {

const kyString& dispatchGuardSender()
{
    static const kyString sender("TolvaneDistribution");
    return sender;
}

} // namespace

bool kyDistDispatchGuarded(kyDistClientInterface* client, bool custom, bool& delivered)
{
    try {
        // The flag is only raised here, so one variable can gather the answers of several calls; a
        // false answer or an exception leaves it as it was.
        if (client->dispatch())
            delivered = true;
        // True means that nothing was thrown, even when dispatch answered false.
        return true;
    } catch (const kyBaseError& error) {
        kyMessage::message(dispatchGuardSender(), KY_MESSAGE_FATAL,
                           "Exception in kyDistClientThread (custom thread) client (%s), %s", client->getName(),
                           error.getErrorString());
    } catch (...) {
        kyMessage::message(dispatchGuardSender(), KY_MESSAGE_FATAL,
                           custom ? "Exception in kyDistClientThread (custom thread) client (%s)"
                                  : "Exception in kyDistClientThread client (%s)",
                           client->getName());
    }
    return false;
}
