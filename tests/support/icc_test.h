// GoogleTest base for tests of the card library. The library's state is process-wide and
// outlives a test, so every test leaves the module unloaded.
#pragma once

#include <gtest/gtest.h>

#include "card/icc.h"

class IccLibTest : public ::testing::Test {
protected:
    void TearDown() override { FreeIccLib(); }
};
