#include "kyXmlDom.h"
