#include "kyImage.h"

#include <gtest/gtest.h>

namespace {
} // namespace
