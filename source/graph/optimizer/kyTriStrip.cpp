#include "kyTriStrip.h"

kyTriStrip::~kyTriStrip() = default;
