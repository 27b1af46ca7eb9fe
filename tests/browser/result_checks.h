// Reading results in browser tests: the value, or a test failure that shows the error.
#pragma once

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/json.h"

namespace solvane::testing {

inline Json ValueOf(const Result<Json>& result) {
  if (!result) {
    ADD_FAILURE() << result.error().Text();
    return Json();
  }
  return *result;
}

}  // namespace solvane::testing
