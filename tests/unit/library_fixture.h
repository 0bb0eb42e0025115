// Base fixture of the native unit tests: a fresh load-time state of the
// library and an empty Win32 model for every test, and no call the library
// made on a handle or block the model never gave out.
#pragma once

#include <gtest/gtest.h>

#include "fake_win32.h"
#include "library_reset.h"
#include "bitmap/bitmap.h"
#include "printer/printer.h"
#include "scale/scale.h"

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    ResetPrinterForTesting();
    ResetScaleForTesting();
    // Each subsystem puts its load-time state back here (one line each).
  }
  void TearDown() override {
    for (const std::string& v : fake::Violations()) ADD_FAILURE() << "Win32 misuse: " << v;
    // Working buffers belong to one call: none outlives it.
    EXPECT_EQ(fake::LiveHeapBlocks(), 0) << "a working buffer was not freed";
  }
};
