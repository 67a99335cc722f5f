#include "kyDbManager_xfr.h"

#include "kyMessage.h"
#include "kySerializeAdapter.h"
#include "kyXfrReader.h"

namespace {

/// The most characters of the stream a failure report shows.
constexpr unsigned int XFR_CONTEXT_LENGTH = 50;

/// The text from the adapter's position up to the first zero byte or the
/// end, at most XFR_CONTEXT_LENGTH characters, followed by "....". Only the
/// characters shown are read.
kyString xfrContext(kySerializeAdapter* adapter)
{
    char text[XFR_CONTEXT_LENGTH];
    unsigned int count = 0;
    while (adapter && count < XFR_CONTEXT_LENGTH && adapter->hasData(1)) {
        const unsigned char byte = adapter->read();
        if (byte == 0)
            break;
        text[count++] = static_cast<char>(byte);
    }
    kyString context(text, static_cast<unsigned short>(count));
    context += "....";
    return context;
}

} // namespace

kyDbManager_xfr::~kyDbManager_xfr() = default;

kyNode* kyDbManager_xfr::loadDB(kySerializeAdapter* adapter)
{
    kyXfrReader reader;
    reader.setAdapter(adapter);
    if (reader.parseRule(kyString("xfr")) == KY_PARSE_OK)
        return nullptr;
    const unsigned int line = reader.getLine();
    const unsigned int column = reader.getColumn();
    const kyString context = xfrContext(adapter);
    if (reader.hasError())
        kyMessage::message(KY_MESSAGE_WARNING, "XFR Parser Error:%s at (L:%d,C:%d) -> %s", reader.getError(), line,
                           column, context);
    else
        kyMessage::message(KY_MESSAGE_WARNING, "XFR Parser Error at (L:%d,C:%d) -> %s", line, column, context);
    return nullptr;
}

kyString kyDbManager_xfr::getExtensions() const
{
    return kyString("xfr");
}

unsigned int kyDbManager_xfr::getVersion(const kyString& /*extension*/) const
{
    return 93;
}
