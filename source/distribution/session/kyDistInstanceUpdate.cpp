/*
 * Compares two transfer requests; the instances are compared only when the types match.
 */
#include "kyDistInstanceUpdate.h"

bool kyDistInstanceUpdate::operator==(const kyDistInstanceUpdate& other) const
{
    return m_type == other.m_type && m_instance == other.m_instance;
}
