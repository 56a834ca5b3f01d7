/*
 * Answers SNTP requests over a loopback UDP socket with the wall clock shifted by a settable
 * offset. Bind has to succeed before Run, which loops over the descriptor that Bind stored. The
 * setters and Stop only write atomics, so other threads may call them while the loop runs.
 */
#include "sntp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "sntp.h"

namespace sim::server {

namespace {

int64_t WallMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

SntpServer::~SntpServer() {
  if (fd_ >= 0) close(fd_);
}

void SntpServer::Bind(int port) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("SNTP socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("cannot bind SNTP port " + std::to_string(port) + ": " +
                             std::strerror(errno));
  }
  // With port 0 the kernel picks the port, so the bound address is read back for Port() to report
  // the real number.
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

void SntpServer::Run() {
  uint8_t buffer[512];
  while (!stopping_) {
    pollfd p{fd_, POLLIN, 0};
    // A short poll so Stop() takes effect quickly without a wake-up socket.
    if (poll(&p, 1, 100) <= 0) continue;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n =
        recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    // Stamped right after recvfrom, before the reply is built. The offset is in milliseconds and
    // the clock in microseconds, so an offset of 250 adds 250000.
    const int64_t received = WallMicros() + offsetMs_ * 1000;
    // The datagram has already been read here, so a request that arrives while silent is dropped,
    // not answered later.
    if (n <= 0 || silent_) continue;
    auto reply =
        BuildSntpReply(buffer, static_cast<size_t>(n), received, WallMicros() + offsetMs_ * 1000);
    if (!reply) continue;
    if (sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen) ==
        static_cast<ssize_t>(reply->size())) {
      ++answered_;
    }
  }
}

}  // namespace sim::server
