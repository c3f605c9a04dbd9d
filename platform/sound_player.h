#pragma once
// WAV playback for the sound action.
// Thread-safety: called from the main thread only; the loop plays on a thread of its own.

#include <string>

namespace korvane {

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Plays the file to its end and returns; a missing or unreadable file plays a short tone.
  // A busy or missing device gives up at once (false).
  virtual bool PlayOnce(const std::string& path) = 0;
  // Starts the file in a loop and returns at once; it plays until StopAll.
  virtual bool PlayLoop(const std::string& path) = 0;
  // Stops every sound this player started.
  virtual void StopAll() = 0;
};

}  // namespace korvane
