/*
 * Tests how a command line becomes ServerOptions, or an OptionError when it is unusable. Good
 * lines are parsed and their fields compared, first with the two ports alone to show the defaults
 * and then with a full set of options. Bad lines run from a table where each row names a piece of
 * text that the error message must contain, so wording may change as long as the offending option
 * is still mentioned.
 */
#include <gtest/gtest.h>

#include "server/options.h"

namespace sim::server {
namespace {

// Copies the literals into the vector of strings that ParseOptions takes; no program name goes in
// front.
std::vector<std::string> Args(std::initializer_list<const char*> list) {
  return {list.begin(), list.end()};
}

TEST(ServerOptions, DefaultsAndEveryOption) {
  ServerOptions d = ParseOptions(Args({"--port", "0", "--admin-port", "0"}));
  EXPECT_EQ(d.port, 0);
  EXPECT_EQ(d.adminPort, 0);
  // Off has to be -1, since 0 is accepted as a port number.
  EXPECT_EQ(d.ntpPort, -1) << "no SNTP responder unless asked";
  EXPECT_EQ(d.path, "manual");
  EXPECT_EQ(d.apiKey, kDemoApiKey);
  EXPECT_EQ(d.secret, kDemoSecret);
  // Zero is what results when the option is absent; given explicitly, "--weight-limit 0" is
  // rejected in the table below.
  EXPECT_EQ(d.weightLimit, 0);

  // The values differ from one another, so an option stored in the wrong field shows up.
  ServerOptions o = ParseOptions(
      Args({"--port",         "18080",     "--admin-port", "18081", "--config",         "c.json",
            "--path",         "random:42", "--speed",      "2.5",   "--ntp-port",       "18123",
            "--api-key",      "K",         "--secret",     "S",     "--rsa-public-key", "pub.pem",
            "--weight-limit", "100",       "--tls-cert",   "c.pem", "--tls-key",        "k.pem"}));
  EXPECT_EQ(o.port, 18080);
  EXPECT_EQ(o.adminPort, 18081);
  EXPECT_EQ(o.configFile, "c.json");
  EXPECT_EQ(o.path, "random:42");
  EXPECT_DOUBLE_EQ(o.speed, 2.5);
  EXPECT_EQ(o.ntpPort, 18123);
  EXPECT_EQ(o.apiKey, "K");
  EXPECT_EQ(o.secret, "S");
  EXPECT_EQ(o.rsaPublicKeyFile, "pub.pem");
  EXPECT_EQ(o.weightLimit, 100);
  EXPECT_EQ(o.tlsCert, "c.pem");
  EXPECT_EQ(o.tlsKey, "k.pem");
  EXPECT_EQ(ParseOptions(Args({"--port", "1", "--admin-port", "2", "--path", "csv:p.csv"})).path,
            "csv:p.csv");
}

TEST(ServerOptions, BadCommandLinesNameTheProblem) {
  struct Case {
    std::vector<std::string> args;
    const char* mentions;
  };
  // Apart from the rows about the ports themselves, both ports are valid, so the error must come
  // from the option under test. Equal ports clash at 80 but not at 0, which the first test passes
  // for both. A key without its secret, or a certificate without its key file, is refused.
  const Case cases[] = {
      {Args({"--admin-port", "0"}), "--port is required"},
      {Args({"--port", "0"}), "--admin-port is required"},
      {Args({"--port", "x", "--admin-port", "0"}), "--port"},
      {Args({"--port", "65536", "--admin-port", "0"}), "--port"},
      {Args({"--port", "-1", "--admin-port", "0"}), "--port"},
      {Args({"--port", "80", "--admin-port", "80"}), "must differ"},
      {Args({"--port", "0", "--admin-port", "0", "--bogus", "1"}), "unknown option '--bogus'"},
      {Args({"--port", "0", "--admin-port", "0", "stray"}), "unexpected argument 'stray'"},
      {Args({"--port", "0", "--admin-port"}), "--admin-port needs a value"},
      {Args({"--port", "0", "--admin-port", "0", "--path", "walk"}), "--path"},
      {Args({"--port", "0", "--admin-port", "0", "--path", "random:x"}), "random:SEED"},
      {Args({"--port", "0", "--admin-port", "0", "--path", "csv:"}), "--path"},
      {Args({"--port", "0", "--admin-port", "0", "--speed", "0"}), "--speed"},
      {Args({"--port", "0", "--admin-port", "0", "--speed", "-2"}), "--speed"},
      {Args({"--port", "0", "--admin-port", "0", "--weight-limit", "0"}), "--weight-limit"},
      {Args({"--port", "0", "--admin-port", "0", "--api-key", "K"}), "go together"},
      {Args({"--port", "0", "--admin-port", "0", "--secret", "S"}), "go together"},
      {Args({"--port", "0", "--admin-port", "0", "--tls-cert", "c"}), "go together"},
      {Args({"--port", "0", "--admin-port", "0", "--api-key", ""}), "empty"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    try {
      ParseOptions(c.args);
      // Reached when nothing was thrown. It records the failure without leaving the loop, so the
      // remaining rows still run.
      ADD_FAILURE() << "accepted: " << joined;
    } catch (const OptionError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos)
          << joined << "-> " << e.what();
    }
  }
}

}  // namespace
}  // namespace sim::server
