#ifndef KYRANDOM_H
#define KYRANDOM_H

#include "kyBaseExport.h"

/// The process-wide random number generator: one MT19937 behind a mutex,
/// seeded by kyRandomInit or, on the first draw, from the clock. Every draw
/// takes and releases the mutex. U below is one output u scaled by the
/// double nearest to 1/4294967295, so that 0.0 and 1.0 are both reachable.

/// Seeds the generator: the following outputs are the reference MT19937
/// sequence for seed.
KYBASE_EXPORT void kyRandomInit(unsigned int seed);
/// One raw 32-bit output.
KYBASE_EXPORT unsigned int kyRandomUInt32();
/// U in 0.0..1.0.
KYBASE_EXPORT double kyRandom();
/// count values U in 0.0..1.0 under one hold of the mutex: the same values
/// as count calls of kyRandom, with no other thread's draw between them.
KYBASE_EXPORT void kyRandomFill(double* values, unsigned int count);
/// U rounded to float.
KYBASE_EXPORT float kyRandomf();
/// -log(1 - U) / lambda (U = 1 gives +infinity).
KYBASE_EXPORT double kyRandomExponential(const double& lambda);
/// pow(-log(1 - U) / lambda, 1 / k).
KYBASE_EXPORT double kyRandomWeibull(const double& lambda, const double& k);
/// Normal distribution by the polar method; other threads' draws may fall
/// between its two uniform draws.
KYBASE_EXPORT double kyRandomNormal(const double& mean, const double& sigma);
/// Entry index % 10000 of a table of uniform values drawn once per process
/// on the first call: cheap values that repeat for the same index and do not
/// advance the generator.
KYBASE_EXPORT const double& kyRandom(unsigned int index);

#endif
