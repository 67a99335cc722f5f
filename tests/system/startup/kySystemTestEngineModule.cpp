// An engine module for the start-up tests: one source built under two
// library names, with a class name of each library's own.
#include "kyTestModuleMethods.h"

class KY_SYSTEM_TEST_MODULE_CLASS : public kyTestModuleMethods
{
};

KY_MODULE(KY_SYSTEM_TEST_MODULE_CLASS);
