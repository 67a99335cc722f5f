// A kyx plug-in (built as kyDbTestKyx.kyx and copied under other names):
// what "kyxGetGraph" answers depends on the name it was loaded under.
//   scene*: a group named "flags=<the flags argument>"
//   error*: the error value "plug-in failed"
//   state*: a reference to a state (not a node)
//   other:  nothing (void)
#include "kyDynamicType.h"
#include "kyGroup.h"
#include "kyModule.h"
#include "kyState.h"

#include <cstdio>
#include <string>

class kyDbTestKyxModule : public kyModule
{
public:
    using kyModule::invokeMethod;
    kyDynamicType invokeMethod(const kyString& method, const kyDynamicType& a0, const kyDynamicType& a1,
                               const kyDynamicType& a2, const kyDynamicType& a3, const kyDynamicType& a4,
                               const kyDynamicType& a5, const kyDynamicType& a6, const kyDynamicType& a7,
                               const kyDynamicType& a8, const kyDynamicType& a9) override
    {
        if (method != "kyxGetGraph")
            return kyModule::invokeMethod(method, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
        // The fifth argument is this module, the last five are void.
        if (a4.getReference() != this || !a5.is(kyDynTagVoid) || !a9.is(kyDynTagVoid))
            return kyDynamicTypeError("bad arguments");
        const std::string name = getModuleName().getString();
        if (name.rfind("scene", 0) == 0) {
            char text[64];
            std::snprintf(text, sizeof text, "flags=%.0f", a2.getNumber());
            return kyDynamicType(static_cast<const kyReference*>(new kyGroup(kyString(text))));
        }
        if (name.rfind("error", 0) == 0)
            return kyDynamicTypeError("plug-in failed");
        if (name.rfind("state", 0) == 0)
            return kyDynamicType(static_cast<const kyReference*>(new kyState()));
        return kyDynamicTypeVoidValue();
    }
};

KY_MODULE(kyDbTestKyxModule);
