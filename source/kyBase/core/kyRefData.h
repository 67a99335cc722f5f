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
    /// The copy mode goes to the reference base and, when the value has a
    /// copy mode of its own (a container of reference-counted items), to the
    /// value as well; without this one overrider the two would be ambiguous.
    void setCopyMode(const kyCopyMode& mode) override
    {
        B::setCopyMode(mode);
        if constexpr (requires(T& value, const kyCopyMode& m) { value.setCopyMode(m); })
            T::setCopyMode(mode);
    }
};

#endif
