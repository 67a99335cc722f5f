#include "implementation/kyBridgeCall.h"

#include "kyMessage.h"

#include <new>

// The report itself may fail (no memory for its text): then nothing more can
// be said, and the export still returns its neutral result.

void kyBridgeReportError(const char* exportName, const kyBaseError& error)
{
    try {
        kyMessage::message(KY_MESSAGE_FATAL, "%s: %s", exportName, error.getErrorString());
    } catch (const kyBaseError&) {
    } catch (const std::exception&) {
    }
}

void kyBridgeReportError(const char* exportName, const std::exception& error)
{
    try {
        const char* text = dynamic_cast<const std::bad_alloc*>(&error) ? "out of memory" : error.what();
        kyMessage::message(KY_MESSAGE_FATAL, "%s: %s", exportName, text);
    } catch (const kyBaseError&) {
    } catch (const std::exception&) {
    }
}
