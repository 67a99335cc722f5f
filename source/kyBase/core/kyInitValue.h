#ifndef KYINITVALUE_H
#define KYINITVALUE_H

/// A T whose default constructor sets it to the constant V, so that array
/// elements start at a defined value.
template <class T, T V>
class kyInitValue
{
public:
    kyInitValue() : m_value(V) {}
    kyInitValue(const T& value) : m_value(value) {}
    operator T() const { return m_value; }
    operator T&() { return m_value; }
    kyInitValue& operator=(const T& value)
    {
        m_value = value;
        return *this;
    }

private:
    T m_value;
};

#endif
