#include "media/jpeg_decoder.h"

#include <jerror.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "media/jpeg_error_manager.h"

namespace korvane {

namespace {

// Hands all the bytes to the library at once: its fast Huffman path only runs while a few
// kilobytes lie ahead in the buffer, so small blocks would send most of a picture down the slow
// path (same pixels, more time). Once the bytes are used up it acts like a file source: a
// picture cut short gets an end-of-image marker instead of reading past the end.
struct MemorySource {
  jpeg_source_mgr base;
  const uint8_t* data;
  size_t size;
  bool started;
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<MemorySource*>(cinfo->src);
  if (!source->started && source->size > 0) {
    source->started = true;
    source->base.next_input_byte = source->data;
    source->base.bytes_in_buffer = source->size;
    return TRUE;
  }
  if (!source->started) ERREXIT(cinfo, JERR_INPUT_EMPTY);
  WARNMS(cinfo, JWRN_JPEG_EOF);
  source->base.next_input_byte = kEndOfImage;
  source->base.bytes_in_buffer = 2;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* source = reinterpret_cast<MemorySource*>(cinfo->src);
  size_t skip = static_cast<size_t>(count);
  while (skip > source->base.bytes_in_buffer) {
    skip -= source->base.bytes_in_buffer;
    FillInputBuffer(cinfo);
  }
  source->base.next_input_byte += skip;
  source->base.bytes_in_buffer -= skip;
}

void TermSource(j_decompress_ptr) {}

// Everything the longjmp may skip over lives outside the function that calls setjmp.
struct DecodeJob {
  jpeg_decompress_struct cinfo{};
  JpegErrorManager errors{};
  MemorySource source{};
  std::vector<JSAMPROW> rows;
};

bool Decode(DecodeJob& job, const uint8_t* data, size_t size, Picture& picture) {
  jpeg_decompress_struct& cinfo = job.cinfo;
  cinfo.err = InstallJpegErrors(job.errors);
  if (setjmp(job.errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  job.source.base.init_source = InitSource;
  job.source.base.fill_input_buffer = FillInputBuffer;
  job.source.base.skip_input_data = SkipInputData;
  job.source.base.resync_to_restart = jpeg_resync_to_restart;
  job.source.base.term_source = TermSource;
  job.source.data = data;
  job.source.size = size;
  cinfo.src = &job.source.base;

  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK ||
      static_cast<int64_t>(cinfo.image_width) * cinfo.image_height > kMaxPicturePixels) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Straight into blue-green-red; grey pictures are expanded to equal channels.
  cinfo.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  const int width = static_cast<int>(cinfo.output_width);
  const int height = static_cast<int>(cinfo.output_height);
  const size_t row_bytes = static_cast<size_t>(width) * 3;
  try {
    picture.ResizePixels(row_bytes * height);
  } catch (const std::bad_alloc&) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  picture.width = width;
  picture.height = height;
  picture.bits = 24;
  // Bottom row first: scan line y lands in row height-1-y.
  job.rows.resize(height);
  for (int y = 0; y < height; ++y) {
    job.rows[y] = picture.pixels.data() + row_bytes * (height - 1 - y);
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    jpeg_read_scanlines(&cinfo, job.rows.data() + cinfo.output_scanline,
                        cinfo.output_height - cinfo.output_scanline);
  }
  job.errors.complete = true;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, Picture& picture, bool* damaged) {
  const int32_t old_width = picture.width;
  const int32_t old_height = picture.height;
  auto job = std::make_unique<DecodeJob>();
  const bool decoded = Decode(*job, data, size, picture);
  if (damaged) *damaged = job->errors.damaged;
  if (decoded) return true;
  std::vector<uint8_t>().swap(picture.pixels);
  picture.width = old_width;
  picture.height = old_height;
  return false;
}

}  // namespace korvane
