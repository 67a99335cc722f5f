#include "kyTriStrip.h"

kyTriStrip::~kyTriStrip()
{
    // The vertices go back to their pool now; the list itself returns to its
    // pool empty instead of holding them until it is taken again.
    m_vertices->clear();
}
