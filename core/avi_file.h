#pragma once
// CAVIFile: the AVI recorder of one camera. Each picture handed to WriteFrame goes to frame
// position (pictures written before) x repeat and is held by empty frames for `repeat` frame
// periods. The first picture creates the file, or continues an existing one: an uncompressed
// video of the same frame size is extended in place, any other video is re-encoded into a new
// file (through "__temp.dat" beside it) before the new pictures follow. When re-encoding fails,
// the old video is put back under its own name. A video that cannot take the new pictures
// (another frame size, a codec Korvane cannot decode, not a video Korvane can read) is left
// untouched and the recording goes to the first free numbered name beside it ("video1.avi"),
// with one line on standard error; file_name() then tells the name used.
//
// The codec is the program-wide choice (ProgramState::codec_choice, marked by
// settings.codec_chosen and kept in settings.codec_options); when none was made the
// CodecChooser asks, except for recordings that must not block on a dialog, which use Motion
// JPEG.
// Thread-safety: main thread; frame writes hold the program's AVI lock.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/avi_format.h"
#include "media/avi_writer.h"
#include "media/codec_chooser.h"
#include "media/picture.h"

namespace korvane {

class AviCodec;
class ProgramState;

// After korvan.cfg was loaded: program.codec_choice from settings.codec_options. A record that
// holds no choice of ours clears settings.codec_chosen, so the user is asked again instead of
// getting a codec nobody chose.
void ApplyLoadedCodecOptions(ProgramState& program);

// Whether the first frame may ask the user for a codec when none was chosen yet.
enum class CodecPrompt { kAsk, kNever };

class CAVIFile {
 public:
  explicit CAVIFile(ProgramState& program);
  CAVIFile(ProgramState& program, const std::string& file_name);
  virtual ~CAVIFile();
  CAVIFile(const CAVIFile&) = delete;
  CAVIFile& operator=(const CAVIFile&) = delete;

  // Prepares a new recording; an open file is finished first. Append is dropped when no file of
  // that name exists. Rate and repeat below 1 count as 1.
  void Setup(const std::string& file_name, int32_t rate, int32_t repeat, bool append,
             CodecPrompt prompt = CodecPrompt::kAsk);
  // Writes one 24-bit picture. Any failure (including a cancelled codec choice, a picture of
  // another size than the video's, or a file that would pass the size limit) makes the writer
  // unusable until the next Setup.
  virtual bool WriteFrame(const Picture& picture);
  // Finishes the file (index and headers) and forgets it.
  void Release();
  // Lets the user choose the codec now and checks it on a small "__test.avi" in the program
  // folder, which is removed afterwards.
  bool ChooseCodec();
  virtual bool IsUsable() const { return usable_; }

  // True when the open or last file was created anew by this recording, so a failed start may
  // delete it; false for continued and re-encoded videos, which hold older pictures.
  bool CreatedFile() const { return created_file_; }
  const std::string& file_name() const { return file_name_; }
  // Why the file could not be opened (a link or FIFO in its place); empty otherwise.
  const std::string& open_error() const { return writer_.error(); }
  int32_t rate() const { return rate_; }
  int32_t repeat() const { return repeat_; }
  bool append() const { return append_; }
  int32_t frame_index() const { return frame_index_; }
  // The finished file stays within this many bytes (1 GiB unless changed).
  void SetMaxFileBytes(int64_t bytes) { max_file_bytes_ = bytes; }

 private:
  bool WriteFrameInner(const Picture& picture);
  bool OpenNew(int32_t width, int32_t height);
  bool OpenAppend(int32_t width, int32_t height);
  bool ReEncode(const std::string& old_path, int32_t width, int32_t height);
  bool OpenBeside(int32_t width, int32_t height);
  bool WritePicture(const Picture& picture, int64_t position);
  // The codec for a new file: the program-wide choice, or asked for, or Motion JPEG.
  bool ResolveChoice(CodecChoice& choice);
  void RememberChoice(const CodecChoice& choice);

  ProgramState& program_;
  std::string file_name_;
  int32_t rate_ = 15;
  int32_t repeat_ = 10;
  bool append_ = false;
  bool usable_ = true;
  bool created_file_ = false;
  bool choice_refused_ = false;  // the codec dialog was cancelled in this recording
  CodecPrompt prompt_ = CodecPrompt::kAsk;
  int32_t frame_index_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int64_t max_file_bytes_ = kMaxAviFileBytes;
  std::unique_ptr<AviCodec> codec_;
  AviWriter writer_;
  std::vector<uint8_t> scratch_;
};

}  // namespace korvane
