/*
 * Asks one NTP server for the time over UDP through Winsock and returns UTC milliseconds, or
 * nothing on failure or timeout. Winsock is started on the first query whose address can be split,
 * before the name lookup, which needs it. The send time goes out in the request and is handed to
 * ReadSntpReply with each full-sized reply, so that it can match the two.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <mutex>

#include "platform/system_ntp.h"

namespace vantrel {

namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Starts Winsock once per process, also when several threads ask at the same time. The result is
// kept, so a failed start is not tried again and later queries return nothing.
bool StartWinsock() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data{};
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

struct Socket {
  SOCKET s = INVALID_SOCKET;
  ~Socket() {
    if (s != INVALID_SOCKET) closesocket(s);
  }
};

}  // namespace

std::optional<int64_t> SystemNtpClient::QueryUtcMillis(const std::string& hostPort, int timeoutMs) {
  std::string host, port;
  if (!SplitHostPort(hostPort, host, port) || !StartWinsock()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return std::nullopt;
  Socket sock;
  sock.s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  // connect() makes the stack drop datagrams from any other sender.
  const bool connected = sock.s != INVALID_SOCKET &&
                         connect(sock.s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
  freeaddrinfo(found);
  if (!connected) return std::nullopt;

  std::array<unsigned char, 48> packet{};
  packet[0] = (4 << 3) | 3;  // version 4, client
  const int64_t sentMs = NowMs();
  const uint64_t sent = ToNtpTimestamp(sentMs);
  // The stamp goes into bytes 40 to 47, highest byte first, whatever the machine's own byte order.
  for (int i = 0; i < 8; ++i) packet[40 + i] = static_cast<unsigned char>(sent >> (56 - 8 * i));
  if (send(sock.s, reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()),
           0) != static_cast<int>(packet.size()))
    return std::nullopt;

  const int64_t deadline = sentMs + timeoutMs;
  while (true) {
    // Worked out anew on each turn, so stray datagrams cannot stretch the wait: after 300 ms of a
    // 1000 ms timeout, the next poll gets 700.
    const int64_t left = deadline - NowMs();
    if (left <= 0) return std::nullopt;
    WSAPOLLFD pfd{};
    pfd.fd = sock.s;
    pfd.events = POLLRDNORM;
    if (WSAPoll(&pfd, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    std::array<unsigned char, 48> reply{};
    const int got =
        recv(sock.s, reinterpret_cast<char*>(reply.data()), static_cast<int>(reply.size()), 0);
    if (got == SOCKET_ERROR) {
      // A longer datagram is cut to our buffer and reported so; not an answer.
      if (WSAGetLastError() == WSAEMSGSIZE) continue;
      return std::nullopt;  // refused: nobody listens there
    }
    if (got != static_cast<int>(reply.size())) continue;
    if (auto time = ReadSntpReply(reply, sent, sentMs, NowMs())) return time;
  }
}

}  // namespace vantrel
