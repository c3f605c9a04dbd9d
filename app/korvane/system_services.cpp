/*
 * Points each seam in `services` at the member of the same object that fills it.
 */
#include "app/korvane/system_services.h"

namespace korvane {

SystemServices::SystemServices() {
  services.clock = &clock;
  services.http = &http;
  services.tcp = &tcp;
  services.sound = &sound;
  services.commands = &commands;
  services.disk = &disk;
  services.actions = &actions;
}

}  // namespace korvane
