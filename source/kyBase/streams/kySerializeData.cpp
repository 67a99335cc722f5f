#include "kySerializeData.h"

// Out of line so that the class's virtual table lives in this library.
kySerializeData::~kySerializeData() = default;
