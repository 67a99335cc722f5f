#ifndef KYXY_H
#define KYXY_H

/// A pair of values (x, y): two shorts per vertex in the attribute lists, the
/// width and height of a window or render target.
template <class T>
struct kyXY
{
    T x;
    T y;
};

#endif
