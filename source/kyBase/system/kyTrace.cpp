#include "kyTrace.h"

#include "implementation/kyMessageDelivery.h"
#include "kyMessage.h"

void kyTrace::TraceMessage(const char* format, KY_ARGUMENTS_16_DEF)
{
    if (!kyMessage::passes(LEVEL))
        return;
    TraceMessageSender(kyString("TolvaneSDK"), format, KY_ARGUMENTS_16_PASS);
}

void kyTrace::TraceMessageSender(const kyString& sender, const char* format, KY_ARGUMENTS_16_DEF)
{
    // Formatting is the expensive part: skip it for a line the threshold stops.
    if (!kyMessage::passes(LEVEL))
        return;
    kyString text;
    text.format(kyString(format), KY_ARGUMENTS_16_PASS);
    // The composed line is delivered as it is: a '%' that the arguments
    // brought in is not interpreted a second time.
    kyMessageImplementation::deliverText(sender, LEVEL, kyString("[TRACE] ") + text);
}

void kyTrace::NoTraceMessage(const char*, const kyArgument&, const kyArgument&, const kyArgument&, const kyArgument&,
                             const kyArgument&, const kyArgument&, const kyArgument&, const kyArgument&,
                             const kyArgument&, const kyArgument&, const kyArgument&, const kyArgument&,
                             const kyArgument&, const kyArgument&, const kyArgument&, const kyArgument&)
{
}

void kyTrace::NoTraceMessageSender(const kyString&, const char*, const kyArgument&, const kyArgument&,
                                   const kyArgument&, const kyArgument&, const kyArgument&, const kyArgument&,
                                   const kyArgument&, const kyArgument&, const kyArgument&, const kyArgument&,
                                   const kyArgument&, const kyArgument&, const kyArgument&, const kyArgument&,
                                   const kyArgument&, const kyArgument&)
{
}
