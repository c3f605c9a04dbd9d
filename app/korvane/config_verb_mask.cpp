// korvane config mask: a camera's mask from an image, or as one.

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/korvane/config_mask.h"
#include "app/korvane/config_verb.h"
#include "core/archive.h"
#include "core/camera.h"
#include "core/motion_detection.h"
#include "media/jpeg_decoder.h"
#include "platform/clock.h"

namespace korvane::config {

namespace {

constexpr char kHelp[] =
    "Usage: korvane config mask N IMAGE [--size WxH]\n"
    "       korvane config mask N --all [--size WxH]\n"
    "       korvane config mask N --export FILE.png\n"
    "Makes the mask of camera N from an image (PNG, PGM, BMP ...): every pixel that is not\n"
    "black (and not transparent) is tested. --all tests the whole picture. The image must have\n"
    "the size of the camera's pictures, which is taken from one fetch of the camera's picture,\n"
    "or from --size when given. The mask is written to mask_id<N>_<time>.bin in the program\n"
    "folder and named in the camera. --export writes the mask as a black and white image\n"
    "(white = tested) for editing in any image program.\n";

// Accepts WxH or WXH. Both parts must be whole numbers with nothing after them, both must be
// positive, and their product may not exceed kMaxPicturePixels. For example, "640x480" gives
// 307200 pixels and passes. In "640x480px", stoi stops after "480", so two characters stay unused
// and the text is refused. Empty, non-numeric or out-of-range parts make stoi throw, which is
// caught as false.
bool ParseSize(const std::string& text, int& width, int& height) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  try {
    size_t used_w = 0, used_h = 0;
    const std::string w = text.substr(0, x), h = text.substr(x + 1);
    width = std::stoi(w, &used_w);
    height = std::stoi(h, &used_h);
    if (used_w != w.size() || used_h != h.size()) return false;
  } catch (const std::exception&) {
    return false;
  }
  return width > 0 && height > 0 && static_cast<int64_t>(width) * height <= kMaxPicturePixels;
}

// Has three modes and takes exactly one: IMAGE builds the mask from an image, --all tests the
// whole picture, and --export writes the stored mask as an image. Export only reads; the other two
// write a new mask file and save cameras.dat naming it.
int MaskCommand(const Command& command) {
  if (command.args.size() < 2) return Usage("mask needs a camera number and an image", kHelp);
  std::string image, export_path, size_text;
  bool all = false;
  // args[0] is the camera number, so options and the image start at index 1; a lone "-" counts as
  // an image name, not an option.
  for (size_t i = 1; i < command.args.size(); ++i) {
    const std::string& arg = command.args[i];
    if (arg == "--all") {
      all = true;
    } else if (arg == "--export" || arg == "--size") {
      if (i + 1 >= command.args.size()) return Usage(arg + " needs a value", kHelp);
      (arg == "--export" ? export_path : size_text) = command.args[++i];
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return Usage("unknown option " + arg, kHelp);
    } else if (image.empty()) {
      image = arg;
    } else {
      return Usage("mask takes one image", kHelp);
    }
  }
  // Each of the three choices counts one. For example, IMAGE together with --all sums to 2 and is
  // refused; giving none sums to 0 and is refused too.
  if ((all ? 1 : 0) + (image.empty() ? 0 : 1) + (export_path.empty() ? 0 : 1) != 1) {
    return Usage("give one of IMAGE, --all or --export FILE", kHelp);
  }
  int width = 0, height = 0;
  if (!size_text.empty() && !ParseSize(size_text, width, height)) {
    return Usage("--size takes WIDTHxHEIGHT, for example 640x480", kHelp);
  }

  ConfigFolder folder(command.folder);
  if (!export_path.empty()) {
    if (const Status opened = Open(folder, Access::kRead); !opened.ok()) return Fail(opened);
    size_t index = 0;
    const Status number = CameraNumber(command.args[0], folder.cameras().size(), index);
    if (!number.ok()) return Fail(number);
    const std::string& mask_file = folder.cameras()[index].settings.mask_file;
    Mask mask;
    if (mask_file.empty()) return Fail("camera " + command.args[0] + " has no mask");
    if (!ReadMaskFile(folder.Path(mask_file), mask).ok()) {
      return Fail("cannot read the mask file " + folder.Path(mask_file));
    }
    if (const Status written = MaskToImage(mask, export_path); !written.ok()) return Fail(written);
    std::printf("wrote the %dx%d mask of camera %s to %s\n", mask.width, mask.height,
                command.args[0].c_str(), export_path.c_str());
    return kDone;
  }

  if (const Status opened = Open(folder, Access::kWrite); !opened.ok()) return Fail(opened);
  size_t index = 0;
  const Status number = CameraNumber(command.args[0], folder.cameras().size(), index);
  if (!number.ok()) return Fail(number);
  StoredCamera& record = folder.cameras()[index];
  Mask mask;
  if (!all) {
    // The image is read before any fetch from the camera, so an unreadable image fails without
    // touching the network.
    if (const Status read = MaskFromImage(image, mask); !read.ok()) return FailUnchanged(read);
  }
  // A width of 0 means --size was not given, because ParseSize succeeds only with positive values;
  // then one fetch of the camera's picture supplies the size.
  if (width == 0) {
    const Status fetched =
        FetchPictureSize(record.settings.camera_url, record.settings.picture_name, width, height);
    if (!fetched.ok()) {
      return Fail("cannot take the picture size from camera " + command.args[0] + " (" +
                  HideCredentials(record.settings.camera_url) + "): " + fetched.message() +
                  "; give it with --size WxH; nothing was changed");
    }
  }
  if (all) {
    mask.width = width;
    mask.height = height;
    // --all gives width * height cells, all 1, so every pixel is tested.
    mask.bytes.assign(static_cast<size_t>(width) * height, 1);
  } else if (mask.width != width || mask.height != height) {
    return Fail("the image " + image + " is " + std::to_string(mask.width) + "x" +
                std::to_string(mask.height) + " but the pictures of camera " + command.args[0] +
                " are " + std::to_string(width) + "x" + std::to_string(height) +
                "; nothing was changed");
  }

  // The new mask file first, then the camera that names it; a failure takes both back.
  const CalendarTime now = SystemClock().LocalNow();
  // The file name is built from the camera number (index + 1) and the local time to the second.
  // Two runs for the same camera within one second therefore get the same path, which is why any
  // old contents are read first.
  const std::string name =
      MaskFileName(static_cast<int>(index) + 1, now.hour, now.minute, now.second);
  const std::string path = folder.Path(name);
  std::string previous_bytes;
  // This is true only when a file of that name could already be read. On a failed save its old
  // bytes are written back; otherwise the new file is deleted.
  const bool replaced_existing = ReadWholeFile(path, previous_bytes).ok();
  if (!WriteMaskFile(path, mask).ok()) return Fail("cannot write the mask file " + path);
  const std::string old_mask = record.settings.mask_file;
  record.settings.mask_file = name;
  if (const Status saved = folder.Save(false, true); !saved.ok()) {
    if (replaced_existing) {
      // Best effort: the failure above is what gets reported.
      (void)ReplaceFile(path, previous_bytes);
    } else {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
    return FailUnchanged(saved);
  }
  // The old mask file goes, as when the mask is drawn anew, unless another camera uses it.
  if (!old_mask.empty() && old_mask != name) {
    bool shared = false;
    // The loop also visits this camera, but its mask_file is already the new name, so only other
    // cameras can mark the old file as shared.
    for (const StoredCamera& other : folder.cameras())
      shared |= other.settings.mask_file == old_mask;
    std::string note;
    // The note is printed only when removal fails; the new mask stays saved either way.
    if (!shared && !RemoveOldMaskFile(folder.folder(), folder.Path(old_mask), note)) {
      PrintNotes({note});
    }
  }
  size_t tested = 0;
  // Only cells equal to 1 count as tested.
  for (uint8_t cell : mask.bytes) tested += cell == 1 ? 1 : 0;
  std::printf("camera %s: %dx%d mask, %zu of %zu pixels tested, in %s\n", command.args[0].c_str(),
              mask.width, mask.height, tested, mask.bytes.size(), name.c_str());
  return kDone;
}

}  // namespace

const Verb kMaskVerb = {"mask", kHelp, &MaskCommand};

}  // namespace korvane::config
