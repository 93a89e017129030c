/*
 * Checks the names composed for pairs of roots: their shape, the checksum that tells like-named
 * roots apart, the replaced and shortened stems, and the refusal of a short buffer.
 */
#include "state/record_name.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

std::string Named(const char* euc, const char* sjis) {
  char out[256];
  EXPECT_TRUE(ComposeRecordName(euc, sjis, out, sizeof(out)));
  return out;
}

TEST(RecordNameTest, NamesBothRootsAndTellsApartThoseOfTheSameNames) {
  std::string name = Named("/home/u/src/euc", "/mnt/stick/sjis");
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(euc\+sjis-[0-9a-f]{8}\.record)"))) << name;
  EXPECT_EQ(name, Named("/home/u/src/euc", "/mnt/stick/sjis"));
  EXPECT_NE(name, Named("/home/v/src/euc", "/mnt/stick/sjis"));
  EXPECT_NE(name, Named("/mnt/stick/sjis", "/home/u/src/euc").substr(9));
  // The zero between the roots keeps "/a" + "b/c" apart from "/ab" + "/c".
  EXPECT_NE(Named("/x/a", "b/c").substr(4), Named("/x/ab", "/c").substr(5));
}

TEST(RecordNameTest, KeepsTheStemToPlainCharacters) {
  // The two bytes of the character and the space each become '_', giving "___x"; the root "/" has
  // no last name, so its stem is empty.
  EXPECT_EQ(0u, Named("/home/u/\xc9\xbd x", "/").find("___x+-"));
  EXPECT_EQ(0u, Named("/", "/").find("+-"));
  std::string longName(100, 'a');
  EXPECT_EQ(0u, Named(("/" + longName).c_str(), "/b").find(std::string(40, 'a') + "+b-"));
}

TEST(RecordNameTest, FailsWhereTheNameWouldNotFit) {
  // The name needs 24 characters and a zero: 9 for "euc+sjis-", 8 digits, 7 for ".record".
  char out[16];
  EXPECT_FALSE(ComposeRecordName("/home/u/euc", "/home/u/sjis", out, sizeof(out)));
}

}  // namespace
