#ifndef KYWEIGHTMETHOD_H
#define KYWEIGHTMETHOD_H

/// The profile kyGeometry::generateWeights gives a weight along one axis,
/// with t running from -1 at the axis minimum to 1 at its maximum and p =
/// |t| raised to the call's exponent. Any other value gives 0 everywhere.
enum kyWeightMethod : int {
    /// 1 at the minimum falling to 0 at the maximum.
    KY_WEIGHT_METHOD_FALLING = 0,
    /// 0 at the minimum rising to 1 at the maximum.
    KY_WEIGHT_METHOD_RISING = 1,
    /// 1 in the middle, 0 at both ends (1 - p).
    KY_WEIGHT_METHOD_CENTER = 2,
    /// 0 in the middle, 1 at both ends (p).
    KY_WEIGHT_METHOD_ENDS = 3,
    /// 1 everywhere.
    KY_WEIGHT_METHOD_CONSTANT = 4,
};

#endif
