/*
 * Asks one NTP server for the time over UDP and returns UTC milliseconds, or nothing when a step
 * fails or the wait runs out. The request carries its own send time in its last eight bytes;
 * ReadSntpReply gets that stamp with each full-sized reply and decides whether it is the answer.
 * The timeout counts from just before the send, so the name lookup is not part of it.
 */
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/system_ntp.h"

namespace vantrel {

namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::optional<int64_t> SystemNtpClient::QueryUtcMillis(const std::string& hostPort, int timeoutMs) {
  std::string host, port;
  if (!SplitHostPort(hostPort, host, port)) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return std::nullopt;
  Socket sock;
  sock.fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  // connect() makes the kernel drop datagrams from any other sender.
  const bool connected = sock.fd >= 0 && connect(sock.fd, found->ai_addr, found->ai_addrlen) == 0;
  // Freed before the result is looked at, so both outcomes release the list.
  freeaddrinfo(found);
  if (!connected) return std::nullopt;

  std::array<unsigned char, 48> packet{};
  packet[0] = (4 << 3) | 3;  // version 4, client
  const int64_t sentMs = NowMs();
  const uint64_t sent = ToNtpTimestamp(sentMs);
  // Big-endian: i = 0 puts the top byte in packet[40], i = 7 the lowest in packet[47].
  for (int i = 0; i < 8; ++i) packet[40 + i] = static_cast<unsigned char>(sent >> (56 - 8 * i));
  if (send(sock.fd, packet.data(), packet.size(), 0) != static_cast<ssize_t>(packet.size()))
    return std::nullopt;

  const int64_t deadline = sentMs + timeoutMs;
  while (true) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) return std::nullopt;
    pollfd pfd{sock.fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    std::array<unsigned char, 48> reply{};
    const ssize_t got = recv(sock.fd, reply.data(), reply.size(), 0);
    if (got < 0) return std::nullopt;  // refused: nobody listens there
    // A short datagram does not end the query; the loop waits on with what is left of the same
    // deadline.
    if (got != static_cast<ssize_t>(reply.size())) continue;
    if (auto time = ReadSntpReply(reply, sent, sentMs, NowMs())) return time;
  }
}

}  // namespace vantrel
