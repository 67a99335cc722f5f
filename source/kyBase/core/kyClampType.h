#ifndef KYCLAMPTYPE_H
#define KYCLAMPTYPE_H

/// A value of type T kept within [Low, High]: built from any T, it clamps on
/// construction, so a parameter of this type never carries a value outside
/// the range into the function that takes it.
template <class T, T Low, T High>
class kyClampType
{
    static_assert(Low <= High, "an empty clamp range");

public:
    kyClampType(const T& value) : m_value(value < Low ? Low : (value > High ? High : value)) {}
    operator T() const { return m_value; }
    const T& get() const { return m_value; }

private:
    T m_value;
};

#endif
