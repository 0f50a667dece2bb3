#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

TEST(Platform, GbkConversionReplacesWhatGbkCannotHold) {
  // "成功" in GBK is B3 C9 B9 A6.
  EXPECT_EQ(platform::Utf8ToGbk("成功"), "\xB3\xC9\xB9\xA6");
  EXPECT_EQ(platform::GbkToUtf8("\xB3\xC9\xB9\xA6"), "成功");
  // An emoji and a Hangul syllable have no GBK form.
  EXPECT_EQ(platform::Utf8ToGbk("a😀b한c"), "a?b?c");
  EXPECT_EQ(platform::Utf16ToUtf8(u"p\u00e9"), "p\xC3\xA9");
  EXPECT_EQ(platform::Utf8ToUtf16("x😀"), std::u16string(u"x\U0001F600"));
}

TEST(Platform, BrokenSequenceBecomesOneMarkAndKeepsWhatFollows) {
  std::u16string highThenText = u"A";
  highThenText += static_cast<char16_t>(0xD800);
  highThenText += u"BC";
  std::u16string lowThenText = u"A";
  lowThenText += static_cast<char16_t>(0xDC00);
  lowThenText += u"BC";
  std::u16string highAtEnd = u"AB";
  highAtEnd += static_cast<char16_t>(0xD800);
  EXPECT_EQ(platform::Utf16ToUtf8(highThenText), "A?BC");
  EXPECT_EQ(platform::Utf16ToUtf8(lowThenText), "A?BC");
  EXPECT_EQ(platform::Utf16ToUtf8(highAtEnd), "AB?");
  // A lead byte whose continuation is missing, and a cut three-byte sequence.
  EXPECT_EQ(platform::Utf8ToGbk("a\xC3" "bc"), "a?bc");
  EXPECT_EQ(platform::Utf8ToGbk("a\xE4\xB8" "bc"), "a?bc");
  EXPECT_EQ(platform::Utf8ToUtf16("a\xC3" "b"), std::u16string(u"a?b"));
  // A byte that leads no GBK character, and a lead byte without its trail.
  EXPECT_EQ(platform::GbkToUtf8("\xFF" "A"), "?A");
  EXPECT_EQ(platform::GbkToUtf8("\x81\x7F"), "?\x7F");
}

// A path that is not UTF-8 cannot be carried as UTF-16; converted with a
// '?' it would name another file, so the exact conversion refuses it and
// says which byte broke it.
TEST(Platform, ExactConversionNamesTheFirstByteOfNoCharacter) {
  const struct {
    std::string utf8;
    std::size_t bad;
  } cases[] = {{"caf\xE9/P", 3},          // Latin-1, as a Windows share may hand it on
               {"ab\xC3", 2},             // a sequence cut at the end
               {"\x80x", 0},              // a continuation byte leading
               {"a\xC0\x80", 1},          // an overlong form of U+0000
               {"a\xE0\x80\xAF", 1},      // an overlong '/'
               {"x\xED\xA0\x80y", 1},     // an encoded surrogate
               {"\xF4\x90\x80\x80", 0},   // past U+10FFFF
               {"ok\xFF", 2},
               {"\xE4\xB8\xAD\xE4\xB8", 3}};  // 中 and then a cut one
  for (const auto& c : cases) {
    std::u16string out = u"kept";
    std::size_t bad = 0;
    EXPECT_FALSE(platform::Utf8ToUtf16Exact(c.utf8, &out, &bad)) << c.utf8;
    EXPECT_EQ(bad, c.bad) << c.utf8;
    EXPECT_EQ(out, u"kept");
  }
  std::u16string out;
  std::size_t bad = 0;
  ASSERT_TRUE(platform::Utf8ToUtf16Exact("caf\xC3\xA9/\xE4\xB8\xAD\xF0\x9F\x98\x80", &out, &bad));
  EXPECT_EQ(out, u"caf\u00e9/\u4e2d\U0001F600");
  EXPECT_EQ(bad, std::string::npos);
  ASSERT_TRUE(platform::Utf8ToUtf16Exact("", &out, nullptr));
  EXPECT_TRUE(out.empty());
}

// Every character survives UTF-16 to UTF-8 and back unchanged: the child
// opens the file the block names, whatever it is called.
TEST(Platform, EveryCharacterConvertsBothWaysExactly) {
  std::u16string all;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    if (c < 0x10000) {
      all.push_back(static_cast<char16_t>(c));
    } else {
      all.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  ASSERT_TRUE(platform::IsWellFormedUtf16(all));
  std::u16string back;
  std::size_t bad = 0;
  ASSERT_TRUE(platform::Utf8ToUtf16Exact(platform::Utf16ToUtf8(all), &back, &bad)) << bad;
  EXPECT_TRUE(back == all);
}

TEST(Platform, LastWriteTimeIsAFileTimeWithNanoseconds) {
  testsupport::TempDir dir;
  const std::string f = dir / "photo.rgb48";
  testsupport::WriteFile(f, "x");
  timespec times[2] = {{0, 0}, {1700000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  platform::FileTime t = 0;
  ASSERT_TRUE(platform::GetLastWriteTime(f, &t));
  // 1601 to 1970 is 11644473600 s; 100 ns units, nanoseconds truncated.
  EXPECT_EQ(t, (1700000000ull + 11644473600ull) * 10000000ull + 1234567ull);
  EXPECT_FALSE(platform::GetLastWriteTime(dir.path(), &t));
  EXPECT_FALSE(platform::GetLastWriteTime(dir / "missing", &t));
  EXPECT_FALSE(platform::GetLastWriteTime("", &t));
}

TEST(Platform, PathHelpers) {
  EXPECT_EQ(platform::FileNameOf("/a/b.c/name.CR2"), "name.CR2");
  EXPECT_EQ(platform::ExtensionOf("/a/b.c/name.CR2"), "CR2");
  EXPECT_EQ(platform::ExtensionOf("/a/b.c/name"), "");
  EXPECT_EQ(platform::ToLowerAscii("A.Rgb48"), "a.rgb48");
  const std::string dir = platform::GetModuleDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_GT(platform::GetAvailablePhysicalMemory(), 0u);
}

// What the system says the program's path is, for the fake sources below.
std::string g_fakeProgramPath;
std::string FakeProgramPath() { return g_fakeProgramPath; }

// Only an absolute answer gives a folder: without /proc there is none, and
// a folder relative to the current one would be another file's.
TEST(Platform, ModuleDirectoryComesOnlyFromAnAbsoluteProgramPath) {
  const std::string real = platform::GetModuleDirectory();
  const struct {
    const char* program;
    const char* dir;
  } cases[] = {{"/opt/ledphoto/bin/ledphoto-analyze", "/opt/ledphoto/bin/"},
               {"/ledphoto-analyze", "/"},
               {"/opt/bin/ledphoto-analyze (deleted)", "/opt/bin/"},
               {"", ""},
               {"ledphoto-analyze", ""},
               {"bin/ledphoto-analyze", ""}};
  ASSERT_EQ(platform::SetProgramPathSource(FakeProgramPath), nullptr);
  for (const auto& c : cases) {
    g_fakeProgramPath = c.program;
    EXPECT_EQ(platform::GetModuleDirectory(), c.dir) << c.program;
  }
  EXPECT_EQ(platform::SetProgramPathSource(nullptr), &FakeProgramPath);
  EXPECT_EQ(platform::GetModuleDirectory(), real);
}

}  // namespace
