/*
 * Holds a copied request until the dispatch marks it done.
 */
#include "kyDistInvokeData.h"

kyDistInvokeData::kyDistInvokeData(const kyDistInvokeMessage& message) : m_message(message), m_done(false)
{
}

kyDistInvokeData::~kyDistInvokeData()
{
}
