#include "core/camera_address.h"

#include "core/camera.h"

namespace korvane {

void NameAfterAddress(CameraSettings& settings) {
  settings.picture_name = PictureNameFromAddress(settings.camera_url);
}

void ChangeAddress(QZ_IPcamera& camera, const std::string& url) {
  camera.SetAddress(url, PictureNameFromAddress(url), camera.own_window_size, camera.window_width,
                    camera.window_height, camera.preview_interval_s, camera.never_show_window);
}

}  // namespace korvane
