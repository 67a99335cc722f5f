/*
 * Default behaviour for calling an object's methods at run time, plus two helpers for
 * implementations. A call by name is turned into an identifier with getMethodIID and passed to the
 * identifier form, and a call with a text argument list is first parsed into values by
 * kyGetStringArguments. Each of these steps goes through a virtual method, so an override of
 * getMethodIID and of invokeMethod by identifier serves the other entry points too. Failures
 * travel back as error values, and nothing is kept between calls.
 */
#include "kyDynamicInvokeInterface.h"

#include "kyDynamicTypeArgumentParser.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterString.h"

// Identifier 0 is an ordinary number here and not the marker KY_NO_METHOD_IID, so comparing with
// that marker does not recognise an entry that was never filled in.
kyDynamicMethodID::kyDynamicMethodID()
    : m_methodIID(0), m_methodName("UnDefMethod"), m_directMethod(nullptr)
{
}

kyDynamicType kyDynamicInvokeInterface::invokeMethod(unsigned long long, const kyDynamicType&, const kyDynamicType&,
                                                     const kyDynamicType&, const kyDynamicType&, const kyDynamicType&,
                                                     const kyDynamicType&, const kyDynamicType&, const kyDynamicType&,
                                                     const kyDynamicType&, const kyDynamicType&)
{
    return kyDynamicTypeError(kyDynTextNotImplemented);
}

kyDynamicType kyDynamicInvokeInterface::invokeMethod(const kyString& methodName, const kyDynamicType& a0,
                                                     const kyDynamicType& a1, const kyDynamicType& a2,
                                                     const kyDynamicType& a3, const kyDynamicType& a4,
                                                     const kyDynamicType& a5, const kyDynamicType& a6,
                                                     const kyDynamicType& a7, const kyDynamicType& a8,
                                                     const kyDynamicType& a9)
{
    // The look-up runs on each call. Unknown names stop here, so the identifier form is not
    // reached with KY_NO_METHOD_IID from this path.
    const unsigned long long id = getMethodIID(methodName);
    if (id == KY_NO_METHOD_IID)
        return kyDynamicTypeError(kyDynTextNotImplemented);
    return invokeMethod(id, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

kyDynamicType kyDynamicInvokeInterface::invokeStringParamsMethod(unsigned long long methodIID,
                                                                 const kyString& arguments)
{
    const kyArray<kyDynamicType> values = kyGetStringArguments(arguments);
    // The ten values start as void, so arguments missing from the text reach the method as void.
    // With three parsed values, a[3] to a[9] stay void; with twelve, the last two are dropped.
    kyDynamicType a[10];
    const unsigned int count = values.getSize() < 10 ? values.getSize() : 10;
    for (unsigned int i = 0; i < count; ++i)
        a[i] = values.get(i);
    // Testing the first value is enough to notice a refused text, because kyGetStringArguments
    // then returns a single error value.
    if (a[0].is(kyDynTagError))
        return a[0];
    return invokeMethod(methodIID, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
}

kyDynamicType kyDynamicInvokeInterface::invokeStringParamsMethod(const kyString& methodName,
                                                                 const kyString& arguments)
{
    const unsigned long long id = getMethodIID(methodName);
    if (id == KY_NO_METHOD_IID)
        return kyDynamicTypeError(kyDynTextNotImplemented);
    // Parsing is left to the identifier form, so an unknown name is answered before the argument
    // text is looked at.
    return invokeStringParamsMethod(id, arguments);
}

bool kyDynamicInvokeInterface::supportMethod(unsigned long long) { return false; }

unsigned long long kyDynamicInvokeInterface::getMethodIID(const kyString&) { return KY_NO_METHOD_IID; }

kyDynamicDirectMethod kyDynamicInvokeInterface::getDirectMethod(unsigned long long) { return nullptr; }

kyString kyDynamicInvokeInterface::getDescription(unsigned long long) { return kyString(); }

kyArray<kyDynamicMethodID> kyDynamicInvokeInterface::queryAllMethodIID() { return kyArray<kyDynamicMethodID>(); }

kyString kyDynamicInvokeInterface::getMethodArgType(unsigned long long, unsigned int) { return kyDynTagVoid; }

kyString kyDynamicInvokeInterface::getMethodArgType(const kyString& methodName, unsigned int index)
{
    // An unknown name is passed on as KY_NO_METHOD_IID, so an override of the identifier form that
    // indexes a table must check the range first.
    return getMethodArgType(getMethodIID(methodName), index);
}

kyDynamicTypeError kyCheckDynamicArgumentList(const kyString& t0, const kyString& t1, const kyString& t2,
                                              const kyString& t3, const kyString& t4, const kyString& t5,
                                              const kyString& t6, const kyString& t7, const kyString& t8,
                                              const kyString& t9, const kyDynamicType& a0, const kyDynamicType& a1,
                                              const kyDynamicType& a2, const kyDynamicType& a3,
                                              const kyDynamicType& a4, const kyDynamicType& a5,
                                              const kyDynamicType& a6, const kyDynamicType& a7,
                                              const kyDynamicType& a8, const kyDynamicType& a9)
{
    const kyString* expected[10] = {&t0, &t1, &t2, &t3, &t4, &t5, &t6, &t7, &t8, &t9};
    const kyDynamicType* given[10] = {&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9};
    // The result starts as OK and is replaced at the first mismatch, so a list in which each
    // expected name is empty passes unchanged.
    kyDynamicTypeError result(kyDynTextOK);
    for (int i = 0; i < 10; ++i) {
        if (expected[i]->isEmpty())
            continue;
        const kyString actual = given[i]->getDynamicType();
        // Type names are compared as whole texts, without any conversion between related types. If
        // t0 is empty and t1 differs from the type of a1, index 0 is skipped and the message names
        // argument 1.
        if (!(*expected[i] == actual)) {
            result.setError(kyString::formatString(
                "Argument type mismatch : Expected type '%s' but got type '%s' for argument %d", *expected[i], actual,
                i));
            break;
        }
    }
    return result;
}

kyArray<kyDynamicType> kyGetStringArguments(const kyString& arguments)
{
    // The kyRefPointer holds the adapter for the whole function, while the parser is handed just
    // the raw pointer and is detached again after parsing.
    kyRefPointer<kySerializeAdapterString> adapter = new kySerializeAdapterString(&arguments);
    kyDynamicTypeArgumentParser parser;
    parser.setAdapter(adapter.get());
    kyArray<kyDynamicType> values = parser.parseArguments("arg_list");
    parser.setAdapter(nullptr);
    if (parser.hasError()) {
        // Setting the size to 1 drops values parsed before the error and also makes the slot when
        // there were none, so callers find the error at index 0.
        values.setSize(1);
        values[0] = kyDynamicTypeError(parser.getError());
    }
    return values;
}
