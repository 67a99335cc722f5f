#ifndef KYREFDATA_H
#define KYREFDATA_H

#include "kyReference.h"

#include <utility>

/// Makes a value type reference-counted. Its type record is kyReference's.
template <class T, class B = kyReference>
class kyRefData : public T, public B
{
public:
    kyRefData() = default;
    kyRefData(const T& value) : T(value), B() {}
    /// Takes the value over (the moved-from value is left as T's move leaves it).
    kyRefData(T&& value) : T(std::move(value)), B() {}
    kyRefData(const kyRefData& other) : T(other), B(other) {}
    ~kyRefData() override = default;

    kyType* getType() const override { return kyReference::getClassType(); }
    kyReference* clone() const override { return new kyRefData(*this); }
};

#endif
