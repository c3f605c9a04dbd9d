#pragma once
// libjpeg error handling shared by the decoder and the encoder: a fatal error jumps back to the
// caller's setjmp instead of ending the process, and warnings are quiet, except those saying
// the picture's data is cut short or corrupt: a picture that does not decode whole is damaged
// (`damaged` is set) and jumps back like a fatal error.
// Use: point cinfo.err at InstallJpegErrors(manager), then `if (setjmp(manager.jump))` handles
// the failure. Everything the jump may skip over must live outside that function.

// clang-format off
#include <csetjmp>
#include <cstdio>  // jpeglib.h uses FILE without including it
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace korvane {

struct JpegErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  bool damaged = false;
  // Set once every row was decoded: what is missing after that (the end marker) takes nothing
  // from the picture.
  bool complete = false;
};

inline jpeg_error_mgr* InstallJpegErrors(JpegErrorManager& manager) {
  jpeg_error_mgr* errors = jpeg_std_error(&manager.base);
  errors->error_exit = [](j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
  };
  errors->emit_message = [](j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    if (reinterpret_cast<JpegErrorManager*>(cinfo->err)->complete) return;
    switch (cinfo->err->msg_code) {
      case JWRN_JPEG_EOF:
      case JWRN_HIT_MARKER:
      case JWRN_HUFF_BAD_CODE:
      case JWRN_MUST_RESYNC:
      case JWRN_NOT_SEQUENTIAL:
      case JWRN_BOGUS_PROGRESSION: {
        auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
        manager->damaged = true;
        std::longjmp(manager->jump, 1);
      }
      default:  // extraneous bytes, unknown header versions: the picture is whole
        return;
    }
  };
  return errors;
}

}  // namespace korvane
