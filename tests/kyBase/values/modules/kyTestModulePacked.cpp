// A module library the package tests pack and unpack.
#include "kyTestModuleMethods.h"

class kyTestPackedModule : public kyTestModuleMethods
{
};

KY_MODULE(kyTestPackedModule);
