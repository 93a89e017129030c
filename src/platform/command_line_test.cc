#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Shift_JIS lead bytes, as the Japanese code page has them.
bool IsSjisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc); }

struct QuoteCase {
  const char* argument;
  const char* quoted;
};

// How each argument must be written so the Microsoft C runtime reads it back.
const QuoteCase kQuoteCases[] = {
    {"-s", "-s"},
    {"C:\\dir\\a.txt", "C:\\dir\\a.txt"},
    {"C:\\my dir\\a.txt", "\"C:\\my dir\\a.txt\""},
    {"", "\"\""},
    {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
    {"C:\\my dir\\\\", "\"C:\\my dir\\\\\\\\\""},
    {"say \"hi\"", "\"say \\\"hi\\\"\""},
    {"a\\\"b c", "\"a\\\\\\\"b c\""},
    {"a\\b c", "\"a\\b c\""},
    {"tab\there", "\"tab\there\""},
    {"R&D %PATH% x^y", "\"R&D %PATH% x^y\""},
    // The second byte of 表 is 0x5C; doubling it before the closing quote
    // would break the character.
    {"C:\\my dir\\\x95\x5c", "\"C:\\my dir\\\x95\x5c\""},
    {"\x95\x5c\" x", "\"\x95\x5c\\\" x\""},
};

TEST(CommandLineTest, ArgumentsAreQuotedByTheRuntimesRules) {
  for (const QuoteCase& c : kQuoteCases) {
    char line[64] = "";
    ASSERT_TRUE(AppendArgument(line, sizeof(line), c.argument, IsSjisLead)) << c.argument;
    EXPECT_EQ(c.quoted, std::string(line)) << c.argument;
  }
}

TEST(CommandLineTest, ArgumentsAreSeparatedBySpaces) {
  char line[64] = "";
  for (const char* argument : {"nkf32", "-s", "a b.txt"}) {
    ASSERT_TRUE(AppendArgument(line, sizeof(line), argument, IsSjisLead));
  }
  EXPECT_EQ("nkf32 -s \"a b.txt\"", std::string(line));
}

TEST(CommandLineTest, AnArgumentThatDoesNotFitLeavesTheLineAsItWas) {
  char line[12] = "nkf32";
  EXPECT_TRUE(AppendArgument(line, sizeof(line), "-s", IsSjisLead));    // "nkf32 -s" + zero
  EXPECT_FALSE(AppendArgument(line, sizeof(line), "a b", IsSjisLead));  // would need 15
  EXPECT_EQ("nkf32 -s", std::string(line));
  char full[11] = "nkf32 -s";
  EXPECT_FALSE(AppendArgument(full, sizeof(full), "ab", IsSjisLead));  // exactly one byte short
  EXPECT_EQ("nkf32 -s", std::string(full));
}

}  // namespace
