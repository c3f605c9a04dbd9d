/*
 * Tests the byte archive writer and reader and the whole-file helpers beside them. ArchiveWriter
 * appends little-endian numbers, four-byte flags, zero padding, length-prefixed strings and raw
 * bytes to bytes(). ArchiveReader walks the same layout from the start. Its first failure sets a
 * status, and the later reads tested here leave their targets unchanged. ReplaceFile and
 * ReadWholeFile are run against a real temporary folder: a failed save keeps the old file and
 * leaves no extra file, modes and symlink chains are kept, and errors carry errno and a path
 * message.
 */
#include "core/archive.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Builds a byte string from small ints. Values 0x80 to 0xFF go through static_cast<char>, which
// keeps their low eight bits, so 0xFE stays byte FE even where char is signed.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

// Lists a folder's entries other than . and .., in readdir order; the tests compare the result
// with an empty or one-name vector.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

TEST(Archive, NumbersAreLittleEndianAndFlagsTakeFourBytes) {
  int32_t i32 = -2;
  uint32_t u32 = 0xA1B2C3D4;
  int16_t i16 = -3;
  uint16_t u16 = 0xBEEF;
  bool yes = true, no = false;
  ArchiveWriter writer;
  writer.Int32(i32);
  // The unsigned values go through the same Int32 and Int16 calls as the signed ones, and both
  // must come back unchanged.
  writer.Int32(u32);
  writer.Int16(i16);
  writer.Int16(u16);
  writer.Flag(yes);
  writer.Flag(no);
  writer.Skip32(1);
  writer.Skip16(1);
  // -2 as Int32 is FE FF FF FF, low byte first, and -3 as Int16 is FD FF. true is the flag 1 0 0 0
  // and false is four zeros. Skip32(1) adds four zero bytes and Skip16(1) adds two, 26 bytes in
  // all.
  EXPECT_EQ(writer.bytes(),
            Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xD4, 0xC3, 0xB2, 0xA1, 0xFD, 0xFF, 0xEF, 0xBE, 1,
                   0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0}));

  // Reading the 26 bytes back must use up exactly all of them, as remaining() of 0 checks. ryes
  // and rno start opposite to the expected values, so an untouched target would show.
  ArchiveReader reader(writer.bytes());
  int32_t ri32 = 0;
  uint32_t ru32 = 0;
  int16_t ri16 = 0;
  uint16_t ru16 = 0;
  bool ryes = false, rno = true;
  reader.Int32(ri32);
  reader.Int32(ru32);
  reader.Int16(ri16);
  reader.Int16(ru16);
  reader.Flag(ryes);
  reader.Flag(rno);
  reader.Skip32(1);
  reader.Skip16(1);
  EXPECT_TRUE(reader.ok());
  EXPECT_EQ(reader.remaining(), 0u);
  EXPECT_EQ(ri32, -2);
  EXPECT_EQ(ru32, 0xA1B2C3D4u);
  EXPECT_EQ(ri16, -3);
  EXPECT_EQ(ru16, 0xBEEF);
  EXPECT_TRUE(ryes);
  EXPECT_FALSE(rno);
}

// A flag is four bytes, and any non-zero byte makes it true: here the second byte of the first
// flag and the last byte of the second flag.
TEST(Archive, AnyNonZeroFlagReadsAsTrue) {
  const std::string bytes = Bytes({0, 1, 0, 0, 0, 0, 0, 0x80});
  ArchiveReader reader(bytes);
  bool a = false, b = false;
  reader.Flag(a);
  reader.Flag(b);
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
}

TEST(Archive, StringPrefixFormsAtTheirBoundaries) {
  const struct {
    size_t length;
    std::string prefix;
  } cases[] = {
      {0, Bytes({0})},
      {254, Bytes({0xFE})},
      {255, Bytes({0xFF, 0xFF, 0x00})},
      {0xFFFD, Bytes({0xFF, 0xFD, 0xFF})},
      {0xFFFE, Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
      {0x10000, Bytes({0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00})},
  };
  // Each length sits on one side of a change of prefix form, so the prefixes are 1, 1, 3, 3, 7 and
  // 7 bytes. The total must be prefix plus text, so no terminator is written.
  for (const auto& c : cases) {
    std::string text(c.length, 'x');
    // The last character differs, so a read that is short or shifted by one byte would not match.
    if (!text.empty()) text.back() = 'y';
    ArchiveWriter writer;
    writer.Str(text);
    ASSERT_EQ(writer.bytes().size(), c.prefix.size() + c.length) << c.length;
    EXPECT_EQ(writer.bytes().substr(0, c.prefix.size()), c.prefix) << c.length;

    ArchiveReader reader(writer.bytes());
    // read starts non-empty, so the length-0 case shows that Str replaces its target rather than
    // appending.
    std::string read = "old";
    reader.Str(read);
    EXPECT_TRUE(reader.ok()) << c.length;
    EXPECT_EQ(read, text) << c.length;
  }
}

TEST(Archive, LongPrefixFormsAreAcceptedForShortStrings) {
  // Other writers may use a longer form than needed.
  const std::string bytes = Bytes({0xFF, 0x02, 0x00, 'a', 'b', 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 'c'});
  // The reader must accept a wider prefix than the writer would choose: a 2-byte string under the
  // three-byte form and a 1-byte string under the seven-byte form, read one after the other.
  ArchiveReader reader(bytes);
  std::string first, second;
  reader.Str(first);
  reader.Str(second);
  EXPECT_TRUE(reader.ok());
  EXPECT_EQ(first, "ab");
  EXPECT_EQ(second, "c");
}

TEST(Archive, SixteenBitTextIsRefusedAndStopsReading) {
  const std::string bytes = Bytes({0xFF, 0xFE, 0xFF, 2, 'a', 0, 'b', 0, 7, 0, 0, 0});
  ArchiveReader reader(bytes);
  std::string text = "kept";
  int32_t after = 5;
  reader.Str(text);
  reader.Int32(after);
  // Once the prefix marks two-byte characters, the status is kSixteenBitText. The string and the
  // Int32 after it keep their old values because reading has stopped.
  EXPECT_EQ(reader.status(), ArchiveReader::Status::kSixteenBitText);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(after, 5);
}

TEST(Archive, ReadPastTheEndStopsAndLeavesTargetsUntouched) {
  const std::string bytes = Bytes({1, 0, 0, 0, 9, 9, 9});
  ArchiveReader reader(bytes);
  int32_t first = 0, second = 42, third = 43;
  reader.Int32(first);
  // After the first 4 bytes only 3 remain, so this Int32 fails with kEndOfFile and second keeps
  // 42.
  reader.Int32(second);  // only 3 bytes left
  EXPECT_EQ(reader.status(), ArchiveReader::Status::kEndOfFile);
  int16_t small = 44;
  reader.Int16(small);  // would fit, but reading has stopped
  reader.Int32(third);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 42);
  EXPECT_EQ(small, 44);
  EXPECT_EQ(third, 43);
}

TEST(Archive, HostileStringLengthsAllocateNothing) {
  const std::string cases[] = {
      Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'}),  // 4 GiB announced
      Bytes({0xFF, 0xFD, 0xFF, 'a'}),                               // 64 KiB announced
      Bytes({0xFE, 'a', 'b'}),                                      // 254 announced
      Bytes({0xFF, 0xFF}),                                          // prefix cut short
      Bytes({0xFF, 0xFF, 0xFF, 0x10}),                              // 4-byte length cut short
  };
  // Each input announces more bytes than follow, or ends inside its own prefix. Str must report
  // kEndOfFile without filling or reserving the target, as the unchanged capacity shows, so a
  // length near 4 GiB in a prefix allocates nothing.
  for (const std::string& bytes : cases) {
    ArchiveReader reader(bytes);
    std::string text;
    const size_t capacity = text.capacity();
    reader.Str(text);
    EXPECT_EQ(reader.status(), ArchiveReader::Status::kEndOfFile);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.capacity(), capacity);
  }
}

// Raw copies bytes with no prefix and no conversion, including 0xFF and 0x80. The one-byte read
// past the end then fails and leaves more[0] at 9.
TEST(Archive, RawBytesAreCopiedAsTheyAre) {
  const uint8_t out[5] = {0, 0xFF, 7, 0x80, 1};
  ArchiveWriter writer;
  writer.Raw(out, sizeof out);
  ASSERT_EQ(writer.bytes(), Bytes({0, 0xFF, 7, 0x80, 1}));
  ArchiveReader reader(writer.bytes());
  uint8_t in[5] = {};
  reader.Raw(in, sizeof in);
  EXPECT_EQ(std::string(in, in + 5), std::string(out, out + 5));
  uint8_t more[1] = {9};
  reader.Raw(more, 1);
  EXPECT_FALSE(reader.ok());
  EXPECT_EQ(more[0], 9);
}

TEST(ReplaceFile, WritesNewAndReplacesOldLeavingNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.File("settings.bin");
  ASSERT_TRUE(ReplaceFile(path, "first version").ok());
  EXPECT_EQ(ReadFileBytes(path), "first version");
  // The second content holds a leading NUL, so the length-7 constructor keeps it. Only
  // settings.bin may remain afterwards, which shows no temporary file is left.
  ASSERT_TRUE(ReplaceFile(path, std::string("\0second", 7)).ok());
  EXPECT_EQ(ReadFileBytes(path), std::string("\0second", 7));
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"settings.bin"});

  std::string read;
  ASSERT_TRUE(ReadWholeFile(path, read).ok());
  EXPECT_EQ(read, std::string("\0second", 7));
}

TEST(ReplaceFile, FileThatCannotBeCreatedFailsQuietly) {
  TempDir dir;
  // Saving into a folder that does not exist fails and creates nothing. Reading that path, or
  // reading a folder as a file, fails without touching the target string.
  EXPECT_FALSE(ReplaceFile(dir.File("missing/settings.bin"), "x").ok());
  EXPECT_TRUE(FilesIn(dir.path()).empty());
  std::string read = "unchanged";
  EXPECT_FALSE(ReadWholeFile(dir.File("missing/settings.bin"), read).ok());
  EXPECT_FALSE(ReadWholeFile(dir.path(), read).ok());  // a folder is no file
  EXPECT_EQ(read, "unchanged");
}

TEST(ReplaceFile, WriteFailingAtAnyPointKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir.File("settings.bin");
  const std::string old_content(300, 'o');
  const std::string new_content(5000, 'n');
  WriteFileBytes(path, old_content);
  // Every limit lies below the 5000 bytes of new content, from zero up to one byte short, so each
  // save must fail while the 300-byte old file stays whole and no partial file is left beside it.
  for (size_t limit : {size_t{0}, size_t{1}, size_t{299}, size_t{4096}, size_t{4999}}) {
    bool saved = true;
    {
      // The block ends the cut before the file is read back below.
      testing::FileSizeLimit cut(limit);
      saved = ReplaceFile(path, new_content).ok();
    }
    EXPECT_FALSE(saved) << limit;
    EXPECT_EQ(ReadFileBytes(path), old_content) << limit;
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"settings.bin"}) << limit;
  }
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits.
  return info.st_mode & 07777;
}

TEST(ReplaceFile, KeepsTheModeOfTheFileItReplacesAndMakesNewPrivateFilesPrivate) {
  TempDir dir;
  struct Case {
    mode_t old_mode;  // 0: no file yet
    NewFileMode new_mode;
    mode_t expected;
  } cases[] = {
      {0600, NewFileMode::kShared, 0600},
      {0640, NewFileMode::kPrivate, 0640},
      {0604, NewFileMode::kPrivate, 0604},
      {0, NewFileMode::kPrivate, 0600},
  };
  int n = 0;
  // An existing file keeps its mode whatever NewFileMode is passed, even a group- or
  // world-readable one with kPrivate. Only a file created fresh with kPrivate gets 0600.
  for (const Case& c : cases) {
    // Each case uses its own name, file0 to file3, so no earlier case leaves a mode behind.
    const std::string path = dir.File("file" + std::to_string(n++));
    if (c.old_mode != 0) {
      WriteFileBytes(path, "old");
      chmod(path.c_str(), c.old_mode);
    }
    ASSERT_TRUE(ReplaceFile(path, "new", c.new_mode).ok()) << path;
    EXPECT_EQ(ModeOf(path), c.expected) << path;
    EXPECT_EQ(ReadFileBytes(path), "new");
  }
}

TEST(ReplaceFile, SymlinkStaysAndItsTargetIsReplacedInTheTargetsFolder) {
  TempDir dir;
  mkdir(dir.File("real").c_str(), 0755);
  mkdir(dir.File("links").c_str(), 0755);
  WriteFileBytes(dir.File("real/cameras.dat"), "old");
  chmod(dir.File("real/cameras.dat").c_str(), 0600);
  // A relative link through a second link: both are followed.
  ASSERT_EQ(symlink("../real/cameras.dat", dir.File("links/hop").c_str()), 0);
  ASSERT_EQ(symlink("hop", dir.File("links/cameras.dat").c_str()), 0);

  // links/cameras.dat leads to hop, and hop leads to ../real/cameras.dat, resolved from the links
  // folder. After the save the link is still a link, and the real file has the new bytes and keeps
  // 0600 despite kShared. real/ holds only that file, so nothing is left there.
  ASSERT_TRUE(ReplaceFile(dir.File("links/cameras.dat"), "new", NewFileMode::kShared).ok());
  struct stat info {};
  ASSERT_EQ(lstat(dir.File("links/cameras.dat").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(ReadFileBytes(dir.File("real/cameras.dat")), "new");
  EXPECT_EQ(ModeOf(dir.File("real/cameras.dat")), 0600u);
  EXPECT_EQ(FilesIn(dir.File("real")), std::vector<std::string>{"cameras.dat"});

  // A link to a file not there yet creates the target.
  ASSERT_EQ(symlink("../real/masks.bin", dir.File("links/masks.bin").c_str()), 0);
  // The link's target does not exist yet, so the save creates real/masks.bin through it.
  ASSERT_TRUE(ReplaceFile(dir.File("links/masks.bin"), "mask").ok());
  EXPECT_EQ(ReadFileBytes(dir.File("real/masks.bin")), "mask");
}

TEST(ReadWholeFile, TellsAMissingFileFromOneThatCannotBeRead) {
  TempDir dir;
  WriteFileBytes(dir.File("ok"), "bytes");
  ASSERT_EQ(symlink("loop", dir.File("loop").c_str()), 0);
  const struct {
    std::string path;
    bool read;
    int error;
  } cases[] = {
      {dir.File("ok"), true, 0},
      {dir.File("missing"), false, ENOENT},
      {dir.File("no/such/folder/file"), false, ENOENT},
      {dir.path(), false, EISDIR},
      {dir.File("loop"), false, ELOOP},
      {dir.File("ok/below"), false, ENOTDIR},
  };
  // Only ENOENT counts as absent, whether the file or a folder on the way is missing. EISDIR,
  // ELOOP from the link to itself and ENOTDIR from a path through a file all count as existing but
  // unreadable. The message is the path, a colon and a space, then ErrorText of the errno.
  for (const auto& c : cases) {
    std::string bytes = "unchanged";
    const Status read = ReadWholeFile(c.path, bytes);
    EXPECT_EQ(read.ok(), c.read) << c.path;
    EXPECT_EQ(read.error_number(), c.error) << c.path;
    EXPECT_EQ(read.message(), c.read ? "" : c.path + ": " + ErrorText(c.error));
    EXPECT_EQ(ExistsButUnreadable(read), c.error != 0 && c.error != ENOENT) << c.path;
    EXPECT_EQ(bytes, c.read ? "bytes" : "unchanged") << c.path;
  }
  // What cannot be read is not replaced either.
  EXPECT_EQ(ReplaceFile(dir.File("loop"), "x").error_number(), ELOOP);
}

TEST(ReplaceFile, FileThatExistsButCannotBeReadIsNotReplaced) {
  TempDir dir;
  // A folder writable by anyone lets a rename into it succeed, so the refusal below must come from
  // ReplaceFile seeing that the file cannot be read.
  chmod(dir.path().c_str(), 0777);  // the folder lets anyone rename into it
  const std::string path = dir.File("cameras.dat");
  WriteFileBytes(path, "the user's cameras");
  // The lambda's return value tells which step failed: 1 if reading did not give EACCES, 2 if the
  // replace succeeded, 3 if it failed with another errno.
  const int result = testing::RunWithoutReadPermission(path, [&] {
    std::string bytes;
    if (ReadWholeFile(path, bytes).error_number() != EACCES) return 1;
    const Status replaced = ReplaceFile(path, "no cameras", NewFileMode::kPrivate);
    if (replaced.ok()) return 2;
    return replaced.error_number() == EACCES ? 0 : 3;
  });
  EXPECT_EQ(result, 0);
  // Read permission is restored so the old content can be checked.
  chmod(path.c_str(), 0600);
  EXPECT_EQ(ReadFileBytes(path), "the user's cameras");
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"cameras.dat"});
}

}  // namespace
}  // namespace korvane
