#include "media/jpeg_writer.h"

#include <jerror.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>

#include "media/jpeg_error_manager.h"
#include "platform/own_file.h"

namespace korvane {

namespace {

// Grows a vector as the library fills it; `used` counts the bytes handed back so far.
struct VectorDestination {
  jpeg_destination_mgr base;
  std::vector<uint8_t>* out;
  size_t used;
  size_t finished_size;
};

bool GrowDestination(VectorDestination& dest, size_t size) {
  try {
    dest.out->resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  dest.base.next_output_byte = dest.out->data() + dest.used;
  dest.base.free_in_buffer = dest.out->size() - dest.used;
  return true;
}

void InitVectorDestination(j_compress_ptr) {}

boolean EmptyVectorBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  // Called only when the whole buffer is full.
  dest->used = dest->out->size();
  if (!GrowDestination(*dest, dest->out->size() * 2)) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  return TRUE;
}

void TermVectorDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  dest->finished_size = dest->out->size() - dest->base.free_in_buffer;
}

// Everything the longjmp may skip over lives outside the function that calls setjmp.
struct EncodeJob {
  jpeg_compress_struct cinfo{};
  JpegErrorManager errors{};
  VectorDestination vector_dest{};
  std::vector<uint8_t> grey_row;
};

// Runs the encoder with cinfo.dest already chosen by `attach`. False on a fatal library error.
template <typename Attach>
bool Encode(EncodeJob& job, const Picture& picture, int quality, bool grey, Attach attach) {
  jpeg_compress_struct& cinfo = job.cinfo;
  cinfo.err = InstallJpegErrors(job.errors);
  if (setjmp(job.errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  if (!attach(cinfo)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  cinfo.image_width = static_cast<JDIMENSION>(picture.width);
  cinfo.image_height = static_cast<JDIMENSION>(picture.height);
  // The picture's blue-green-red rows go in as they are; the library reorders the bytes,
  // which gives the same file as handing it red-green-blue rows.
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t row_bytes = picture.RowBytes();
  if (grey) job.grey_row.resize(static_cast<size_t>(picture.width));
  // Top row first: scan line y is picture row height-1-y.
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint8_t* row =
        picture.pixels.data() + row_bytes * (picture.height - 1 - cinfo.next_scanline);
    JSAMPROW line = const_cast<JSAMPROW>(row);
    if (grey) {
      for (int x = 0; x < picture.width; ++x) {
        const uint8_t* p = row + 3 * x;
        job.grey_row[x] = static_cast<uint8_t>(0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0]);
      }
      line = job.grey_row.data();
    }
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

bool CanEncode(const Picture& picture) {
  return picture.bits == 24 && picture.width > 0 && picture.height > 0 &&
         picture.pixels.size() >= picture.RowBytes() * static_cast<size_t>(picture.height);
}

}  // namespace

bool EncodeJpegReusing(const Picture& picture, int quality, bool grey, std::vector<uint8_t>& buffer,
                       size_t& size) {
  size = 0;
  if (!CanEncode(picture)) return false;
  auto job = std::make_unique<EncodeJob>();
  job->vector_dest.out = &buffer;
  auto attach = [&job, &picture, &buffer](jpeg_compress_struct& cinfo) {
    VectorDestination& dest = job->vector_dest;
    dest.base.init_destination = InitVectorDestination;
    dest.base.empty_output_buffer = EmptyVectorBuffer;
    dest.base.term_destination = TermVectorDestination;
    dest.used = 0;
    dest.finished_size = 0;
    // A first guess that holds most camera pictures at usual qualities without growing; a
    // buffer kept from the last frame is used as it is (growing it would clear it first).
    const size_t first = picture.RowBytes() * static_cast<size_t>(picture.height) / 4 + 4096;
    cinfo.dest = &dest.base;
    return GrowDestination(dest, std::max(first, buffer.size()));
  };
  if (!Encode(*job, picture, quality, grey, attach)) return false;
  size = job->vector_dest.finished_size;
  return true;
}

bool EncodeJpeg(const Picture& picture, int quality, bool grey, std::vector<uint8_t>& out) {
  size_t size = 0;
  if (EncodeJpegReusing(picture, quality, grey, out, size)) {
    out.resize(size);
    return true;
  }
  std::vector<uint8_t>().swap(out);
  return false;
}

bool WriteJpegFile(const std::string& path, const Picture& picture, int quality, bool grey,
                   std::string* why) {
  if (!CanEncode(picture)) return false;
  std::FILE* file = nullptr;
  const Status opened = OpenOwnStream(path, OwnFileMode::kReplace, file);
  if (!opened.ok()) {
    if (why) *why = opened.message();
    return false;
  }
  auto job = std::make_unique<EncodeJob>();
  auto attach = [file](jpeg_compress_struct& cinfo) {
    jpeg_stdio_dest(&cinfo, file);
    return true;
  };
  const bool encoded = Encode(*job, picture, quality, grey, attach);
  const bool closed = std::fclose(file) == 0;
  // A cut picture (a full disk) is never recorded as written, so nothing would ever delete it.
  if (!encoded || !closed) ::unlink(path.c_str());
  return encoded && closed;
}

}  // namespace korvane
