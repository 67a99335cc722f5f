// Uses the installed SDK's base bridge as a host would, through its flat
// exports only: asks the interface level, makes a container with a value,
// packs and unpacks it, and prints a matrix's text form.
#include "kyBridgeDynamicType.h"
#include "kyBridgeDynamicTypeContainer.h"
#include "kyBridgeMatrix.h"
#include "kyBridgePlatform.h"
#include "kyBridgeReference.h"

#include <cstdio>
#include <string>

/// The ASCII text of a bridge result.
static std::string ascii(kyBridgeText text)
{
    std::string out;
    for (; text && *text; ++text)
        out += static_cast<char>(*text);
    return out;
}

int main()
{
    kyBridgeHandle container = DynamicTypeContainer_create_cont();
    Reference_ref(container);
    kyBridgeHandle value = DynamicType_create_num(2.5);
    Reference_ref(value);
    DynamicTypeContainer_setAttribute(container, u"size", value);
    kyBridgeHandle packed = DynamicTypeContainer_pack_cont(container);
    Reference_ref(packed);
    kyBridgeHandle unpacked = DynamicTypeContainer_unpack_cont(packed);
    Reference_ref(unpacked);
    kyBridgeHandle size = DynamicTypeContainer_getAttribute(unpacked, u"size");
    Reference_ref(size);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::printf("kySDK base bridge %s: level %d, size %s, %s\n", KY_BASE_BRIDGE_VERSION_TEXT, Initialize_kyBaseBridge(),
                ascii(DynamicType_getString(size)).c_str(), ascii(Matrix3_asString(identity)).c_str());
    for (kyBridgeHandle handle : {size, unpacked, packed, value, container})
        Reference_unref(handle);
    return 0;
}
