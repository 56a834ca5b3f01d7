#include "platform/system_ntp.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

namespace vantrel {

namespace {

constexpr int64_t kNtpToUnixSeconds = 2208988800LL;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

uint64_t Read64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

int64_t NtpToUnixMs(uint64_t ntp) {
  const int64_t seconds = static_cast<int64_t>(ntp >> 32) - kNtpToUnixSeconds;
  const int64_t fraction = static_cast<int64_t>(((ntp & 0xffffffffULL) * 1000ULL) >> 32);
  return seconds * 1000 + fraction;
}

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

bool SplitHostPort(const std::string& hostPort, std::string& host, std::string& port) {
  port = "123";
  std::string rest;
  if (!hostPort.empty() && hostPort.front() == '[') {
    const auto close = hostPort.find(']');
    if (close == std::string::npos) return false;
    host = hostPort.substr(1, close - 1);
    rest = hostPort.substr(close + 1);
  } else if (std::count(hostPort.begin(), hostPort.end(), ':') == 1) {
    const auto colon = hostPort.find(':');
    host = hostPort.substr(0, colon);
    rest = hostPort.substr(colon);
  } else {
    host = hostPort;
  }
  if (host.empty()) return false;
  if (rest.empty()) return true;
  if (rest.front() != ':') return false;
  int value = 0;
  const char* begin = rest.data() + 1;
  const char* end = rest.data() + rest.size();
  auto res = std::from_chars(begin, end, value);
  if (begin == end || res.ec != std::errc() || res.ptr != end || value < 1 || value > 65535)
    return false;
  port = rest.substr(1);
  return true;
}

uint64_t ToNtpTimestamp(int64_t unixMs) {
  const uint64_t seconds = static_cast<uint64_t>(unixMs / 1000 + kNtpToUnixSeconds);
  const uint64_t fraction = (static_cast<uint64_t>(unixMs % 1000) << 32) / 1000;
  return (seconds << 32) | fraction;
}

std::optional<int64_t> ReadSntpReply(const std::array<unsigned char, 48>& reply, uint64_t sent,
                                     int64_t sentMs, int64_t receivedMs) {
  const int leap = reply[0] >> 6;
  const int mode = reply[0] & 7;
  const int stratum = reply[1];
  if (mode != 4 || stratum == 0 || stratum > 15 || leap == 3) return std::nullopt;
  // The originate stamp echoes our transmit stamp; anything else is not our answer.
  if (Read64(&reply[24]) != sent) return std::nullopt;
  const int64_t serverReceived = NtpToUnixMs(Read64(&reply[32]));
  const int64_t serverSent = NtpToUnixMs(Read64(&reply[40]));
  const int64_t offset = ((serverReceived - sentMs) + (serverSent - receivedMs)) / 2;
  return receivedMs + offset;
}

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
  freeaddrinfo(found);
  if (!connected) return std::nullopt;

  std::array<unsigned char, 48> packet{};
  packet[0] = (4 << 3) | 3;  // version 4, client
  const int64_t sentMs = NowMs();
  const uint64_t sent = ToNtpTimestamp(sentMs);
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
    if (got != static_cast<ssize_t>(reply.size())) continue;
    if (auto time = ReadSntpReply(reply, sent, sentMs, NowMs())) return time;
  }
}

}  // namespace vantrel
