/*
 * Derives the picture name from the camera address, both for a stored settings record and for a
 * running camera given a new address.
 */
#include "core/camera_address.h"

#include "core/camera.h"

namespace korvane {

void NameAfterAddress(CameraSettings& settings) {
  settings.picture_name = PictureNameFromAddress(settings.camera_url);
}

void ChangeAddress(QZ_IPcamera& camera, const std::string& url) {
  // The camera's current window and interval settings are passed back unchanged.
  camera.SetAddress(url, PictureNameFromAddress(url), camera.settings().own_window_size,
                    camera.settings().window_width, camera.settings().window_height,
                    camera.settings().preview_interval_s, camera.settings().never_show_window);
}

}  // namespace korvane
