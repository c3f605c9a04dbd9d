#include "platform/alsa_sound_player.h"

#include <alsa/asoundlib.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

namespace korvane {

namespace {

constexpr int kMaxChannels = 8;
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 768000;
constexpr size_t kChunkFrames = 1024;
constexpr int kWaitSliceMs = 100;
// A device that takes no sample for this long is given up, so a wedged device cannot hold the
// caller (the user-interface thread for a single sound) forever.
constexpr auto kStallLimit = std::chrono::seconds(2);

using StopCheck = std::function<bool()>;

// ALSA prints its errors to stderr by default; a missing device is no news worth printing.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// Interleaved float frames in [-1, 1], from a file or the built-in tone.
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  virtual int channels() const = 0;
  virtual int rate() const = 0;
  // True when 16 bits carry every sample exactly (the device then gets 16-bit samples).
  virtual bool fits_16_bits() const = 0;
  // Up to count frames into frames; 0 at the end.
  virtual size_t Read(float* frames, size_t count) = 0;
  virtual bool Rewind() = 0;
};

class FileSource : public SampleSource {
 public:
  // Null when the file is missing, unreadable, empty or of a shape we do not play.
  static std::unique_ptr<FileSource> Open(const std::string& path) {
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return nullptr;
    std::unique_ptr<FileSource> source(new FileSource(file, info));
    if (info.frames <= 0 || info.channels < 1 || info.channels > kMaxChannels ||
        info.samplerate < kMinRate || info.samplerate > kMaxRate) {
      return nullptr;
    }
    return source;
  }
  ~FileSource() override { sf_close(file_); }

  int channels() const override { return info_.channels; }
  int rate() const override { return info_.samplerate; }
  bool fits_16_bits() const override {
    const int subtype = info_.format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8 ||
           subtype == SF_FORMAT_PCM_16;
  }
  size_t Read(float* frames, size_t count) override {
    const sf_count_t got = sf_readf_float(file_, frames, static_cast<sf_count_t>(count));
    return got > 0 ? static_cast<size_t>(got) : 0;
  }
  bool Rewind() override { return sf_seek(file_, 0, SEEK_SET) == 0; }

 private:
  FileSource(SNDFILE* file, const SF_INFO& info) : file_(file), info_(info) {}
  SNDFILE* file_;
  SF_INFO info_;
};

// The sound for a file that cannot be played: a short 880 Hz beep with soft edges.
class ToneSource : public SampleSource {
 public:
  ToneSource() {
    constexpr int kFrames = kRate * 3 / 10;
    constexpr int kEdge = kRate / 100;
    constexpr double kPi = 3.14159265358979323846;
    samples_.resize(kFrames);
    for (int i = 0; i < kFrames; ++i) {
      const double edge = std::min({1.0, double(i) / kEdge, double(kFrames - 1 - i) / kEdge});
      samples_[i] = static_cast<float>(0.5 * edge * std::sin(2.0 * kPi * 880.0 * i / kRate));
    }
  }
  int channels() const override { return 1; }
  int rate() const override { return kRate; }
  bool fits_16_bits() const override { return true; }
  size_t Read(float* frames, size_t count) override {
    const size_t n = std::min(count, samples_.size() - position_);
    std::copy_n(samples_.begin() + position_, n, frames);
    position_ += n;
    return n;
  }
  bool Rewind() override {
    position_ = 0;
    return true;
  }

 private:
  static constexpr int kRate = 22050;
  std::vector<float> samples_;
  size_t position_ = 0;
};

std::unique_ptr<SampleSource> OpenSource(const std::string& path) {
  std::unique_ptr<SampleSource> source = FileSource::Open(path);
  if (!source) source = std::make_unique<ToneSource>();
  return source;
}

// Streaming linear interpolation from in_rate to out_rate; a loop runs through it without a
// seam because the last frame of one pass is interpolated into the first of the next.
// Positions count in steps of 1/out_rate of an input frame, so no rounding error builds up.
class LinearResampler {
 public:
  LinearResampler(int channels, int in_rate, int out_rate)
      : channels_(channels), in_rate_(in_rate), out_rate_(out_rate), previous_(channels) {}

  void Process(const float* in, size_t frames, std::vector<float>& out) {
    out.clear();
    for (size_t i = 0; i < frames; ++i) {
      const float* current = in + i * channels_;
      if (!have_previous_) {
        std::copy_n(current, channels_, previous_.begin());
        have_previous_ = true;
        continue;
      }
      for (; position_ < out_rate_; position_ += in_rate_) {
        const float t = static_cast<float>(double(position_) / out_rate_);
        for (int c = 0; c < channels_; ++c) {
          out.push_back(previous_[c] + (current[c] - previous_[c]) * t);
        }
      }
      position_ -= out_rate_;
      std::copy_n(current, channels_, previous_.begin());
    }
  }

  // The frames due between the last input frame and the end of the sound.
  void Flush(std::vector<float>& out) {
    out.clear();
    if (!have_previous_) return;
    for (; position_ < out_rate_; position_ += in_rate_) {
      out.insert(out.end(), previous_.begin(), previous_.end());
    }
    position_ -= out_rate_;
    have_previous_ = false;
  }

 private:
  int channels_;
  int64_t in_rate_;
  int64_t out_rate_;
  int64_t position_ = 0;
  std::vector<float> previous_;
  bool have_previous_ = false;
};

// One opened and configured ALSA playback stream.
class PcmOutput {
 public:
  // Null when the device is missing, busy or takes none of our formats; never waits.
  static std::unique_ptr<PcmOutput> Open(const std::string& device, const SampleSource& source) {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
      return nullptr;
    }
    std::unique_ptr<PcmOutput> output(new PcmOutput(pcm));
    if (!output->Configure(source)) return nullptr;
    return output;
  }
  ~PcmOutput() { snd_pcm_close(pcm_); }

  int channels() const { return channels_; }
  int rate() const { return rate_; }

  // Converts float frames of source_channels to the device's format and channels and writes
  // them; false when stopped or when the device stopped taking samples.
  bool Write(const float* frames, size_t count, int source_channels, const StopCheck& stopped) {
    Convert(frames, count, source_channels);
    const uint8_t* data = bytes_.data();
    const size_t frame_bytes = sample_bytes_ * channels_;
    auto last_progress = std::chrono::steady_clock::now();
    while (count > 0) {
      if (stopped()) return false;
      const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, data, count);
      if (written > 0) {
        data += written * frame_bytes;
        count -= static_cast<size_t>(written);
        last_progress = std::chrono::steady_clock::now();
        continue;
      }
      if (written < 0 && written != -EAGAIN) {
        if (snd_pcm_recover(pcm_, static_cast<int>(written), 1) < 0) return false;
        continue;
      }
      if (std::chrono::steady_clock::now() - last_progress > kStallLimit) return false;
      const int ready = snd_pcm_wait(pcm_, kWaitSliceMs);
      if (ready < 0 && snd_pcm_recover(pcm_, ready, 1) < 0) return false;
      // Ready but still full: do not spin.
      if (ready > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Waits until the device has played everything written.
  void Drain() {
    snd_pcm_nonblock(pcm_, 0);
    snd_pcm_drain(pcm_);
  }
  void Drop() { snd_pcm_drop(pcm_); }

 private:
  explicit PcmOutput(snd_pcm_t* pcm) : pcm_(pcm) {}

  bool Configure(const SampleSource& source) {
    // 32-bit integers hold 24-bit and float samples exactly enough and are what most devices
    // and the file plugin's WAV output take; float comes after them.
    std::vector<snd_pcm_format_t> formats = {SND_PCM_FORMAT_S32, SND_PCM_FORMAT_S16,
                                             SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_FLOAT,
                                             SND_PCM_FORMAT_U8};
    if (source.fits_16_bits()) std::swap(formats[0], formats[1]);

    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    for (snd_pcm_format_t format : formats) {
      if (snd_pcm_hw_params_any(pcm_, hw) < 0) return false;
      if (snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
      // Rate conversion is ours, so a sound sounds the same on every device.
      snd_pcm_hw_params_set_rate_resample(pcm_, hw, 0);
      if (snd_pcm_hw_params_set_format(pcm_, hw, format) < 0) continue;
      unsigned int channels = static_cast<unsigned int>(source.channels());
      if (snd_pcm_hw_params_set_channels(pcm_, hw, channels) < 0 &&
          snd_pcm_hw_params_set_channels_near(pcm_, hw, &channels) < 0) {
        continue;
      }
      unsigned int rate = static_cast<unsigned int>(source.rate());
      if (snd_pcm_hw_params_set_rate_near(pcm_, hw, &rate, nullptr) < 0) continue;
      unsigned int buffer_us = 200000;
      unsigned int period_us = 50000;
      snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &buffer_us, nullptr);
      snd_pcm_hw_params_set_period_time_near(pcm_, hw, &period_us, nullptr);
      if (snd_pcm_hw_params(pcm_, hw) < 0) continue;

      if (channels < 1 || channels > kMaxChannels || rate < 1) return false;
      format_ = format;
      channels_ = static_cast<int>(channels);
      rate_ = static_cast<int>(rate);
      sample_bytes_ = static_cast<size_t>(snd_pcm_format_physical_width(format) / 8);
      SetStartThreshold();
      return snd_pcm_prepare(pcm_) >= 0;
    }
    return false;
  }

  // Start once the buffer is full rather than on the first frames, so playback does not
  // begin with an underrun; a short sound is started by the final drain.
  void SetStartThreshold() {
    snd_pcm_uframes_t buffer_frames = 0;
    snd_pcm_uframes_t period_frames = 0;
    if (snd_pcm_get_params(pcm_, &buffer_frames, &period_frames) < 0) return;
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm_, sw) < 0) return;
    snd_pcm_sw_params_set_start_threshold(pcm_, sw, buffer_frames);
    snd_pcm_sw_params_set_avail_min(pcm_, sw, period_frames);
    snd_pcm_sw_params(pcm_, sw);
  }

  // Maps channels (mono to all, all to mono by average, else by position with silence for
  // extra channels) and converts to the device's sample format.
  void Convert(const float* frames, size_t count, int source_channels) {
    bytes_.resize(count * channels_ * sample_bytes_);
    uint8_t* out = bytes_.data();
    for (size_t f = 0; f < count; ++f) {
      const float* in = frames + f * source_channels;
      for (int c = 0; c < channels_; ++c) {
        float value = 0.0f;
        if (source_channels == channels_) {
          value = in[c];
        } else if (source_channels == 1) {
          value = in[0];
        } else if (channels_ == 1) {
          for (int s = 0; s < source_channels; ++s) value += in[s];
          value /= static_cast<float>(source_channels);
        } else if (c < source_channels) {
          value = in[c];
        }
        out = Store(std::clamp(value, -1.0f, 1.0f), out);
      }
    }
  }

  uint8_t* Store(float value, uint8_t* out) const {
    switch (format_) {
      case SND_PCM_FORMAT_S16: {
        const auto v =
            static_cast<int16_t>(std::clamp(std::lrint(value * 32768.0), -32768L, 32767L));
        std::memcpy(out, &v, sizeof v);
        return out + sizeof v;
      }
      case SND_PCM_FORMAT_S32: {
        const auto v = static_cast<int32_t>(
            std::clamp(std::llrint(value * 2147483648.0), -2147483648LL, 2147483647LL));
        std::memcpy(out, &v, sizeof v);
        return out + sizeof v;
      }
      case SND_PCM_FORMAT_S24_3LE: {
        const auto v =
            static_cast<int32_t>(std::clamp(std::lrint(value * 8388608.0), -8388608L, 8388607L));
        out[0] = static_cast<uint8_t>(v & 0xff);
        out[1] = static_cast<uint8_t>((v >> 8) & 0xff);
        out[2] = static_cast<uint8_t>((v >> 16) & 0xff);
        return out + 3;
      }
      case SND_PCM_FORMAT_FLOAT:
        std::memcpy(out, &value, sizeof value);
        return out + sizeof value;
      default: {  // SND_PCM_FORMAT_U8
        *out = static_cast<uint8_t>(std::clamp(std::lrint(value * 128.0) + 128, 0L, 255L));
        return out + 1;
      }
    }
  }

  snd_pcm_t* pcm_;
  snd_pcm_format_t format_ = SND_PCM_FORMAT_S16;
  int channels_ = 0;
  int rate_ = 0;
  size_t sample_bytes_ = 2;
  std::vector<uint8_t> bytes_;
};

// Plays source once, or repeatedly when loop is set, until its end or until stopped.
// True when the sound ended or was stopped, false when the device failed.
bool Pump(PcmOutput& output, SampleSource& source, bool loop, const StopCheck& stopped) {
  const int channels = source.channels();
  std::unique_ptr<LinearResampler> resampler;
  if (output.rate() != source.rate()) {
    resampler = std::make_unique<LinearResampler>(channels, source.rate(), output.rate());
  }
  std::vector<float> chunk(kChunkFrames * channels);
  std::vector<float> resampled;
  auto write = [&](const float* frames, size_t count) {
    if (!resampler) return output.Write(frames, count, channels, stopped);
    resampler->Process(frames, count, resampled);
    return output.Write(resampled.data(), resampled.size() / channels, channels, stopped);
  };

  bool read_since_rewind = false;
  for (;;) {
    if (stopped()) {
      output.Drop();
      return true;
    }
    const size_t count = source.Read(chunk.data(), kChunkFrames);
    if (count > 0) {
      read_since_rewind = true;
      if (!write(chunk.data(), count)) {
        output.Drop();
        return stopped();
      }
      continue;
    }
    // At the end; a file that yields nothing after a rewind would spin forever.
    if (loop && read_since_rewind && source.Rewind()) {
      read_since_rewind = false;
      continue;
    }
    break;
  }
  if (resampler) {
    resampler->Flush(resampled);
    if (!output.Write(resampled.data(), resampled.size() / channels, channels, stopped)) {
      output.Drop();
      return stopped();
    }
  }
  output.Drain();
  return true;
}

}  // namespace

struct AlsaSoundPlayer::Loop {
  std::string path;
  std::atomic<bool> running{true};
  std::thread thread;
};

AlsaSoundPlayer::AlsaSoundPlayer(std::string device_name) : device_name_(std::move(device_name)) {
  static std::once_flag quiet_errors;
  std::call_once(quiet_errors, [] { snd_lib_error_set_handler(QuietAlsaErrors); });
}

AlsaSoundPlayer::~AlsaSoundPlayer() { StopAll(); }

bool AlsaSoundPlayer::PlayOnce(const std::string& path) {
  const uint64_t generation = stop_generation_.load();
  std::unique_ptr<SampleSource> source = OpenSource(path);
  std::unique_ptr<PcmOutput> output = PcmOutput::Open(device_name_, *source);
  if (!output) return false;
  return Pump(*output, *source, false,
              [this, generation] { return stop_generation_.load() != generation; });
}

bool AlsaSoundPlayer::PlayLoop(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Reap loops whose device failed, so the same file can start again.
  for (auto it = loops_.begin(); it != loops_.end();) {
    if ((*it)->running.load()) {
      ++it;
      continue;
    }
    (*it)->thread.join();
    it = loops_.erase(it);
  }
  for (const auto& loop : loops_) {
    if (loop->path == path) return true;
  }

  std::unique_ptr<SampleSource> source = OpenSource(path);
  std::unique_ptr<PcmOutput> output = PcmOutput::Open(device_name_, *source);
  if (!output) return false;
  auto loop = std::make_unique<Loop>();
  loop->path = path;
  Loop* state = loop.get();
  const uint64_t generation = stop_generation_.load();
  try {
    loop->thread = std::thread([this, state, generation, source = std::move(source),
                                output = std::move(output)]() mutable {
      Pump(*output, *source, true,
           [this, generation] { return stop_generation_.load() != generation; });
      output.reset();  // close the device before anyone sees the loop as ended
      state->running.store(false);
    });
  } catch (const std::system_error&) {
    return false;
  }
  loops_.push_back(std::move(loop));
  return true;
}

void AlsaSoundPlayer::StopAll() {
  std::vector<std::unique_ptr<Loop>> stopping;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_generation_.fetch_add(1);
    stopping.swap(loops_);
  }
  for (auto& loop : stopping) loop->thread.join();
}

bool AlsaSoundPlayer::IsLooping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(loops_.begin(), loops_.end(),
                     [](const std::unique_ptr<Loop>& loop) { return loop->running.load(); });
}

}  // namespace korvane
