/*
 * Defines the row's virtual destructor out of line; the members release themselves.
 */
#include "kyDistQueueInfo.h"

kyDistQueueInfo::~kyDistQueueInfo()
{
}
