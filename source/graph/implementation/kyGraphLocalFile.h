#ifndef KYGRAPHLOCALFILE_H
#define KYGRAPHLOCALFILE_H

#include "kyString.h"

/// True when name may be written to as a file of this machine: not empty, no
/// URL scheme but "file:", and no ".." path segment. Names that come from
/// data (node names, loader URLs) are saved to only when this holds.
bool kyGraphIsLocalFileName(const kyString& name);

#endif
