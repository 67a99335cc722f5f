#ifndef KYGEOATTRIBBINDING_H
#define KYGEOATTRIBBINDING_H

/// How an attribute array maps onto a geometry: not used, one value for the
/// whole geometry (element 0), one per primitive, one per vertex. Geometry
/// keeps the colour and normal bindings in 3-bit fields whose getters
/// sign-extend, so values 4 to 7 read back as -4 to -1.
enum kyGeoAttribBinding : int {
    KY_BIND_NONE = 0,
    KY_BIND_OVERALL = 1,
    KY_BIND_PER_PRIM = 2,
    KY_BIND_PER_VERTEX = 3,
};

#endif
