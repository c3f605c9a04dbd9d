#pragma once
// The picture name follows the address. Every path that takes a typed address (the General
// page, `korvane config set` and `add`, an import without a picture name) goes through here, so
// no camera keeps the picture name of an address it no longer has. Loading cameras.dat keeps
// the stored name as it is.
// Thread-safety: as the record or camera changed; a running camera on the main thread.

#include <string>

#include "core/camera_settings.h"

namespace korvane {

class QZ_IPcamera;

// A record's picture name taken from its address.
void NameAfterAddress(CameraSettings& settings);
// A running camera's new address, its picture name following; window and interval stay.
void ChangeAddress(QZ_IPcamera& camera, const std::string& url);

}  // namespace korvane
