#pragma once
// Masks for korvane config: a mask from an image (any non-black pixel is tested), a mask image
// for editing elsewhere, and the size of a camera's pictures from one fetch.
// Thread-safety: pure functions; the image functions need no Qt application object.

#include <string>

#include "core/mask.h"
#include "platform/status.h"

namespace korvane {

// True when this build can read and write images (it was built with Qt).
bool MaskImagesAvailable();

// The mask of an image file (PNG, PGM, BMP, whatever Qt reads): a pixel is tested when it is not
// black and not fully transparent. Rows top row first, as in the mask file.
Status MaskFromImage(const std::string& path, Mask& mask);

// The mask (top row first) as a black and white PNG: white = tested.
Status MaskToImage(const Mask& mask, const std::string& path);

// Fetches one picture from url and gives its size; picture_name decides JPEG or BMP as the
// camera does.
Status FetchPictureSize(const std::string& url, const std::string& picture_name, int& width,
                        int& height);

}  // namespace korvane
