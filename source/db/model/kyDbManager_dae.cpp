/*
 * Connects the COLLADA reader to the database manager and to the XML parser. Three small handlers
 * are registered by element name; when the parser meets such an element, the handler casts the
 * parser back to the reader running the load and calls its list method. Loading runs that reader
 * over the adapter, takes the finished root out of it and then attaches the database information.
 */
#include "kyDbManager_dae.h"

#include "kyDaeReader.h"

#include "kyDbFlags.h"
#include "kyDynamicType.h"
#include "kyGroup.h"
#include "kyMessage.h"
#include "kyNodeDbInfo.h"
#include "kySerializeAdapter.h"
#include "kyXmlSax.h"

kyDbManager_dae::kyDbManager_dae()
{
    registerInterface("float_array", new float_array_dae());
    registerInterface("p", new p_array_dae());
    registerInterface("vcount", new vcount_array_dae());
}

kyDbManager_dae::~kyDbManager_dae()
{
    // Unregistering comes before the clear because the list's references keep the handlers alive
    // while their pointers are still being passed on.
    kyListIterator<kyXmlCustomDataInterface> it(m_handlers);
    while (kyXmlCustomDataInterface* handler = it.iterate())
        kyXmlSax::unregisterCustomDataInterface(handler);
    m_handlers.clear();
}

void kyDbManager_dae::registerInterface(const kyString& element, kyXmlCustomDataInterface* handler)
{
    if (!handler)
        return;
    // The list's reference first: a refused registration deletes a handler
    // that nobody references.
    m_handlers.append(handler);
    kyXmlSax::registerCustomDataInterface(element, handler, false);
}

kyNode* kyDbManager_dae::loadDB(kySerializeAdapter* adapter)
{
    if (!adapter)
        return nullptr;
    // Keeps the adapter alive past the reader's scope, since its flags are read again afterwards.
    kyRefPointer<kySerializeAdapter> held(adapter);
    kyGroup* result = nullptr;
    int status = 0;
    {
        kyDaeReader reader(adapter);
        if (!reader.hasProgressMessage())
            reader.setProgressMessage("Reading COLLADA scene from %s", adapter->getName());
        if (adapter->getAdapterFlags() & KY_DB_FLAG_NO_PROGRESS)
            reader.useProgress(0);
        reader.read(adapter);
        if (reader.hasError()) {
            // The error text goes in as an argument, so a percent sign in it is not taken as a
            // format.
            kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_NO_TRANSLATION, "%s", reader.getError());
            return nullptr;
        }
        result = reader.root.get();
        // This extra reference keeps the root alive when the reader lets go of it; unrefNoDelete
        // later takes it back without deleting the node, leaving ownership to the caller.
        result->ref();
        reader.root = nullptr;
        status = reader.status;
    }
    result->unrefNoDelete();
    kySetNodeDbInfo(result, kyString("Dbi-Status"), kyDynamicType(static_cast<double>(status)));
    if (!(adapter->getAdapterFlags() & KY_DB_FLAG_NO_DB_INFO))
        kySetNodeDbInfo(result, kyString("DbI-Type"), kyDynamicType(kyString("dae")));
    return result;
}

kyString kyDbManager_dae::getExtensions() const
{
    return kyString("dae");
}

unsigned int kyDbManager_dae::getVersion(const kyString& /*extension*/) const
{
    return 141;
}

kyParseResult float_array_dae::read(kyXmlSax& sax, kyRefPointer<kyReference>& /*data*/)
{
    // The numbers go into the reader's own state, so the data argument stays untouched.
    kyDaeReader* reader = kyDaeReader::cast(sax);
    return reader ? reader->readFloatArray() : KY_PARSE_NO_MATCH;
}

void float_array_dae::write(kyXmlSax& /*writer*/, const kyReference* /*data*/) {}

kyParseResult p_array_dae::read(kyXmlSax& sax, kyRefPointer<kyReference>& /*data*/)
{
    kyDaeReader* reader = kyDaeReader::cast(sax);
    return reader ? reader->readIndexList() : KY_PARSE_NO_MATCH;
}

void p_array_dae::write(kyXmlSax& /*writer*/, const kyReference* /*data*/) {}

kyParseResult vcount_array_dae::read(kyXmlSax& sax, kyRefPointer<kyReference>& /*data*/)
{
    kyDaeReader* reader = kyDaeReader::cast(sax);
    return reader ? reader->readVcountList() : KY_PARSE_NO_MATCH;
}

void vcount_array_dae::write(kyXmlSax& /*writer*/, const kyReference* /*data*/) {}
