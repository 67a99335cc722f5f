/*
 * Flat exports over a growable list of values kept behind a handle. Handles are checked first,
 * through arrayAndValue where a value comes in too, and the work then runs on the kyDynamicArray
 * inside the holder. Appending, storing past the end and even reading past the end go through get,
 * which grows the array, while insert and remove shift elements by hand around setSize. Packing
 * turns the list into a single "array" value; unpacking builds a fresh list from one.
 */
#include "kyBridgeDynamicTypeArray.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeHolders.h"
#include "kyDynamicTypeArray.h"

#include <memory>

// kyDynamicArray::get grows by the chunk rule when an index reaches past the
// count, and setSize rounds a larger count up to a multiple of the chunk:
// both rules of the array handles.

namespace {

typedef kyDynamicArray<kyDynamicType> ValueArray;

/// The array and the value an export needs, both checked.
bool arrayAndValue(kyBridgeHandle array, kyBridgeHandle value, const char* exportName, ValueArray*& items,
                   const kyDynamicType*& item)
{
    // The value is not looked at when the array handle fails, so a bad pair is reported once, for
    // the array. items can be set although the result is false, so callers may use the two
    // pointers after true alone.
    items = kyBridgeArray(array, exportName);
    item = items ? kyBridgeValue(value, exportName) : nullptr;
    return item != nullptr;
}

} // namespace

kyBridgeHandle DynamicTypeArray_create_array()
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr),
                        [] { return kyBridgeHandleOf(new kyBridgeArrayHolder(ValueArray(100))); });
}

unsigned int DynamicTypeArray_getSize(kyBridgeHandle array)
{
    const kyBridgeArrayHolder* items = kyBridgeArray(array, __func__);
    return items ? items->getSize() : 0u;
}

void DynamicTypeArray_add(kyBridgeHandle array, kyBridgeHandle value)
{
    // The export name is captured out here because __func__ inside the lambda would name the
    // lambda's own call operator.
    kyBridgeCallVoid(__func__, [&, name = __func__] {
        ValueArray* items;
        const kyDynamicType* item;
        // The count is the index one past the end, so get extends the array by one and returns the
        // new slot: with 3 elements, get(3) makes the count 4.
        if (arrayAndValue(array, value, name, items, item))
            items->get(items->getSize()) = *item;
    });
}

void DynamicTypeArray_set(kyBridgeHandle array, unsigned int index, kyBridgeHandle value)
{
    kyBridgeCallVoid(__func__, [&, name = __func__] {
        ValueArray* items;
        const kyDynamicType* item;
        if (arrayAndValue(array, value, name, items, item))
            items->get(index) = *item;
    });
}

kyBridgeHandle DynamicTypeArray_get(kyBridgeHandle array, unsigned int index)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&, name = __func__]() -> kyBridgeHandle {
        ValueArray* items = kyBridgeArray(array, name);
        return items ? kyBridgeNewValue(items->get(index)) : nullptr;
    });
}

void DynamicTypeArray_clear(kyBridgeHandle array)
{
    kyBridgeCallVoid(__func__, [&, name = __func__] {
        if (ValueArray* items = kyBridgeArray(array, name))
            items->setSize(0);
    });
}

unsigned int DynamicTypeArray_index_of(kyBridgeHandle array, kyBridgeHandle value)
{
    return kyBridgeCall(__func__, 0xFFFFFFFFu, [&, name = __func__] {
        ValueArray* items;
        const kyDynamicType* item;
        if (arrayAndValue(array, value, name, items, item)) {
            const kyDynamicType* elements = items->getData();
            for (unsigned int i = 0; i < items->getSize(); ++i)
                if (elements[i] == *item)
                    return i;
        }
        // Reached for a rejected handle too, not just for a value that equals no element.
        return 0xFFFFFFFFu;
    });
}

void DynamicTypeArray_insert_at(kyBridgeHandle array, unsigned int index, kyBridgeHandle value)
{
    kyBridgeCallVoid(__func__, [&, name = __func__] {
        ValueArray* items;
        const kyDynamicType* item;
        if (!arrayAndValue(array, value, name, items, item))
            return;
        const unsigned int count = items->getSize();
        if (index >= count) {
            items->get(index) = *item;
            return;
        }
        // The copy first: the value may be the array's own element, which the move shifts.
        const kyDynamicType copy(*item);
        items->setSize(count + 1);
        // Fetched after setSize because growth can move the storage. The loop runs from the top
        // down so that no element is overwritten before it has moved: with count 3 and index 1,
        // slot 3 takes slot 2, slot 2 takes slot 1, then slot 1 gets the copy.
        kyDynamicType* elements = items->getData();
        for (unsigned int i = count; i > index; --i)
            elements[i] = elements[i - 1];
        elements[index] = copy;
    });
}

void DynamicTypeArray_remove_at(kyBridgeHandle array, unsigned int index)
{
    kyBridgeCallVoid(__func__, [&, name = __func__] {
        ValueArray* items = kyBridgeArray(array, name);
        if (!items || index >= items->getSize())
            return;
        const unsigned int count = items->getSize();
        kyDynamicType* elements = items->getData();
        // The index is below the count, so the count is at least 1 and count - 1 cannot wrap. With
        // count 4 and index 1, slot 1 takes slot 2 and slot 2 takes slot 3, then the loop stops.
        for (unsigned int i = index; i + 1 < count; ++i)
            elements[i] = elements[i + 1];
        items->setSize(count - 1);
    });
}

kyBridgeHandle DynamicTypeArray_pack_array(kyBridgeHandle array)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&, name = __func__]() -> kyBridgeHandle {
        const ValueArray* items = kyBridgeArray(array, name);
        return items ? kyBridgeNewValue(kyDynamicTypeArray(*items)) : nullptr;
    });
}

kyBridgeHandle DynamicTypeArray_unpack_array(kyBridgeHandle value)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&, name = __func__]() -> kyBridgeHandle {
        // Null has to leave before kyBridgeValue, which would report it as an invalid handle.
        if (!value)
            return nullptr;
        const kyBridgeValueHolder* holder = kyBridgeValue(value, name);
        if (!holder || !holder->is(kyDynTagArray))
            return nullptr;
        const kyArray<kyDynamicType> elements = kyDynamicTypeArray(*holder).getArray();
        const unsigned int count = elements.getSize();
        std::unique_ptr<kyBridgeArrayHolder> unpacked(new kyBridgeArrayHolder(ValueArray(100)));
        // With the exact capacity in place first, setSize has nothing to round up: 3 elements give
        // capacity 3, not 100.
        unpacked->setCapacity(count);
        unpacked->setSize(count);
        kyDynamicType* items = unpacked->getData();
        for (unsigned int i = 0; i < count; ++i)
            items[i] = elements.get(i);
        return kyBridgeHandleOf(unpacked.release());
    });
}
