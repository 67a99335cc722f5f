// A module library with the class-name symbol but no instance symbol.
#include "kyTestModuleMethods.h"

KY_MODULE_CLASS_NAME(kyTestNoInstanceModule);
