#pragma once
// TLS (client side, through OpenSSL) over a connected TcpStream, for mail and file servers
// that take logons only over TLS. The server's certificate must chain to the system's CA store
// (or to the file the environment variable SSL_CERT_FILE names) and match the host name;
// nothing turns that check off.
// Thread-safety: one object is used by one thread at a time.

#include <memory>
#include <string>

#include "platform/network_deadlines.h"
#include "platform/tcp_stream.h"

namespace korvane {

// Takes over plain (connected) and runs the handshake for host, within
// limits.tls_handshake_ms as a whole (and plain's own deadline). Null, with the reason in
// error ("certificate not trusted for <host>", "certificate does not match <host>", "TLS
// handshake with <host> took over <n> s", "TLS handshake failed with <host>"), when it fails;
// plain is closed then. Closing the stream reads what the server still sends for at most
// limits.close_drain_ms and close_drain_bytes.
// resume_from: a TLS stream (the FTP control connection) whose session the new one takes up,
// as FTP servers require of their data connections.
std::unique_ptr<TcpStream> StartTls(std::unique_ptr<TcpStream> plain, const std::string& host,
                                    std::string& error, const TcpStream* resume_from = nullptr,
                                    const NetworkDeadlines& limits = NetworkDeadlines{});

}  // namespace korvane
