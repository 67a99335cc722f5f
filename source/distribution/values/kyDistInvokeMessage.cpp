/*
 * Builds an invoke request, blank or from identifier and value.
 */
#include "kyDistInvokeMessage.h"

kyDistInvokeMessage::kyDistInvokeMessage() : m_id(0), m_value()
{
}

kyDistInvokeMessage::kyDistInvokeMessage(unsigned int id, const kyDynamicType& value) : m_id(id), m_value(value)
{
}
