// The model against the real converter: every character the check accepts,
// alone and between others, every escape sequence before every byte, every
// form of line end, and many random files, byte for byte. Files go through the converter many at a
// time, through its standard input as the tool feeds it, so the test stays quick.
#include "transfer/conversion_model.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "transfer/text_check.h"

namespace {

const TextSource kEuc = TextSource::kEuc;
const TextSource kSjis = TextSource::kSjis;

bool Accepted(TextSource source, const std::string& text) {
  TextCheck check(source);
  check.Feed(text.data(), text.size());
  return check.Finish().result == TextVerdict::kFaithful;
}

std::string Model(TextSource source, const std::string& text) {
  std::string out(ConvertedBound(text.size()), '\0');
  size_t converted = 0;
  EXPECT_TRUE(ModelConversion(source, text.data(), text.size(), &out[0], &converted))
      << testing::PrintToString(text);
  out.resize(converted);
  return out;
}

std::vector<std::string> Options(TextSource source) {
  if (source == kEuc) return {"-E", "-s", "-x", "-m0"};
  return {"-S", "-e", "-d", "-x", "-m0"};
}

// What the converter writes for `texts` one after the other on its
// standard input, as the tool feeds it.
std::string ThroughInput(TextSource source, const std::vector<std::string>& texts) {
  TempDir dir;
  std::string input;
  for (const std::string& text : texts) input += text;
  WriteFile(dir / "in", input);
  std::string command = "nkf";
  for (const std::string& option : Options(source)) command += " " + option;
  return RunCommand({"sh", "-c", command + " <'" + (dir / "in") + "'"}).out;
}

// What the converter writes for each text as a file of its own, many files
// to one converter, which starts each afresh.
std::string AsFiles(TextSource source, const std::vector<std::string>& texts) {
  const size_t kFilesPerConverter = 1000;
  TempDir dir;
  std::string out;
  for (size_t first = 0; first < texts.size(); first += kFilesPerConverter) {
    std::vector<std::string> argv{"nkf"};
    for (const std::string& option : Options(source)) argv.push_back(option);
    for (size_t i = first; i < texts.size() && i < first + kFilesPerConverter; ++i) {
      argv.push_back(dir / std::to_string(i));
      WriteFile(argv.back(), texts[i]);
    }
    out += RunCommand(argv).out;
  }
  return out;
}

using Run = std::string (*)(TextSource source, const std::vector<std::string>& texts);

// Sends `texts` through the converter, and names the first whose part of
// the output differs from the model's.
void ExpectModelHolds(TextSource source, const std::vector<std::string>& texts,
                      Run run = ThroughInput) {
  std::string expected;
  std::vector<size_t> ends;
  for (const std::string& text : texts) {
    expected += Model(source, text);
    ends.push_back(expected.size());
  }
  std::string actual = run(source, texts);
  if (actual == expected) return;
  size_t start = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (actual.compare(start, ends[i] - start, expected, start, ends[i] - start) != 0) {
      ADD_FAILURE() << "text " << testing::PrintToString(texts[i]) << " should become "
                    << testing::PrintToString(expected.substr(start, ends[i] - start));
      return;
    }
    start = ends[i];
  }
  ADD_FAILURE() << "the output is longer than expected";
}

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Every character of one side the check lets through alone: single bytes,
// and every two- and three-byte form its encoding has.
std::vector<std::string> AcceptedCharacters(TextSource source) {
  std::vector<std::string> candidates;
  for (int a = 0; a < 256; ++a) {
    candidates.push_back(Bytes({a}));
    for (int b = 0x40; b < 256; ++b) candidates.push_back(Bytes({a, b}));
  }
  if (source == kEuc) {
    for (int a = 0xA1; a <= 0xFE; ++a) {
      for (int b = 0xA1; b <= 0xFE; ++b) candidates.push_back(Bytes({0x8F, a, b}));
    }
  }
  std::vector<std::string> accepted;
  for (const std::string& c : candidates) {
    // Two ASCII bytes are two characters, already taken alone.
    bool pairOfSingles = c.size() == 2 && Accepted(source, c.substr(0, 1));
    if (!pairOfSingles && Accepted(source, c)) accepted.push_back(c);
  }
  return accepted;
}

// The text between characters: ASCII, a kanji, a half-width katakana.
std::vector<std::string> Neighbours(TextSource source) {
  if (source == kEuc) return {"a", Bytes({0xB4, 0xC1}), Bytes({0x8E, 0xB1})};
  return {"a", Bytes({0x8A, 0xBF}), Bytes({0xB1})};
}

// What the model makes of `text` fed in pieces ending at `cuts`, or null
// bytes of the verdict "refused".
std::string ModelInPieces(TextSource source, const std::string& text,
                          const std::vector<size_t>& cuts) {
  ModelStream model(source);
  std::string out;
  size_t start = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(text.size());
  for (size_t end : ends) {
    std::string piece(ConvertedBound(end - start), '\0');
    size_t converted = 0;
    if (!model.Feed(text.data() + start, end - start, &piece[0], &converted)) return "refused";
    out += piece.substr(0, converted);
    start = end;
  }
  return model.Finish() ? out : "refused";
}

// Files that cut anywhere put a character, an escape or a line end across
// two pieces: the output over every cutting, and byte by byte, is the
// whole text's, and so is the verdict of one the model refuses.
TEST(ModelStreamTest, EveryCutGivesTheWholeTextsOutput) {
  struct Case {
    TextSource source;
    std::string text;
  };
  const Case kCases[] = {
      {kEuc, "a\xb4\xc1\x8e\xb1\x8f\xa2\xb7\x8f\xf3\xf3\xf9\xa1\xfc\xfe\n"},
      {kEuc, "\x1b$B\xb4\xc1\x1b(B\x1b(I\x8e\xdf\x1b(J\r\n\r"},
      {kEuc, "\xb4\xc1\xb4"},          // a lead byte at the end
      {kEuc, "\xb4\xc1\x8f\xa2"},      // a JIS X 0212 code cut short
      {kEuc, "\xb4\xc1\x8f\xa2\xa1"},  // one the converter drops
      {kEuc,
       "\x8e\xe0"
       "ab"},  // no half-width katakana
      {kSjis, "a\x8a\xbf\xb1\xdf\r\n\xfa\x40\xfc\x4b\x81\x60\r\n"},
      {kSjis, "\x1b$B\x8a\xbf\x1b(B\x1b(I\xb1\x1b$@\x1b(J\n"},
      {kSjis, "\x8a\xbf\r"},        // a CR at the end
      {kSjis, "\x8a\xbf\ra"},       // a CR without LF
      {kSjis, "\x8a\xbf\x8a"},      // a lead byte at the end
      {kSjis, "\xfc\x4c\x8a\xbf"},  // past the IBM extensions
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::string whole(ConvertedBound(c.text.size()), '\0');
    size_t converted = 0;
    std::string expected = "refused";
    if (ModelConversion(c.source, c.text.data(), c.text.size(), &whole[0], &converted))
      expected = whole.substr(0, converted);
    std::vector<size_t> everyByte;
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
      EXPECT_EQ(expected, ModelInPieces(c.source, c.text, {cut})) << "cut at " << cut;
      everyByte.push_back(cut);
    }
    EXPECT_EQ(expected, ModelInPieces(c.source, c.text, everyByte)) << "byte by byte";
  }
}

class ConversionModelTest : public testing::TestWithParam<TextSource> {};

INSTANTIATE_TEST_SUITE_P(BothSides, ConversionModelTest, testing::Values(kEuc, kSjis),
                         [](const testing::TestParamInfo<TextSource>& info) {
                           return info.param == kEuc ? "FromEuc" : "FromSjis";
                         });

// Each file holds one character and nothing else.
TEST_P(ConversionModelTest, EveryAcceptedCharacterAlone) {
  std::vector<std::string> characters = AcceptedCharacters(GetParam());
  ASSERT_GT(characters.size(), 7000u);
  ExpectModelHolds(GetParam(), characters, AsFiles);
}

TEST_P(ConversionModelTest, EveryAcceptedCharacterBetweenOthers) {
  std::vector<std::string> texts;
  for (const std::string& c : AcceptedCharacters(GetParam())) {
    for (const std::string& before : Neighbours(GetParam())) {
      for (const std::string& after : Neighbours(GetParam())) texts.push_back(before + c + after);
    }
    texts.push_back(c + c + "\n");
  }
  ExpectModelHolds(GetParam(), texts);
}

// Escape sequences, whole and cut short, before every byte and then before
// nothing, ASCII, a kanji, a half-width katakana or a line end; each is a
// file of its own, so that the file's end follows some of them.
TEST_P(ConversionModelTest, EveryEscapeBeforeEveryByte) {
  std::vector<std::string> afters = Neighbours(GetParam());
  afters.push_back("");
  afters.push_back("\n");
  std::vector<std::string> texts;
  for (const char* escape : {"\x1b", "\x1b$", "\x1b(", "\x1b$@", "\x1b$B", "\x1b(J", "\x1b(I",
                             "\x1b(B", "\x1b$(", "\x1b$A", "\x1b$E", "\x1b\x1b$B"}) {
    for (int b = 0; b < 256; ++b) {
      for (const std::string& after : afters) {
        std::string text = escape + Bytes({b}) + after;
        if (Accepted(GetParam(), text)) texts.push_back(text);
      }
    }
  }
  ASSERT_GT(texts.size(), 7000u);
  ExpectModelHolds(GetParam(), texts, AsFiles);
}

TEST_P(ConversionModelTest, EveryFormOfLineEnd) {
  std::string kanji = Neighbours(GetParam())[1];
  std::vector<std::string> texts;
  for (const char* end : {"\n", "\r\n", "\n\r\n", "\r\n\n", "\n\n", "\r", "\r\r\n", "\r\r"}) {
    for (const std::string& line : {std::string(), std::string("x"), kanji}) {
      std::string text = line + end;
      for (const std::string& t : {text, text + line, line + end + end, end + line})
        if (Accepted(GetParam(), t)) texts.push_back(t);
    }
  }
  texts.push_back("");
  ExpectModelHolds(GetParam(), texts);
}

// Files made of accepted characters and line ends at random, some heavy in
// one kind; the seed of a failure is printed.
TEST_P(ConversionModelTest, RandomFilesByteForByte) {
  std::vector<std::string> characters = AcceptedCharacters(GetParam());
  std::vector<std::string> common = {"a", " ", "\n", "\r\n", "\t", "z"};
  for (const std::string& n : Neighbours(GetParam())) common.push_back(n);
  for (const char* s :
       {"\x1b$B", "\x1b(B", "\x1b(J", "\x1b(I", "\x1b$@", "\x1b$E", "\x1b$", "\x1b", "\r"})
    common.push_back(s);
  const int kFiles = 100000;
  const int kFilesPerConverter = 10000;
  unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<std::string> texts;
  int made = 0;
  while (made < kFiles) {
    int length = static_cast<int>(random() % 40);
    int mix = static_cast<int>(random() % 4);  // how much of it is plain
    std::string text;
    for (int i = 0; i < length; ++i) {
      bool plain = static_cast<int>(random() % 4) < mix;
      text += plain ? common[random() % common.size()] : characters[random() % characters.size()];
    }
    // Joined to the next file, an ESC at a file's end starts an escape the
    // model does not see; the tool then converts each file alone.
    if (!Accepted(GetParam(), text) || (!text.empty() && text.back() == '\x1b')) continue;
    texts.push_back(text);
    ++made;
    if (texts.size() == kFilesPerConverter) {
      ExpectModelHolds(GetParam(), texts);
      texts.clear();
      if (HasFailure()) return;
    }
  }
}

// The bytes the tool writes without a converter are those the model keeps
// as they are each way, and no other byte is taken for one of them.
TEST(KeptTextTest, TheKeptBytesAreThoseTheModelKeeps) {
  std::string kept(kKeptBytes, kKeptByteCount);
  for (TextSource source : {TextSource::kEuc, TextSource::kSjis}) {
    std::vector<char> out(ConvertedBound(kept.size()));
    size_t size = 0;
    ASSERT_TRUE(ModelConversion(source, kept.data(), kept.size(), out.data(), &size));
    EXPECT_EQ(kept, std::string(out.data(), size));
  }
  for (int c = 0; c < 256; ++c) {
    char byte = static_cast<char>(c);
    EXPECT_EQ(kept.find(byte) != std::string::npos, IsKeptText(&byte, 1)) << c;
  }
}

}  // namespace
