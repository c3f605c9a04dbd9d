#pragma once
// libjpeg error handling shared by the decoder and the encoder: a fatal error jumps back to the
// caller's setjmp instead of ending the process, and warnings are quiet.
// Use: point cinfo.err at InstallJpegErrors(manager), then `if (setjmp(manager.jump))` handles
// the failure. Everything the jump may skip over must live outside that function.

// clang-format off
#include <csetjmp>
#include <cstdio>  // jpeglib.h uses FILE without including it
#include <jpeglib.h>
// clang-format on

namespace korvane {

struct JpegErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

inline jpeg_error_mgr* InstallJpegErrors(JpegErrorManager& manager) {
  jpeg_error_mgr* errors = jpeg_std_error(&manager.base);
  errors->error_exit = [](j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
  };
  errors->emit_message = [](j_common_ptr, int) {};
  return errors;
}

}  // namespace korvane
