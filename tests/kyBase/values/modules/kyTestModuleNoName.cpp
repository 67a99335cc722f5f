// A module library without the class-name symbol.
#include "kyTestModuleMethods.h"

class kyTestNoNameModule : public kyTestModuleMethods
{
};

KY_MODULE_INSTANCE(kyTestNoNameModule);
