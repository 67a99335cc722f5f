#include "kyLight.h"

#include <gtest/gtest.h>

namespace {
} // namespace
