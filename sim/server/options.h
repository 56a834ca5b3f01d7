// exchange-sim's command line. Header-only so the sim unit tests can check it
// without the HTTP server.
#pragma once

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim::server {

// Demo credentials of the default account; documented in sim/README.md.
// They only open a paper exchange on loopback and are overridden by
// --api-key / --secret.
inline constexpr const char* kDemoApiKey =
    "vantrelDemoKey00000000000000000000000000000000000000000000000001";
inline constexpr const char* kDemoSecret =
    "vantrelDemoSecret00000000000000000000000000000000000000000000002";

// The defaults double as marks for "not given": -1 cannot be typed as a port, so ParseOptions can
// tell a missing port from 0.
struct ServerOptions {
  int port = -1;       // 0 = any free port
  int adminPort = -1;  // 0 = any free port
  int ntpPort = -1;    // -1 = no SNTP responder, 0 = any free port
  std::string configFile;
  std::string path = "manual";  // manual | random:SEED | csv:FILE
  double speed = 1.0;
  std::string apiKey = kDemoApiKey;
  std::string secret = kDemoSecret;
  std::string rsaPublicKeyFile;
  int64_t weightLimit = 0;  // 0 = the configured/default limit
  std::string tlsCert;
  std::string tlsKey;
  bool help = false;
};

// A command line that cannot be used; main() prints it and exits with 2.
class OptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Goes to stdout with status 0 for --help, and to stderr after the message of an OptionError.
inline const char* UsageText() {
  return "usage: exchange-sim --port N --admin-port M [--config FILE]\n"
         "         [--path manual|random:SEED|csv:FILE] [--speed X] [--ntp-port P]\n"
         "         [--api-key K --secret S] [--rsa-public-key FILE]\n"
         "         [--weight-limit W] [--tls-cert C --tls-key K]\n"
         "Ports may be 0 (pick a free port). Listens on 127.0.0.1 only.\n";
}

namespace detail {

// The whole text must be a number within min and max, both included. from_chars takes no leading
// space or plus sign and reports overflow; the end check refuses leftovers. For a port, "80x"
// stops early and "70000" parses but exceeds 65535, so both throw.
inline int64_t ParseWhole(const std::string& option, const std::string& text, int64_t min,
                          int64_t max) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    throw OptionError(option + " needs a whole number from " + std::to_string(min) + " to " +
                      std::to_string(max) + ", got '" + text + "'");
  }
  return value;
}

// Written as !(value > 0) so that NaN, which from_chars accepts as text, is refused along with
// zero and negatives. The upper bound of 1e6 also stops infinity.
inline double ParsePositive(const std::string& option, const std::string& text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !(value > 0) || value > 1e6) {
    throw OptionError(option + " needs a positive number, got '" + text + "'");
  }
  return value;
}

// Checks the form alone, without opening a CSV file. rfind with position 0 is a starts-with test.
// "random:7" passes its "7" to ParseWhole, called here just for its exception, and a bare "csv:"
// fails because its size is 4.
inline void CheckPath(const std::string& path) {
  if (path == "manual") return;
  if (path.rfind("random:", 0) == 0) {
    ParseWhole("--path random:SEED", path.substr(7), 0, INT64_MAX);
    return;
  }
  if (path.rfind("csv:", 0) == 0 && path.size() > 4) return;
  throw OptionError("--path must be manual, random:SEED or csv:FILE, got '" + path + "'");
}

}  // namespace detail

// Throws OptionError with a message fit for the operator.
inline ServerOptions ParseOptions(const std::vector<std::string>& args) {
  ServerOptions o;
  bool keyGiven = false, secretGiven = false;
  // Options may come in any order, and a repeated one overwrites the earlier value.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Help takes no value, so it is handled before the next argument is demanded. Parsing goes on
    // afterwards, and a malformed option elsewhere on the line still throws.
    if (a == "--help" || a == "-h") {
      o.help = true;
      continue;
    }
    if (a.rfind("--", 0) != 0) throw OptionError("unexpected argument '" + a + "'");
    if (i + 1 >= args.size()) throw OptionError(a + " needs a value");
    // The increment consumes the value, so the loop does not see it as an option. It is taken as
    // it stands, even with leading dashes: "--config --port" names a file "--port".
    const std::string& v = args[++i];
    if (a == "--port") {
      // The range check keeps the value within 0 to 65535, so the narrowing to int loses nothing.
      o.port = static_cast<int>(detail::ParseWhole(a, v, 0, 65535));
    } else if (a == "--admin-port") {
      o.adminPort = static_cast<int>(detail::ParseWhole(a, v, 0, 65535));
    } else if (a == "--ntp-port") {
      o.ntpPort = static_cast<int>(detail::ParseWhole(a, v, 0, 65535));
    } else if (a == "--config") {
      o.configFile = v;
    } else if (a == "--path") {
      detail::CheckPath(v);
      o.path = v;
    } else if (a == "--speed") {
      o.speed = detail::ParsePositive(a, v);
    } else if (a == "--api-key") {
      if (v.empty()) throw OptionError("--api-key must not be empty");
      o.apiKey = v;
      keyGiven = true;
    } else if (a == "--secret") {
      if (v.empty()) throw OptionError("--secret must not be empty");
      o.secret = v;
      secretGiven = true;
    } else if (a == "--rsa-public-key") {
      o.rsaPublicKeyFile = v;
    } else if (a == "--weight-limit") {
      // Starting at 1 keeps 0 free to mean "not given", and the upper bound fits the int that
      // Simulator casts it to.
      o.weightLimit = detail::ParseWhole(a, v, 1, 1000000000);
    } else if (a == "--tls-cert") {
      o.tlsCert = v;
    } else if (a == "--tls-key") {
      o.tlsKey = v;
    } else {
      throw OptionError("unknown option '" + a + "'");
    }
  }
  // Returns before the checks for required options, so that --help works alone.
  if (o.help) return o;
  if (o.port < 0) throw OptionError("--port is required");
  if (o.adminPort < 0) throw OptionError("--admin-port is required");
  // Two zeros are allowed, since each then asks for its own free port.
  if (o.port != 0 && o.port == o.adminPort) {
    throw OptionError("--port and --admin-port must differ");
  }
  // The flags are needed because both strings start with demo values, so their contents cannot
  // show whether the user gave them. One without the other would mix a user's credential with a
  // demo one.
  if (keyGiven != secretGiven) throw OptionError("--api-key and --secret go together");
  // Emptiness is the test here, so an empty value counts as not given.
  if (o.tlsCert.empty() != o.tlsKey.empty()) {
    throw OptionError("--tls-cert and --tls-key go together");
  }
  return o;
}

}  // namespace sim::server
