// Prints the version of the installed SDK's base library.
#include "kyString.h"
#include "kyVersion.h"

#include <cstdio>

int main()
{
    kyString text = kyString("kySDK base library ") + kyGetVersionString_base();
    std::printf("%s\n", text.getString());
    return 0;
}
