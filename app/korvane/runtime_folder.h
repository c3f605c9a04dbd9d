#pragma once
// Qt wants XDG_RUNTIME_DIR and warns on every start without it (su, ssh without a login
// session, containers, xvfb-run). Called on the main thread before any Qt application object.

namespace korvane {

// When XDG_RUNTIME_DIR is unset, sets it to the folder Qt would fall back to,
// /tmp/runtime-USER, made private (0700) if missing. A folder there that is not ours or not
// private is left alone, and Qt's own warning then says what is wrong with it.
void ProvideRuntimeFolder();

}  // namespace korvane
