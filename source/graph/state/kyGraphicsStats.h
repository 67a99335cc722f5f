#ifndef KYGRAPHICSSTATS_H
#define KYGRAPHICSSTATS_H

#include "kyGraphExport.h"
#include "kyString.h"

class kyContext;

/// The context's drawing statistics as text: the total triangle count, the
/// shares of the application, lock, data, cull and draw timings in each of
/// the two timing groups (whole percent, at least two digits, 00 for a group
/// summing to 0), the primitive counts, and the texture activations, their
/// byte total (above 10^6 in millions with "(M)", above 10^3 in thousands
/// with "(k)", three decimals at most) and the uploads.
KYGRAPH_EXPORT kyString kyGraphicsStats(kyContext* context);

#endif
