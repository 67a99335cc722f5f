#ifndef KYDYNAMICINVOKEINTERFACE_H
#define KYDYNAMICINVOKEINTERFACE_H

#include "kyArray.h"
#include "kyBaseExport.h"
#include "kyDynamicType.h"
#include "kyString.h"

#include <cstring>

class kyDynamicInvokeInterface;

/// A method that can be called without the look-up of invokeMethod: the
/// interface and the ten arguments.
typedef kyDynamicType (*kyDynamicDirectMethod)(kyDynamicInvokeInterface* self, const kyDynamicType& a0,
                                               const kyDynamicType& a1, const kyDynamicType& a2,
                                               const kyDynamicType& a3, const kyDynamicType& a4,
                                               const kyDynamicType& a5, const kyDynamicType& a6,
                                               const kyDynamicType& a7, const kyDynamicType& a8,
                                               const kyDynamicType& a9);

/// The identifier that names no method.
inline constexpr unsigned long long KY_NO_METHOD_IID = 0xFFFFFFFFFFFFFFFFull;

/// One method of an invoke interface, as queryAllMethodIID lists it. An empty
/// argument type name means the argument is not checked.
class KYBASE_EXPORT kyDynamicMethodID
{
public:
    kyDynamicMethodID();

    unsigned long long m_methodIID;
    kyString m_methodName;
    kyDynamicDirectMethod m_directMethod;
    kyString m_description;
    kyString m_argumentTypes[10];
};

/// One row of a module's own static method table: a method name (a literal,
/// its length known at compile time) and its identifier. An implementation's
/// getMethodIID answers from such a table with kyFindMethodIID, which builds
/// no text per call.
struct kyDynamicMethodName
{
    template <unsigned int N>
    constexpr kyDynamicMethodName(const char (&name)[N], unsigned long long methodIID)
        : m_name(name), m_length(N - 1), m_methodIID(methodIID)
    {
        static_assert(N > 1 && N - 1 <= kyString::MAX_LENGTH, "a method name is a non-empty text");
    }

    const char* m_name;
    unsigned int m_length;
    unsigned long long m_methodIID;
};

/// The identifier of the first row whose name has the same length and bytes
/// as name (case-sensitive); KY_NO_METHOD_IID when no row has.
template <unsigned int N>
inline unsigned long long kyFindMethodIID(const kyString& name, const kyDynamicMethodName (&rows)[N])
{
    const unsigned int length = name.length();
    const char* text = name.getString();
    for (const kyDynamicMethodName& row : rows)
        if (row.m_length == length && std::memcmp(row.m_name, text, length) == 0)
            return row.m_methodIID;
    return KY_NO_METHOD_IID;
}

/// Calls methods of an object known only at run time: by a 64-bit method
/// identifier or by name, with ten dynamic arguments (void for the unused
/// ones) or with the arguments written as one text.
///
/// What this class does itself: identifier calls answer the error value
/// "Not implemented"; the name forms translate the name with getMethodIID and
/// call the identifier forms (so an implementation that overrides getMethodIID
/// and invokeMethod by identifier answers every form); no method is known
/// (getMethodIID answers KY_NO_METHOD_IID). Nothing throws; failures are
/// "error" values. No state, no lock.
class KYBASE_EXPORT kyDynamicInvokeInterface
{
public:
    virtual kyDynamicType invokeMethod(unsigned long long methodIID, const kyDynamicType& a0, const kyDynamicType& a1,
                                       const kyDynamicType& a2, const kyDynamicType& a3, const kyDynamicType& a4,
                                       const kyDynamicType& a5, const kyDynamicType& a6, const kyDynamicType& a7,
                                       const kyDynamicType& a8, const kyDynamicType& a9);
    virtual kyDynamicType invokeMethod(const kyString& methodName, const kyDynamicType& a0, const kyDynamicType& a1,
                                       const kyDynamicType& a2, const kyDynamicType& a3, const kyDynamicType& a4,
                                       const kyDynamicType& a5, const kyDynamicType& a6, const kyDynamicType& a7,
                                       const kyDynamicType& a8, const kyDynamicType& a9);
    /// The text becomes arguments with kyGetStringArguments (the first ten;
    /// void for missing ones); an "error" first argument (a text the parser
    /// refused) is returned without invoking.
    virtual kyDynamicType invokeStringParamsMethod(unsigned long long methodIID, const kyString& arguments);
    virtual kyDynamicType invokeStringParamsMethod(const kyString& methodName, const kyString& arguments);
    virtual bool supportMethod(unsigned long long methodIID);
    virtual unsigned long long getMethodIID(const kyString& methodName);
    virtual kyDynamicDirectMethod getDirectMethod(unsigned long long methodIID);
    virtual kyString getDescription(unsigned long long methodIID);
    virtual kyArray<kyDynamicMethodID> queryAllMethodIID();
    /// "void" here.
    virtual kyString getMethodArgType(unsigned long long methodIID, unsigned int index);
    /// The identifier form with getMethodIID(name), also for an unknown name.
    virtual kyString getMethodArgType(const kyString& methodName, unsigned int index);

protected:
    // Not deleted through this base: implementations own their lifetime.
    ~kyDynamicInvokeInterface() = default;
};

/// The "OK" error value when every argument has the expected type (an empty
/// expected name matches anything); otherwise the error "Argument type
/// mismatch : Expected type '%s' but got type '%s' for argument %d" for the
/// first mismatch (index from 0).
KYBASE_EXPORT kyDynamicTypeError kyCheckDynamicArgumentList(
    const kyString& t0, const kyString& t1, const kyString& t2, const kyString& t3, const kyString& t4,
    const kyString& t5, const kyString& t6, const kyString& t7, const kyString& t8, const kyString& t9,
    const kyDynamicType& a0, const kyDynamicType& a1, const kyDynamicType& a2, const kyDynamicType& a3,
    const kyDynamicType& a4, const kyDynamicType& a5, const kyDynamicType& a6, const kyDynamicType& a7,
    const kyDynamicType& a8, const kyDynamicType& a9);

/// The values of an argument text (the "arg_list" rule of
/// kyDynamicTypeArgumentParser). When the parser reports an error the result
/// is one "error" value carrying the parser's text.
KYBASE_EXPORT kyArray<kyDynamicType> kyGetStringArguments(const kyString& arguments);

#endif
