#pragma once
// Plays sound files (anything libsndfile reads: WAV in 8/16/24/32-bit PCM or float, mono or
// stereo, any rate) on an ALSA device.
//
// PlayOnce plays on the caller's thread and returns when the device has played the last
// sample. PlayLoop opens the device on the caller's thread, then repeats the sound on a thread
// of its own until StopAll. Each sound opens the device on its own, so sounds mix where the
// device mixes (PipeWire, PulseAudio, dmix); a device that is busy or missing makes the call
// give up at once. A file that is missing or cannot be read plays a short built-in tone.
// Samples go out at the file's rate when the device takes it, else resampled to the nearest
// rate it takes.
//
// Thread-safety: every method may be called from any thread; StopAll also ends a PlayOnce
// running on another thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sound_player.h"

namespace korvane {

class AlsaSoundPlayer : public SoundPlayer {
 public:
  // device_name is an ALSA PCM name ("default", "hw:0", or one defined in asound.conf).
  explicit AlsaSoundPlayer(std::string device_name = "default");
  // Stops and joins every loop.
  ~AlsaSoundPlayer() override;
  AlsaSoundPlayer(const AlsaSoundPlayer&) = delete;
  AlsaSoundPlayer& operator=(const AlsaSoundPlayer&) = delete;

  // False when the device could not be opened or set up, or stopped taking samples.
  bool PlayOnce(const std::string& path) override;
  // A loop of the same file that is still playing goes on undisturbed (true) rather than a
  // second copy starting. False when the device could not be opened or set up.
  bool PlayLoop(const std::string& path) override;
  void StopAll() override;

  // True while a loop started by PlayLoop is still playing.
  bool IsLooping() const;

 private:
  struct Loop;

  std::string device_name_;
  // Bumped by StopAll; a sound stops when the value it started under has changed.
  std::atomic<uint64_t> stop_generation_{0};
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Loop>> loops_;  // GUARDED_BY(mutex_)
};

}  // namespace korvane
