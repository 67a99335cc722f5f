#ifndef KYDYNAMICTYPECUSTOM_H
#define KYDYNAMICTYPECUSTOM_H

#include "kyDynamicType.h"
#include "kyError.h"
#include "kySerializeAdapterMemory.h"

/// A value that carries any serializable object T: the tag is
/// T::getDataTag(), the data bytes are T's serialized form. T is a
/// kySerializeData type with a default constructor and a static getDataTag().
template <class T>
class kyDynamicTypeCustom : public kyDynamicType
{
public:
    kyDynamicTypeCustom(const T& object)
    {
        const unsigned int length = object.getDataSize(nullptr);
        unsigned char* data = assignData(T::getDataTag(), length);
        if (length) {
            kySerializeAdapterMemory adapter(data, length);
            const_cast<T&>(object).write(&adapter);
        }
    }
    kyDynamicTypeCustom(const kyDynamicType& value)
    {
        if (!value.is(T::getDataTag()))
            kyExceptionThrows::kyThrowFatal(
                "Can not convert dynamic argument type '%s' to kyDynamicTypeCustom type '%s'!!",
                value.getDynamicType(), T::getDataTag());
        copyValue(value, true);
    }
    ~kyDynamicTypeCustom() override = default;

    /// A new T read from the data bytes.
    T getCustomData() const
    {
        T object;
        const unsigned int length = getDynamicDataSize();
        if (length) {
            kySerializeAdapterMemory adapter(const_cast<unsigned char*>(getDynamicDataBytes()), length);
            object.read(&adapter);
        }
        return object;
    }
    operator T() const { return getCustomData(); }
};

#endif
