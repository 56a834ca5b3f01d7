#include "http_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <regex>

namespace sim::server {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int PortOf(int fd, bool peer) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return -1;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return -1;
}

void Dispatch(Simulator& sim, const httplib::Request& req, httplib::Response& res) {
  static const std::regex kTelegram("/bot([^/]+)/sendMessage");
  std::smatch m;
  if (std::regex_match(req.path, m, kTelegram)) {
    HandleTelegram(sim, m[1].str(), req, res);
    return;
  }

  RestRequest rr;
  rr.method = req.method;
  const size_t q = req.target.find('?');
  rr.path = q == std::string::npos ? req.target : req.target.substr(0, q);
  rr.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  rr.body = req.body;
  for (const auto& [name, value] : req.headers) rr.headers[Lower(name)] = value;
  rr.remoteAddress = req.remote_addr;

  RestResponse answer;
  {
    std::lock_guard lock(sim.mu);
    answer = sim.rest.Handle(rr, Simulator::WallMs());
  }
  // Held answers wait outside the lock so other clients go on being served.
  if (answer.delayMs > 0 && !sim.WaitFor(answer.delayMs)) answer.dropConnection = true;
  if (answer.dropConnection) {
    DropConnection(req);
    return;
  }
  res.status = answer.status;
  std::string contentType = "application/json;charset=UTF-8";
  for (const auto& [name, value] : answer.headers) {
    if (Lower(name) == "content-type") {
      contentType = value;
    } else {
      res.set_header(name, value);
    }
  }
  res.set_content(answer.body, contentType);
}

}  // namespace

bool IsLoopback(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

// Connected sockets of this process whose two ports match (-1: any peer).
std::vector<int> FindConnections(int localPort, int remotePort) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    if (PortOf(fd, false) != localPort) continue;
    const int peer = PortOf(fd, true);
    if (peer > 0 && (remotePort < 0 || peer == remotePort)) found.push_back(fd);
  }
  return found;
}

void DropConnection(const httplib::Request& req) {
  // The server library gives handlers no socket, so find it: over TLS through
  // the session, otherwise by the connection's two ports.
  std::vector<int> fds;
  if (req.ssl != nullptr) fds.push_back(SSL_get_fd(req.ssl));
  if (fds.empty() || fds.front() < 0) fds = FindConnections(req.local_port, req.remote_port);
  // shutdown, not close: the server still owns the descriptor and closes it
  // after its (now failing) write.
  for (int fd : fds) shutdown(fd, SHUT_RDWR);
}

void CloseConnections(int localPort) {
  for (int fd : FindConnections(localPort, -1)) shutdown(fd, SHUT_RDWR);
}

void InstallApiRoutes(httplib::Server& server, Simulator& sim) {
  auto handler = [&sim](const httplib::Request& req, httplib::Response& res) {
    Dispatch(sim, req, res);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Delete(".*", handler);
  server.Put(".*", handler);
}

}  // namespace sim::server
