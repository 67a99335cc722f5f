#ifndef KYVIEWPLANEALIGN_H
#define KYVIEWPLANEALIGN_H

/// Where a view plane given in pixels sits in the viewport: the side or
/// centre line it keeps to horizontally and vertically. Values outside 0..7
/// place like KY_VIEW_PLANE_ALIGN_LEFT_BOTTOM. Stored as 32 bits.
enum kyViewPlaneAlign : unsigned int {
    KY_VIEW_PLANE_ALIGN_LEFT_TOP = 0,
    KY_VIEW_PLANE_ALIGN_RIGHT_TOP = 1,
    KY_VIEW_PLANE_ALIGN_LEFT_BOTTOM = 2,
    KY_VIEW_PLANE_ALIGN_RIGHT_BOTTOM = 3,
    KY_VIEW_PLANE_ALIGN_CENTER_TOP = 4,
    KY_VIEW_PLANE_ALIGN_CENTER_BOTTOM = 5,
    KY_VIEW_PLANE_ALIGN_LEFT_CENTER = 6,
    KY_VIEW_PLANE_ALIGN_RIGHT_CENTER = 7,
};

#endif
