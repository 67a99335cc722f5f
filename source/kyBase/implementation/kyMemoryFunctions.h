#ifndef KYMEMORYFUNCTIONS_H
#define KYMEMORYFUNCTIONS_H

/// Fills the dispatch table of kyMemSet and kyMemBitCompare: the single
/// kyMemSet implementation and the portable bit-difference counters, or the
/// population-count counters when usePopulationCount is set (only when the
/// processor has the instruction). Called by the library's start-up code.
void kyInstallMemoryFunctions(bool usePopulationCount);

#endif
