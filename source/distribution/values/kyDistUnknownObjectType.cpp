/*
 * Gives each object a kyType record of its own, created and deleted with the object.
 */
#include "kyDistUnknownObjectType.h"

kyDistUnknownObjectType::kyDistUnknownObjectType(const kyString& className, const kyString& objectName)
    : kyDistObject(objectName), m_type(new kyType(&kyDistObject::s_type, className.getString()))
{
}

kyDistUnknownObjectType::~kyDistUnknownObjectType()
{
    delete m_type;
    m_type = nullptr;
}
