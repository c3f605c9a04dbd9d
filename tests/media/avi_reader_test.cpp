#include "media/avi_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "media/avi_codec.h"
#include "media/avi_writer.h"
#include "tests/support/test_support.h"
#include "tests/support/video_probe.h"

namespace korvane {
namespace {

using testing::MaxPixelDifference;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::TestPicture;
using testing::WriteFileBytes;

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  PutLE32(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}
std::string Le16(uint16_t v) {
  std::string s(2, '\0');
  PutLE16(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}
std::string Chunk(const std::string& id, const std::string& data) {
  return id + Le32(static_cast<uint32_t>(data.size())) + data + (data.size() % 2 ? "\0" : "");
}
std::string List(const std::string& type, const std::string& body) {
  return "LIST" + Le32(static_cast<uint32_t>(4 + body.size())) + type + body;
}
std::string Strh(const std::string& type, const std::string& handler, uint32_t rate,
                 uint32_t length) {
  std::string s = type + handler + Le32(0) + Le32(0) + Le32(0) + Le32(1) + Le32(rate) + Le32(0) +
                  Le32(length) + Le32(0) + Le32(0) + Le32(0) + std::string(8, '\0');
  return Chunk("strh", s);
}
std::string BitmapInfo(int32_t width, int32_t height, const std::string& compression) {
  return Chunk("strf", Le32(40) + Le32(width) + Le32(static_cast<uint32_t>(height)) + Le16(1) +
                           Le16(24) + compression + Le32(0) + std::string(16, '\0'));
}
// The rows of a 24-bit picture as an uncompressed frame, padded to 4 bytes.
std::string Dib(const Picture& picture, bool top_down = false) {
  const size_t stride = DibRowStride(picture.width), row = picture.RowBytes();
  std::string out;
  for (int y = 0; y < picture.height; ++y) {
    const int source = top_down ? picture.height - 1 - y : y;
    out.append(reinterpret_cast<const char*>(picture.pixels.data()) + row * source, row);
    out.append(stride - row, '\0');
  }
  return out;
}

// A file written by Korvane's writer: pictures 0..count-1 of w x h at positions k x repeat.
std::string OurFile(const TempDir& dir, int w, int h, int count, int repeat,
                    VideoCodec codec = VideoCodec::kUncompressed) {
  auto encoder = MakeAviCodec(CodecChoice{codec, 90});
  AviWriter writer;
  const std::string path = dir.File("ours.avi");
  EXPECT_TRUE(writer.Create(path, encoder->StreamFormat(w, h, 15), encoder->ChunkId()));
  std::vector<uint8_t> scratch;
  for (int k = 0; k < count; ++k) {
    const Picture picture = TestPicture(w, h, k);
    const uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_TRUE(encoder->Encode(picture, scratch, data, size));
    EXPECT_TRUE(writer.WriteFrame(int64_t{k} * repeat, data, size, int64_t{k + 1} * repeat));
  }
  EXPECT_TRUE(writer.Finish());
  return ReadFileBytes(path);
}

bool OpenBytes(AviReader& reader, const std::string& bytes) {
  return reader.OpenMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Whatever the reader makes of bytes, reading every frame must stay inside them.
void ReadEverything(const std::string& bytes) {
  AviReader reader;
  if (!OpenBytes(reader, bytes)) return;
  std::vector<uint8_t> data;
  Picture picture;
  const int64_t limit = std::min<int64_t>(reader.length(), 64);
  for (int64_t position = -1; position <= limit; ++position) {
    reader.ReadFrame(position, data);
    if (reader.DecodeFrame(position, picture)) {
      EXPECT_EQ(picture.width, reader.format().width);
      EXPECT_EQ(picture.pixels.size(), picture.RowBytes() * picture.height);
    }
  }
}

TEST(AviReaderTest, ReportsTheStreamAndThePictureShownAtEveryPosition) {
  TempDir dir;
  for (VideoCodec codec : {VideoCodec::kUncompressed, VideoCodec::kMotionJpeg}) {
    const std::string bytes = OurFile(dir, 21, 10, 3, 4, codec);
    AviReader reader;
    ASSERT_TRUE(OpenBytes(reader, bytes));
    EXPECT_EQ(reader.length(), 12);
    EXPECT_EQ(reader.header_length(), 12u);
    EXPECT_EQ(reader.format().width, 21);
    EXPECT_EQ(reader.format().height, 10);
    EXPECT_EQ(reader.format().rate, 15u);
    EXPECT_EQ(IsUncompressedFormat(reader.format()), codec == VideoCodec::kUncompressed);
    // Stride 64 bytes x 10 rows, also the largest frame.
    EXPECT_GE(reader.suggested_buffer_size(), 640u);
    EXPECT_TRUE(reader.layout().simple);
    const int tolerance = codec == VideoCodec::kUncompressed ? 0 : 12;
    Picture picture;
    for (int position = 0; position < 12; ++position) {
      ASSERT_TRUE(reader.DecodeFrame(position, picture)) << position;
      EXPECT_LE(MaxPixelDifference(picture, TestPicture(21, 10, position / 4)), tolerance);
      EXPECT_EQ(reader.frames()[position].size > 0, position % 4 == 0);
    }
    EXPECT_FALSE(reader.DecodeFrame(12, picture));
    EXPECT_FALSE(reader.DecodeFrame(-1, picture));
  }
}

TEST(AviReaderTest, FileWithoutIndexIsReadByWalkingMovi) {
  TempDir dir;
  const std::string bytes = OurFile(dir, 8, 4, 3, 2);
  AviReader indexed;
  ASSERT_TRUE(OpenBytes(indexed, bytes));
  const size_t idx1 = bytes.rfind("idx1");
  ASSERT_NE(idx1, std::string::npos);
  // Without the index, and cut inside the last picture.
  for (size_t cut : {idx1, idx1 - 8 - 50}) {
    AviReader walked;
    ASSERT_TRUE(OpenBytes(walked, bytes.substr(0, cut)));
    const int64_t expected = cut == idx1 ? 6 : 4;
    ASSERT_EQ(walked.length(), expected);
    for (int64_t i = 0; i < expected; ++i) {
      EXPECT_EQ(walked.frames()[i].data_offset, indexed.frames()[i].data_offset);
      EXPECT_EQ(walked.frames()[i].size, indexed.frames()[i].size);
    }
    EXPECT_EQ(walked.layout().movi_data_end,
              indexed.frames()[expected - 1].data_offset + indexed.frames()[expected - 1].size);
  }
}

TEST(AviReaderTest, ReadsLayoutsOfOtherWriters) {
  // An audio stream first, the video as stream 1 in "rec " lists, a top-down DIB and an index
  // with offsets from the file start.
  const Picture first = TestPicture(6, 3, 1), second = TestPicture(6, 3, 2);
  const std::string hdrl =
      List("hdrl", Chunk("avih", std::string(56, '\0')) +
                       List("strl", Strh("auds", std::string(4, '\0'), 8000, 0) +
                                        Chunk("strf", std::string(16, '\0'))) +
                       List("strl", Strh("vids", "DIB ", 10, 2) + BitmapInfo(6, -3, Le32(0))));
  const std::string frame1 = Chunk("01db", Dib(first, true));
  const std::string frame2 = Chunk("01db", Dib(second, true));
  const std::string movi =
      List("movi", List("rec ", Chunk("00wb", "abcd") + frame1) + List("rec ", frame2));
  const size_t movi_at = 12 + hdrl.size();
  const size_t frame1_at = movi_at + 12 + 12 + Chunk("00wb", "abcd").size();
  const size_t frame2_at = frame1_at + frame1.size() + 12;
  const std::string idx1 =
      Chunk("idx1", "00wb" + Le32(0x10) + Le32(static_cast<uint32_t>(frame1_at - 12)) + Le32(4) +
                        "01db" + Le32(0x10) + Le32(static_cast<uint32_t>(frame1_at)) +
                        Le32(static_cast<uint32_t>(Dib(first).size())) + "01db" + Le32(0x10) +
                        Le32(static_cast<uint32_t>(frame2_at)) +
                        Le32(static_cast<uint32_t>(Dib(first).size())));
  const std::string body = "AVI " + hdrl + movi + idx1;
  const std::string file = "RIFF" + Le32(static_cast<uint32_t>(body.size())) + body;
  for (const std::string& bytes : {file, file.substr(0, 12 + 4 + hdrl.size() + movi.size())}) {
    AviReader reader;
    ASSERT_TRUE(OpenBytes(reader, bytes));
    EXPECT_EQ(reader.layout().stream_number, 1u);
    EXPECT_FALSE(reader.layout().simple);
    ASSERT_EQ(reader.length(), 2);
    Picture picture;
    ASSERT_TRUE(reader.DecodeFrame(0, picture));
    EXPECT_EQ(MaxPixelDifference(picture, first), 0);
    ASSERT_TRUE(reader.DecodeFrame(1, picture));
    EXPECT_EQ(MaxPixelDifference(picture, second), 0);
  }
}

TEST(AviReaderTest, BrokenFilesAreRefusedOrReadWithinTheirBytes) {
  TempDir dir;
  const std::string good = OurFile(dir, 9, 5, 3, 2);
  const size_t movi = good.find("movi");
  const size_t idx1 = good.rfind("idx1");
  struct Case {
    const char* what;
    std::string bytes;
    bool opens;
    int64_t length;  // when it opens
  };
  auto patched = [&](size_t at, uint32_t value) {
    std::string bytes = good;
    PutLE32(reinterpret_cast<uint8_t*>(bytes.data() + at), value);
    return bytes;
  };
  const std::vector<Case> cases = {
      {"empty", "", false, 0},
      {"only RIFF", "RIFF", false, 0},
      {"another form", patched(8, FourCC('W', 'A', 'V', 'E')), false, 0},
      {"cut inside hdrl", good.substr(0, 100), false, 0},
      {"cut before movi", good.substr(0, movi - 8), false, 0},
      {"RIFF size far too large", patched(4, 0xFFFFFFF0u), true, 6},
      {"RIFF size zero", patched(4, 0), true, 6},
      {"movi size far too large", patched(movi - 4, 0xFFFFFFF0u), true, 6},
      {"hdrl size past the file", patched(16, 0x7FFFFFF0u), false, 0},
      {"avih too short", patched(28, 8), false, 0},
      {"idx1 entry beyond movi", patched(idx1 + 8 + 8, 0x7FFFFFF0u), true, 6},
      {"idx1 entry size huge", patched(idx1 + 8 + 12, 0x7FFFFFF0u), true, 6},
      {"idx1 size past the file", patched(idx1 + 4, 0xFFFFFFF0u), true, 6},
      {"frame chunk size huge, no index", patched(movi + 8, 0xFFFFFFFFu).substr(0, idx1), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AviReader reader;
    ASSERT_EQ(OpenBytes(reader, c.bytes), c.opens);
    if (c.opens) {
      EXPECT_EQ(reader.length(), c.length);
    }
    ReadEverything(c.bytes);
  }
  // A picture too large to decode is refused at decoding, not allocated.
  std::string huge = good;
  const size_t strf = good.find("strf");
  PutLE32(reinterpret_cast<uint8_t*>(huge.data() + strf + 12), 100000);
  PutLE32(reinterpret_cast<uint8_t*>(huge.data() + strf + 16), 100000);
  AviReader reader;
  ASSERT_TRUE(OpenBytes(reader, huge));
  Picture picture;
  EXPECT_FALSE(reader.DecodeFrame(0, picture));
  // Every cut and every flipped byte of a good file.
  for (size_t cut = 0; cut < good.size(); cut += 3) ReadEverything(good.substr(0, cut));
  uint32_t seed = 7;
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    for (int flips = 0; flips < 4; ++flips) {
      seed = seed * 1664525u + 1013904223u;
      bytes[(seed >> 8) % bytes.size()] = static_cast<char>(seed >> 24);
    }
    ReadEverything(bytes);
  }
}

TEST(AviReaderTest, MissingOrSpecialFilesAreRefused) {
  TempDir dir;
  AviReader reader;
  EXPECT_FALSE(reader.Open(dir.File("missing.avi")));
  EXPECT_FALSE(reader.Open(dir.path()));
  WriteFileBytes(dir.File("text.avi"), "hello");
  EXPECT_FALSE(reader.Open(dir.File("text.avi")));
}

}  // namespace
}  // namespace korvane
