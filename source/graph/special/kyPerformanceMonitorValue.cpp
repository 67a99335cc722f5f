/*
 * Gives the sample class its type record and its destructor.
 */
#include "kyPerformanceMonitorValue.h"

KY_DEFINE_TYPE(kyPerformanceMonitorValue, kyReference);

kyPerformanceMonitorValue::~kyPerformanceMonitorValue() = default;
