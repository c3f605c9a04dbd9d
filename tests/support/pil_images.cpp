/*
 * Reads image files with Python's PIL in a single run and parses the printed lines, one per file,
 * into PilImage values.
 */
#include "tests/support/pil_images.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/run_tool.h"

namespace korvane::testing {

std::vector<PilImage> ReadWithPil(const std::vector<std::string>& paths,
                                  const std::string& convert_to) {
  // Each file prints six space-separated fields: format, mode, width, height, the 16-bit
  // little-endian value at bytes 28–29 of a BMP file (bits per pixel), and the converted pixels in
  // hex. A file that cannot be opened prints "- - 0 0 0 -", and empty pixel data prints "-", so
  // every line keeps six fields.
  static const char* kScript =
      "import sys, struct\n"
      "from PIL import Image\n"
      "for path in sys.argv[2:]:\n"
      "    try:\n"
      "        im = Image.open(path)\n"
      "        im.load()\n"
      "    except Exception:\n"
      "        print('- - 0 0 0 -')\n"
      "        continue\n"
      "    bits = 0\n"
      "    if im.format == 'BMP':\n"
      "        with open(path, 'rb') as f:\n"
      "            bits = struct.unpack('<H', f.read(30)[28:30])[0]\n"
      "    data = im.convert(sys.argv[1]).tobytes()\n"
      "    print(im.format, im.mode, im.size[0], im.size[1], bits, data.hex() or '-')\n";
  std::string args = ShellQuote(convert_to);
  for (const std::string& path : paths) args += " " + ShellQuote(path);
  std::string output;
  EXPECT_EQ(RunPython(kScript, args, output), 0) << output;
  std::istringstream lines(output);
  std::vector<PilImage> images;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    PilImage image;
    std::string hex;
    in >> image.format >> image.mode >> image.width >> image.height >> image.bmp_bits >> hex;
    if (image.format == "-") image.format.clear();
    // Two hex digits make one byte, so "ff0080" gives {255, 0, 128}.
    for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2) {
      image.data.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    images.push_back(std::move(image));
  }
  EXPECT_EQ(images.size(), paths.size());
  // Keeps one entry per path even when Python printed too few lines (the missing entries stay
  // default) or too many.
  images.resize(paths.size());
  return images;
}

}  // namespace korvane::testing
