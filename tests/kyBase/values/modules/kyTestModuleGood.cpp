// A module library that meets the contract.
#include "kyTestModuleMethods.h"

class kyTestGoodModule : public kyTestModuleMethods
{
};

KY_MODULE(kyTestGoodModule);
