#include "core/avi_file.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/program_state.h"
#include "media/avi_codec.h"
#include "media/avi_options.h"
#include "media/avi_reader.h"

namespace korvane {

namespace {

constexpr char kTempName[] = "__temp.dat";
constexpr char kTestName[] = "__test.avi";
constexpr int kTestSide = 100;

// The folder part of a path, ending in "/", or empty for a bare name.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A regular file itself, not a link to one: only such a video is continued.
bool RegularFileAt(const std::string& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular;
}

void RemoveFile(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

bool RenameFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

// "video.avi" -> "video1.avi", "video2.avi" ...: the first name no file has; empty when none.
std::string FreeNumberedName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = has_extension ? path.substr(0, dot) : path;
  const std::string extension = has_extension ? path.substr(dot) : std::string();
  for (int number = 1; number < 100000; ++number) {
    const std::string name = stem + std::to_string(number) + extension;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(name, error);
    if (status.type() == std::filesystem::file_type::not_found) return name;
  }
  return "";
}

// Pictures written at positions 0, repeat, 2 x repeat ... fill ceil(length / repeat) slots;
// the next picture takes the slot after them.
int64_t NextSlot(int64_t length, int32_t repeat) { return (length + repeat - 1) / repeat; }

}  // namespace

CAVIFile::CAVIFile(ProgramState& program) : program_(program) {}

CAVIFile::CAVIFile(ProgramState& program, const std::string& file_name)
    : program_(program), file_name_(file_name) {}

CAVIFile::~CAVIFile() { Release(); }

void CAVIFile::Setup(const std::string& file_name, int32_t rate, int32_t repeat, bool append,
                     CodecPrompt prompt) {
  Release();
  file_name_ = file_name;
  // A rate of 0 makes a file no player accepts; repeat 0 would stack every picture on one frame.
  rate_ = rate < 1 ? 1 : rate;
  repeat_ = repeat < 1 ? 1 : repeat;
  append_ = append && RegularFileAt(file_name);
  prompt_ = prompt;
  usable_ = true;
  created_file_ = false;
  choice_refused_ = false;
  frame_index_ = 0;
  width_ = height_ = 0;
}

void CAVIFile::Release() {
  if (writer_.is_open()) writer_.Finish();
  codec_.reset();
}

bool CAVIFile::WriteFrame(const Picture& picture) {
  if (!usable_) return false;
  if (!WriteFrameInner(picture)) {
    usable_ = false;
    return false;
  }
  ++frame_index_;
  return true;
}

bool CAVIFile::WriteFrameInner(const Picture& picture) {
  if (picture.bits != 24 || !picture.HasData() || picture.width <= 0 || picture.height <= 0) {
    return false;
  }
  if (!writer_.is_open()) {
    // Only the first frame opens a file; a writer closed by Release stays closed.
    if (frame_index_ > 0) return false;
    if (append_) {
      if (!OpenAppend(picture.width, picture.height)) return false;
    } else {
      if (!OpenNew(picture.width, picture.height)) return false;
      created_file_ = true;
    }
  }
  // One frame size per stream: a camera that changes its resolution ends the video.
  if (picture.width != width_ || picture.height != height_) return false;
  return WritePicture(picture, static_cast<int64_t>(frame_index_) * repeat_);
}

bool CAVIFile::WritePicture(const Picture& picture, int64_t position) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!codec_->Encode(picture, scratch_, data, size)) return false;
  return writer_.WriteFrame(position, data, size, position + repeat_);
}

bool CAVIFile::ResolveChoice(CodecChoice& choice) {
  if (program_.settings.codec_chosen) {
    choice = program_.codec_choice;
    return true;
  }
  CodecChooser* chooser = program_.services.codec_chooser;
  if (prompt_ == CodecPrompt::kNever || chooser == nullptr) {
    // Not remembered: the user is still asked at the next recording that may ask.
    choice = CodecChoice{};
    choice.codec = VideoCodec::kMotionJpeg;
    return true;
  }
  CodecChoice asked = program_.codec_choice;
  if (!chooser->Choose(asked)) return false;
  RememberChoice(asked);
  choice = asked;
  return true;
}

void CAVIFile::RememberChoice(const CodecChoice& choice) {
  program_.codec_choice = choice;
  program_.settings.codec_chosen = true;
  program_.settings.codec_options = EncodeCodecOptions(choice);
}

bool CAVIFile::OpenNew(int32_t width, int32_t height) {
  CodecChoice choice;
  if (!ResolveChoice(choice)) {
    choice_refused_ = true;
    return false;
  }
  codec_ = MakeAviCodec(choice);
  const AviStreamFormat format = codec_->StreamFormat(width, height, static_cast<uint32_t>(rate_));
  if (!writer_.Create(file_name_, format, codec_->ChunkId(), max_file_bytes_)) {
    if (!writer_.error().empty()) ReportRefusedFile(program_, writer_.error());
    return false;
  }
  width_ = width;
  height_ = height;
  return true;
}

bool CAVIFile::OpenAppend(int32_t width, int32_t height) {
  bool re_encodable = false;
  {
    AviReader old;
    if (old.Open(file_name_)) {
      const AviStreamFormat& format = old.format();
      if (IsUncompressedFormat(format) && format.width == width && format.height == height &&
          old.layout().simple) {
        if (!writer_.Continue(file_name_, old, max_file_bytes_)) {
          if (!writer_.error().empty()) ReportRefusedFile(program_, writer_.error());
          return false;
        }
        codec_ = MakeAviCodec(CodecChoice{VideoCodec::kUncompressed, 100});
        width_ = width;
        height_ = height;
        frame_index_ = static_cast<int32_t>(NextSlot(old.length(), repeat_));
        return true;
      }
      // Re-encoding needs every old picture decoded, at the new pictures' size.
      re_encodable = CanDecodeAviFormat(format) && format.width == width && format.height == height;
    }
  }
  // A video that cannot take these pictures stays as it is; they go to a new file beside it.
  if (!re_encodable) return OpenBeside(width, height);
  // Re-encode: the old video moves aside, a new one is written from its pictures.
  const std::string temp = FolderOf(file_name_) + kTempName;
  RemoveFile(temp);
  if (!RenameFile(file_name_, temp)) return false;
  if (ReEncode(temp, width, height)) {
    RemoveFile(temp);
    return true;
  }
  if (writer_.is_open()) writer_.Finish();
  codec_.reset();
  RemoveFile(file_name_);
  if (!RenameFile(temp, file_name_)) return false;
  // A codec dialog the user cancelled fails the recording; anything else was the old video's.
  if (choice_refused_) return false;
  return OpenBeside(width, height);
}

bool CAVIFile::OpenBeside(int32_t width, int32_t height) {
  const std::string old_name = file_name_;
  const std::string name = FreeNumberedName(old_name);
  if (name.empty()) return false;
  file_name_ = name;
  append_ = false;
  // The name was free: whatever stands there after a failed start is ours to remove.
  created_file_ = true;
  if (!OpenNew(width, height)) return false;
  std::fprintf(stderr, "korvane: %s can't take %dx%d pictures; recording into %s\n",
               old_name.c_str(), width, height, name.c_str());
  return true;
}

bool CAVIFile::ReEncode(const std::string& old_path, int32_t width, int32_t height) {
  AviReader old;
  if (!old.Open(old_path) || !CanDecodeAviFormat(old.format())) return false;
  if (!OpenNew(width, height)) return false;
  Picture frame;
  for (int64_t t = 0; t < old.length(); t += repeat_) {
    // Positions before the old video's first picture have nothing to show.
    if (!old.HasPictureAt(t)) continue;
    if (!old.DecodeFrame(t, frame)) return false;
    if (frame.width != width || frame.height != height) return false;
    if (!WritePicture(frame, t)) return false;
  }
  frame_index_ = static_cast<int32_t>(NextSlot(old.length(), repeat_));
  return true;
}

bool CAVIFile::ChooseCodec() {
  CodecChooser* chooser = program_.services.codec_chooser;
  CodecChoice choice = program_.codec_choice;
  if (chooser == nullptr || !chooser->Choose(choice)) {
    usable_ = false;
    return false;
  }
  RememberChoice(choice);
  // The chosen codec must be able to write a small video here.
  const std::string test_path = ResolveInProgramFolder(program_, kTestName);
  std::unique_ptr<AviCodec> codec = MakeAviCodec(choice);
  Picture grey;
  grey.width = grey.height = kTestSide;
  grey.bits = 24;
  grey.pixels.assign(static_cast<size_t>(kTestSide) * kTestSide * 3, 128);
  std::vector<uint8_t> scratch;
  const uint8_t* data = nullptr;
  size_t size = 0;
  AviWriter test;
  const bool written =
      test.Create(test_path,
                  codec->StreamFormat(kTestSide, kTestSide, static_cast<uint32_t>(rate_)),
                  codec->ChunkId()) &&
      codec->Encode(grey, scratch, data, size) && test.WriteFrame(0, data, size, 1);
  const bool finished = test.is_open() && test.Finish();
  if (!written || !finished) {
    usable_ = false;
    return false;
  }
  RemoveFile(test_path);
  return true;
}

void ApplyLoadedCodecOptions(ProgramState& program) {
  if (!program.settings.codec_chosen) return;
  if (!DecodeCodecOptions(program.settings.codec_options, program.codec_choice)) {
    program.settings.codec_chosen = false;
  }
}

}  // namespace korvane
