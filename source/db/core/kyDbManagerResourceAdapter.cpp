/*
 * Remembers the extension resolved for a resource URL and reports res in its place, while byte
 * writes are dropped and byte reads yield zero.
 */
#include "kyDbManagerResourceAdapter.h"

KY_DEFINE_TYPE(kyDbManagerResourceAdapter, kySerializeAdapter);

kyDbManagerResourceAdapter::~kyDbManagerResourceAdapter() = default;

kyString kyDbManagerResourceAdapter::useExtension(const kyString& extension)
{
    m_realExtension = extension;
    return kyString("res");
}

void kyDbManagerResourceAdapter::write_imp(unsigned char /*value*/)
{
}

unsigned char kyDbManagerResourceAdapter::read_imp()
{
    return 0;
}
