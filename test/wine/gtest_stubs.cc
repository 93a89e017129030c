// What GoogleTest's death tests would define, for a build without them:
// none of the tests built with it is one.
#include <gtest/gtest.h>

#include <string>

namespace testing {

std::string FLAGS_gtest_death_test_style = "fast";
bool FLAGS_gtest_death_test_use_fork = false;
std::string FLAGS_gtest_internal_run_death_test;

namespace internal {

InternalRunDeathTestFlag* ParseInternalRunDeathTestFlag() { return nullptr; }

bool DefaultDeathTestFactory::Create(const char*, Matcher<const std::string&>, const char*, int,
                                     DeathTest**) {
  return false;
}

}  // namespace internal
}  // namespace testing
