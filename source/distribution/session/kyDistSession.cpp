#include "kyDistSession.h"

KY_DEFINE_TYPE(kyDistSession, kyReference);

kyDistSession::kyDistSession(const kyString& name) : m_name(name)
{
}

kyDistSession::~kyDistSession()
{
}
