#include "media/bmp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tests/support/file_size_limit.h"
#include "tests/support/pil_images.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::PilImage;
using testing::ReadFileBytes;
using testing::ReadWithPil;
using testing::RunPython;
using testing::ShellQuote;
using testing::TempDir;
using testing::WriteFileBytes;

uint32_t Le32At(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// A picture in writer order (bottom row first) of colour indices, with a palette of `colours`
// distinct colours, and the RGB top-row-first picture that it shows.
struct IndexedPicture {
  std::vector<uint8_t> indices;
  std::vector<uint32_t> palette;
  std::vector<uint8_t> expected_rgb;
};

IndexedPicture MakeIndexed(int width, int height, int bits) {
  IndexedPicture p;
  const int colours = 1 << bits;
  for (int i = 0; i < colours; ++i) {
    p.palette.push_back(
        static_cast<uint32_t>((i * 37 % 256) << 16 | (255 - i) << 8 | i * 11 % 256));
  }
  p.indices.resize(static_cast<size_t>(width) * height);
  p.expected_rgb.resize(static_cast<size_t>(width) * height * 3);
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      const uint8_t index = static_cast<uint8_t>((x * 3 + row * 5) % colours);
      p.indices[static_cast<size_t>(row) * width + x] = index;
      uint8_t* out = &p.expected_rgb[(static_cast<size_t>(height - 1 - row) * width + x) * 3];
      out[0] = static_cast<uint8_t>(p.palette[index] >> 16);
      out[1] = static_cast<uint8_t>(p.palette[index] >> 8);
      out[2] = static_cast<uint8_t>(p.palette[index]);
    }
  }
  return p;
}

TEST(BmpWriter, EveryDepthReadsBackInPilAndOurReader) {
  TempDir dir;
  struct Written {
    std::string path;
    int width, height;
    std::vector<uint8_t> expected_rgb;
  };
  std::vector<Written> files;
  for (int width : {1, 3, 10, 13}) {
    const int height = 5;
    // 24 bits: blue, green, red, bottom row first.
    std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
    std::vector<uint8_t> expected(bgr.size());
    for (int row = 0; row < height; ++row) {
      for (int x = 0; x < width; ++x) {
        uint8_t* p = &bgr[(static_cast<size_t>(row) * width + x) * 3];
        p[0] = static_cast<uint8_t>(x * 20);
        p[1] = static_cast<uint8_t>(row * 50);
        p[2] = static_cast<uint8_t>(200 - x);
        uint8_t* e = &expected[(static_cast<size_t>(height - 1 - row) * width + x) * 3];
        e[0] = p[2];
        e[1] = p[1];
        e[2] = p[0];
      }
    }
    const std::string path24 = dir.File("w" + std::to_string(width) + "_24.bmp");
    CBMPFile bmp;
    ASSERT_TRUE(bmp.WriteBmp24(path24, bgr.data(), width, height));
    EXPECT_EQ(bmp.status(), "OK");
    files.push_back({path24, width, height, expected});
    for (int bits : {1, 4, 8}) {
      const IndexedPicture picture = MakeIndexed(width, height, bits);
      const std::string path =
          dir.File("w" + std::to_string(width) + "_" + std::to_string(bits) + ".bmp");
      ASSERT_TRUE(bmp.WriteBmpPalette(path, picture.indices.data(), width, height, bits, 1 << bits,
                                      picture.palette.data()));
      EXPECT_EQ(bmp.status(), "OK");
      files.push_back({path, width, height, picture.expected_rgb});
    }
  }
  std::vector<std::string> paths;
  for (const Written& f : files) paths.push_back(f.path);
  const std::vector<PilImage> pil = ReadWithPil(paths);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].path);
    EXPECT_EQ(pil[i].width, files[i].width);
    EXPECT_EQ(pil[i].height, files[i].height);
    EXPECT_EQ(pil[i].data, files[i].expected_rgb);
    int w = 0, h = 0;
    auto ours = CBMPFile().ReadBmp(files[i].path, w, h);
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(*ours, files[i].expected_rgb);
  }
}

TEST(BmpWriter, RowsArePackedAndPaddedAsTheFormatSays) {
  TempDir dir;
  // 1 bit, width 10: pixels 9 and 10 sit in the two highest bits of the second byte.
  std::vector<uint8_t> indices = {1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0xFF, 0xFF};
  const uint32_t palette[2] = {0x000000, 0xFFFFFF};
  CBMPFile bmp;
  ASSERT_TRUE(bmp.WriteBmpPalette(dir.File("a.bmp"), indices.data(), 10, 1, 1, 2, palette));
  std::string bytes = ReadFileBytes(dir.File("a.bmp"));
  ASSERT_EQ(bytes.size(), 54u + 8 + 4);
  EXPECT_EQ(Le32At(bytes, 2), bytes.size());  // file size
  EXPECT_EQ(Le32At(bytes, 10), 62u);          // pixel data offset
  EXPECT_EQ(Le32At(bytes, 34), 4u);           // image size
  EXPECT_EQ(Le32At(bytes, 46), 2u);           // colours used
  EXPECT_EQ(bytes.substr(54, 8), std::string("\0\0\0\0\xFF\xFF\xFF\0", 8));
  EXPECT_EQ(bytes.substr(62), std::string("\xAA\xC0\0\0", 4));

  // 24 bits, width 3: nine pixel bytes and three padding bytes per row.
  std::vector<uint8_t> bgr(3 * 3 * 2, 0x11);
  ASSERT_TRUE(bmp.WriteBmp24(dir.File("b.bmp"), bgr.data(), 3, 2));
  bytes = ReadFileBytes(dir.File("b.bmp"));
  ASSERT_EQ(bytes.size(), 54u + 12 * 2);
  EXPECT_EQ(Le32At(bytes, 2), bytes.size());
  EXPECT_EQ(Le32At(bytes, 34), 0u);
  EXPECT_EQ(Le32At(bytes, 46), 0u);
  EXPECT_EQ(bytes.substr(54 + 9, 3), std::string(3, '\0'));
  EXPECT_EQ(bytes.substr(54 + 12, 9), std::string(9, '\x11'));
}

TEST(BmpWriter, RefusalsAndWriteErrors) {
  TempDir dir;
  const uint8_t pixels[64] = {};
  const uint32_t palette[256] = {};
  CBMPFile bmp;
  EXPECT_FALSE(bmp.WriteBmpPalette(dir.File("x.bmp"), pixels, 2, 2, 24, 0, palette));
  EXPECT_EQ(bmp.status(), "We don't do 24-bit files in here, sorry");
  EXPECT_FALSE(bmp.WriteBmpPalette(dir.File("x.bmp"), pixels, 2, 2, 3, 8, palette));
  EXPECT_EQ(bmp.status(), "Error : nBits > 8????");
  EXPECT_FALSE(bmp.WriteBmpPalette(dir.File("no/such/x.bmp"), pixels, 2, 2, 8, 256, palette));
  EXPECT_EQ(bmp.status(), "Can't Open");
  EXPECT_FALSE(bmp.WriteBmp24(dir.File("no/such/x.bmp"), pixels, 2, 2));
  EXPECT_EQ(bmp.status(), "Can't open file for writing");
  EXPECT_FALSE(bmp.WriteBmp24(dir.File("x.bmp"), pixels, 0, 2));
  EXPECT_FALSE(bmp.WriteBmp24(dir.File("x.bmp"), pixels, 70000, 70000));
  EXPECT_EQ(bmp.status(), "Unsupported picture size");
  // A full disk is a failure, not a success with a broken file.
  {
    testing::FileSizeLimit full(60);
    EXPECT_FALSE(bmp.WriteBmp24(dir.File("full24.bmp"), pixels, 4, 4));
    EXPECT_EQ(bmp.status(), "fwrite error\nGiving up");
    EXPECT_FALSE(bmp.WriteBmpPalette(dir.File("full8.bmp"), pixels, 4, 4, 8, 256, palette));
    EXPECT_EQ(bmp.status(), "byteswritten != filesize");
  }
  // What was written of them goes: a cut picture nobody records would stay for good.
  EXPECT_FALSE(std::filesystem::exists(dir.File("full24.bmp")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("full8.bmp")));
  // A device in the file's place is refused, not written.
  EXPECT_FALSE(bmp.WriteBmp24("/dev/full", pixels, 4, 4));
  EXPECT_TRUE(bmp.refused());
  EXPECT_EQ(bmp.status(), "/dev/full is a device, not a regular file: not written");
}

TEST(BmpReader, ReadsWhatPilWrites) {
  TempDir dir;
  // PIL writes 1, 8 (grey and palette) and 24 bits; the 4-bit file and the 8-bit one without a
  // colour count are put together by hand with struct, and PIL reads them for the reference.
  static const char* kScript =
      "import sys, struct\n"
      "from PIL import Image\n"
      "d = sys.argv[1]\n"
      "def pattern(w, h, f):\n"
      "    return [f(x, y) for y in range(h) for x in range(w)]\n"
      "im = Image.new('1', (13, 7)); im.putdata(pattern(13, 7, lambda x, y: 255 * ((x + y) % 3 == "
      "0)))\n"
      "im.save(d + '/pil1.bmp')\n"
      "im = Image.new('L', (11, 5)); im.putdata(pattern(11, 5, lambda x, y: (x * 23 + y * 41) % "
      "256))\n"
      "im.save(d + '/pilL.bmp')\n"
      "im = Image.new('P', (9, 4)); im.putpalette([(i * 7) % 256 for i in range(768)])\n"
      "im.putdata(pattern(9, 4, lambda x, y: (x * 31 + y * 3) % 256)); im.save(d + '/pilP.bmp')\n"
      "im = Image.new('RGB', (7, 3)); im.putdata(pattern(7, 3, lambda x, y: (x * 30, y * 80, 255 - "
      "x)))\n"
      "im.save(d + '/pil24.bmp')\n"
      "w, h = 5, 3\n"
      "stride = ((w * 4 + 31) // 32) * 4\n"
      "pal = b''.join(struct.pack('<4B', i * 16, 255 - i * 16, i, 0) for i in range(16))\n"
      "rows = b''\n"
      "for y in range(h):\n"
      "    nib = [(x + 2 * y) % 16 for x in range(w)] + [0]\n"
      "    row = bytes((nib[i] << 4) | nib[i + 1] for i in range(0, w, 2))\n"
      "    rows += row + b'\\0' * (stride - len(row))\n"
      "off = 54 + len(pal)\n"
      "hdr = b'BM' + struct.pack('<IHHI', off + len(rows), 0, 0, off)\n"
      "hdr += struct.pack('<IiiHHIIiiII', 40, w, h, 1, 4, 0, len(rows), 0, 0, 0, 0)\n"
      "open(d + '/hand4.bmp', 'wb').write(hdr + pal + rows)\n"
      "off += 68\n"
      "hdr = b'BM' + struct.pack('<IHHI', off + len(rows), 0, 0, off)\n"
      "hdr += struct.pack('<IiiHHIIiiII', 108, w, h, 1, 4, 0, len(rows), 0, 0, 0, 0)\n"
      "open(d + '/hand4v4.bmp', 'wb').write(hdr + bytes(68) + pal + rows)\n"
      "raw = bytearray(open(d + '/pilP.bmp', 'rb').read())\n"
      "raw[46:50] = b'\\0\\0\\0\\0'\n"
      "open(d + '/pilP0.bmp', 'wb').write(raw)\n";
  std::string output;
  ASSERT_EQ(RunPython(kScript, ShellQuote(dir.path()), output), 0) << output;
  const struct {
    const char* name;
    int bits;
  } files[] = {{"pil1.bmp", 1},  {"pilL.bmp", 8},    {"pilP.bmp", 8}, {"pil24.bmp", 24},
               {"hand4.bmp", 4}, {"hand4v4.bmp", 4}, {"pilP0.bmp", 8}};
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(dir.File(f.name));
  const std::vector<PilImage> pil_files = ReadWithPil(paths);
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto& f = files[i];
    SCOPED_TRACE(f.name);
    const std::string& path = paths[i];
    const PilImage& pil = pil_files[i];
    CBMPFile bmp;
    int w = 0, h = 0, bits = 0;
    ASSERT_TRUE(bmp.ReadBmpInfo(path, w, h, bits)) << bmp.status();
    EXPECT_EQ(w, pil.width);
    EXPECT_EQ(h, pil.height);
    EXPECT_EQ(bits, f.bits);
    auto rgb = bmp.ReadBmp(path, w, h);
    ASSERT_TRUE(rgb.has_value()) << bmp.status();
    EXPECT_EQ(bmp.status(), "OK");
    EXPECT_EQ(*rgb, pil.data);
    // The same bytes from memory.
    const std::string bytes = ReadFileBytes(path);
    auto from_memory =
        bmp.ReadBmpMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), w, h);
    ASSERT_TRUE(from_memory.has_value()) << bmp.status();
    EXPECT_EQ(*from_memory, pil.data);
  }
}

// A 54-byte header (and what follows) to bend into bad files.
std::string Header(int32_t width, int32_t height, uint16_t bits, uint32_t compression = 0,
                   uint32_t colours = 0, uint32_t offset = 54, uint32_t info_size = 40) {
  std::string h(54, '\0');
  auto put32 = [&h](size_t at, uint32_t v) { std::memcpy(&h[at], &v, 4); };
  h[0] = 'B';
  h[1] = 'M';
  put32(10, offset);
  put32(14, info_size);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  h[26] = 1;
  std::memcpy(&h[28], &bits, 2);
  put32(30, compression);
  put32(46, colours);
  return h;
}

TEST(BmpReader, RefusesBadFilesWithTheirTexts) {
  TempDir dir;
  const std::string grey_palette(256 * 4, '\x10');
  const struct {
    const char* what;
    std::string bytes;
    const char* status;
  } cases[] = {
      {"other signature", "XM" + Header(2, 2, 24).substr(2) + std::string(16, '\0'),
       "Not a valid BMP File"},
      {"empty file", "", "Not a valid BMP File"},
      {"header cut short", Header(2, 2, 24).substr(0, 30), "Read Error!"},
      {"compressed", Header(2, 2, 8, 1) + grey_palette, "This is a compressed file."},
      {"16 bits", Header(2, 2, 16) + std::string(8, '\0'),
       "Only 1, 4, 8 and 24 bit files are supported"},
      {"32 bits", Header(2, 2, 32) + std::string(16, '\0'),
       "Only 1, 4, 8 and 24 bit files are supported"},
      {"zero width", Header(0, 2, 24), "Unsupported picture size"},
      {"negative height", Header(2, -2, 24) + std::string(16, '\0'), "Unsupported picture size"},
      {"absurd size", Header(100000, 100000, 24), "Unsupported picture size"},
      {"overflowing size", Header(0x7FFFFFFF, 0x7FFFFFFF, 1), "Unsupported picture size"},
      {"old small header", Header(2, 2, 24, 0, 0, 54, 12), "Unsupported BMP header"},
      {"too many colours", Header(2, 2, 8, 0, 100000, 54 + 400000), "Corrupt palette"},
      {"pixels inside the palette", Header(2, 2, 8, 0, 0, 54) + grey_palette + std::string(8, '\0'),
       "Corrupt palette"},
      {"palette cut short", Header(2, 2, 8, 0, 0, 54 + 1024) + grey_palette.substr(0, 100),
       "Read Error!"},
      {"pixel offset past the end", Header(2, 2, 24, 0, 0, 5000), "Read Error!"},
      {"padding missing", Header(3, 2, 24) + std::string(12 + 5, '\0'), "Read Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("bad.bmp");
    WriteFileBytes(path, c.bytes);
    CBMPFile bmp;
    int w = 7, h = 7;
    EXPECT_FALSE(bmp.ReadBmp(path, w, h).has_value());
    EXPECT_EQ(bmp.status(), c.status);
    EXPECT_FALSE(
        bmp.ReadBmpMemory(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), w, h)
            .has_value());
    EXPECT_EQ(bmp.status(), c.status);
  }
  CBMPFile bmp;
  int w = 0, h = 0, bits = 0;
  EXPECT_FALSE(bmp.ReadBmpInfo(dir.File("missing.bmp"), w, h, bits));
  EXPECT_EQ(bmp.status(), "Can't open file for reading :\n" + dir.File("missing.bmp"));
  WriteFileBytes(dir.File("c.bmp"), Header(2, 2, 8, 2) + grey_palette);
  EXPECT_FALSE(bmp.ReadBmpInfo(dir.File("c.bmp"), w, h, bits));
  EXPECT_EQ(bmp.status(), "This is a compressed file.");
  EXPECT_EQ(w + h + bits, 0);
}

TEST(BmpReader, MissingPixelsAndPaletteEntriesAreBlack) {
  TempDir dir;
  // 24 bits, width 4 (no padding), 3 rows; the file ends in the third pixel of the second row.
  std::string bytes = Header(4, 3, 24) + std::string(12, '\x50') + std::string(8, '\x60');
  WriteFileBytes(dir.File("cut.bmp"), bytes);
  CBMPFile bmp;
  int w = 0, h = 0;
  auto rgb = bmp.ReadBmp(dir.File("cut.bmp"), w, h);
  ASSERT_TRUE(rgb.has_value()) << bmp.status();
  std::vector<uint8_t> expected(4 * 3 * 3, 0);
  std::fill(expected.begin() + 24, expected.end(), 0x50);         // bottom row: complete
  std::fill(expected.begin() + 12, expected.begin() + 18, 0x60);  // middle row: two pixels
  EXPECT_EQ(*rgb, expected);

  // 8 bits with a two-entry palette and indices past it.
  bytes = Header(4, 1, 8, 0, 2, 54 + 8) + std::string("\x10\x20\x30\0\x40\x50\x60\0", 8) +
          std::string("\x01\x00\xC8\xFF", 4);
  WriteFileBytes(dir.File("pal.bmp"), bytes);
  rgb = bmp.ReadBmp(dir.File("pal.bmp"), w, h);
  ASSERT_TRUE(rgb.has_value()) << bmp.status();
  EXPECT_EQ(*rgb, (std::vector<uint8_t>{0x60, 0x50, 0x40, 0x30, 0x20, 0x10, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace korvane
