#pragma once
// How long the mail and file clients give a server, so that no server, however slow or
// talkative, can hold a job (and the one-at-a-time sending lock behind it) for ever.
// Plain values; tests shorten them.

#include <algorithm>
#include <cstdint>

namespace korvane {

// Milliseconds on the steady clock, for deadlines that must not move with the calendar.
int64_t SteadyNowMs();

// The earlier of two deadlines, where 0 means none.
inline int64_t EarlierDeadline(int64_t a, int64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

struct NetworkDeadlines {
  // The whole TLS handshake, however the server spreads its bytes.
  int tls_handshake_ms = 30000;
  // Reading what the server still sends while a TLS connection closes.
  int close_drain_ms = 2000;
  int64_t close_drain_bytes = 64 * 1024;
  // One whole e-mail or FTP job: at least this, longer only for attachments that need it at
  // the minimum rate below.
  int job_ms = 10 * 60 * 1000;
  int64_t job_min_bytes_per_s = 16 * 1024;
  // The pause between a job's attempts to reach its server.
  uint32_t retry_wait_ms = 2000;

  int64_t JobMs(int64_t attachment_bytes) const {
    const int64_t for_bytes =
        job_min_bytes_per_s > 0 ? attachment_bytes * 1000 / job_min_bytes_per_s : 0;
    return std::max<int64_t>(job_ms, for_bytes);
  }
};

}  // namespace korvane
