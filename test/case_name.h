// Names for the cases of parameterised suites, so that `ctest -R` and
// --gtest_filter can pick one: without a name, GoogleTest prints a case's
// bytes, which change from build to build.
#ifndef DORVANE_TEST_CASE_NAME_H_
#define DORVANE_TEST_CASE_NAME_H_

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>

// The case's number, then the letters and digits of `label`, each run of
// anything else as one '_'. The number keeps two names apart.
inline std::string CaseName(size_t index, const std::string& label) {
  std::string name = std::to_string(index) + "_";
  for (unsigned char c : label) {
    bool plain = c < 0x80 && std::isalnum(c);
    if (plain) {
      name += static_cast<char>(c);
    } else if (name.back() != '_') {
      name += '_';
    }
  }
  if (name.back() == '_') name.pop_back();
  return name;
}

// Names each case by its `what` field.
struct NamedByWhat {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return CaseName(info.index, info.param.what);
  }
};

#endif  // DORVANE_TEST_CASE_NAME_H_
