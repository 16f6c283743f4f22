// zorvand: the control service for one device or a venue of rooms.
#include <sys/resource.h>

#include <charconv>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/protocol/records.h"
#include "server/mqtt/mqtt_bridge.h"
#include "server/service.h"
#include "server/rooms/venue_config.h"
#include "server/token.h"

#ifndef ZORVAN_VERSION
// Build settings may define ZORVAN_VERSION and ZORVAND_WEB_ROOT; these fallbacks keep the file
// compiling without them, and --version then prints "zorvand 0".
#define ZORVAN_VERSION "0"
#endif
#ifndef ZORVAND_WEB_ROOT
#define ZORVAND_WEB_ROOT ""
#endif

namespace {

using namespace zorvan;

// Printed by --help and followed by kMqttHelp, so the MQTT options are listed apart from these.
const char* kHelp =
    "usage: zorvand LINK [--edition S|J] [--listen ADDR:PORT] [--token-file PATH] [options]\n"
    "       zorvand --config FILE [options]\n"
    "\n"
    "Serves audio matrix processors to many clients: an HTTP/JSON API under /api/v1, a WebSocket of live\n"
    "events at /api/v1/events, the operator page at / and the venue page at /venue.html.\n"
    "\n"
    "  --config FILE            a venue: the rooms and their links, references and backup schedules (TOML;\n"
    "                           see zorvand(8)); reread on SIGHUP\n"
    "  --data-dir DIR           the database, backups and accepted references (a venue file's data_dir;\n"
    "                           by default $STATE_DIRECTORY, else ~/.local/state/zorvand, with --config)\n"
    "\n"
    "Link of a single device (one of):\n"
    "  --net HOST[:PORT]        network, port 8899 by default\n"
    "  --usb                    USB\n"
    "  --serial PORT [--id N]   RS-485 on PORT, device ID N (1 by default)\n"
    "Options:\n"
    "  --edition S|J            the console edition the device must match (S by default)\n"
    "  --listen ADDR:PORT       where to serve (127.0.0.1:8080 by default; PORT 0 picks a free one)\n"
    "  --token-file PATH        the bearer tokens; created (mode 600) with one installer token on first\n"
    "                           start. By default $STATE_DIRECTORY/token, else ~/.local/state/zorvand/token\n"
    "  --tls-cert FILE          serve https and wss with this PEM certificate (chain) ...\n"
    "  --tls-key FILE           ... and this PEM private key\n"
    "  --web-root DIR           serve the operator page's files from DIR (for working on the page; the\n"
    "                           files built into zorvand by default)\n"
    "  --cors-origin ORIGIN     allow this web origin to call the API from a browser (none by default)\n"
    "  --max-connections N      connections served at once (512 by default)\n"
    "  --listeners-per-client N event listeners one token may hold from one address (32 by default)\n"
    "  --line-listen ADDR:PORT  also serve the plain TCP line protocol for room-control systems there\n"
    "                           (off by default; see docs/line-protocol.md)\n"
    "  --help, --version\n"
    "\n"
    "Every request but GET /api/v1/health and the page's files needs \"Authorization: Bearer TOKEN\".\n"
    "The token file holds lines NAME ROLE SECRET (roles viewer, operator, installer), or one secret alone\n"
    "(an installer token). It is reread when it changes and on SIGHUP. Stops on SIGINT or SIGTERM.\n";

// The HTTP listener's address takes the same form as the line protocol's.
bool ParseListen(const std::string& text, std::string& address, uint16_t& port) {
  return ParseLineListen(text, address, port);
}

// Accepts only a whole decimal int within [lo, hi]: from_chars must consume every character, so
// "12x", " 12" and "+12" fail, and so does "0" when lo is 1; callers use out only after a true
// result.
bool ParseCount(const std::string& text, int lo, int hi, int& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= lo && out <= hi;
}

// The service holds many sockets: take the descriptors the system allows.
void RaiseDescriptorLimit() {
  rlimit r{};
  // Only the soft limit is raised, up to the hard one; if setrlimit fails, the old limit stays in
  // place.
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  ZorvandOptions o;
  std::string token_file;
  // Kept as text as well as parsed, because a venue file may supply it later and it is parsed
  // again once the file is read.
  std::string listen = "127.0.0.1:8080";
  bool listen_given = false;
  MqttOptions mqtt;
  // Usage errors exit with status 2; failures after the options are valid use "return fail(error),
  // 1", where the comma prints the message and makes the status 1.
  auto fail = [](const std::string& message) {
    std::cerr << "zorvand: " << message << "\n";
    return 2;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string v;
    // Takes the argument after the flag into v and moves i past it, so the loop does not read the
    // value as a flag; returns false when the flag is the last argument.
    auto value = [&]() {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::cout << kHelp << "\n" << kMqttHelp;
      return 0;
    } else if (a == "--version") {
      std::cout << "zorvand " << ZORVAN_VERSION << "\n";
      return 0;
    } else if (a == "--config") {
      if (!value() || v.empty()) return fail("--config needs FILE");
      o.config_file = v;
    } else if (a == "--data-dir") {
      if (!value() || v.empty()) return fail("--data-dir needs DIR");
      o.data_dir = v;
    } else if (a == "--net") {
      if (!value() || v.empty()) return fail("--net needs HOST[:PORT]");
      o.session.link = Transport::kNetwork;
      o.session.port = v;
    } else if (a == "--usb") {
      o.session.link = Transport::kUsb;
    } else if (a == "--serial") {
      if (!value() || v.empty()) return fail("--serial needs PORT");
      o.session.link = Transport::kSerial;
      o.session.port = v;
    } else if (a == "--id") {
      if (!value() || !ParseCount(v, 1, kMaxDeviceId, o.session.id)) return fail("device ID 1-250 expected");
    } else if (a == "--edition") {
      if (!value() || !ParseEdition(v, o.session.edition)) return fail("edition S or J expected");
    } else if (a == "--listen") {
      // Parsed at once so a bad value fails here; listen_given then keeps a venue file's listen
      // from being used.
      if (!value() || !ParseListen(v, o.server.address, o.server.port)) return fail("--listen needs ADDR:PORT");
      listen = v;
      listen_given = true;
    } else if (a == "--token-file") {
      if (!value() || v.empty()) return fail("--token-file needs PATH");
      token_file = v;
    } else if (a == "--web-root") {
      if (!value()) return fail("--web-root needs DIR");
      o.server.web_root = v;
    } else if (a == "--tls-cert") {
      if (!value() || v.empty()) return fail("--tls-cert needs FILE");
      o.server.tls_cert = v;
    } else if (a == "--tls-key") {
      if (!value() || v.empty()) return fail("--tls-key needs FILE");
      o.server.tls_key = v;
    } else if (a == "--line-listen") {
      // Each --line-listen starts from fresh LineOptions, so every limit keeps its default and a
      // later flag replaces an earlier one whole.
      LineOptions line;
      if (!value() || !ParseLineListen(v, line.address, line.port)) return fail("--line-listen needs ADDR:PORT");
      o.line = line;
    } else if (a == "--listeners-per-client") {
      int n = 0;
      if (!value() || !ParseCount(v, 1, 100000, n)) return fail("--listeners-per-client needs a number 1-100000");
      o.server.limits.listeners_per_client = static_cast<size_t>(n);
    } else if (a == "--cors-origin") {
      if (!value() || v.empty()) return fail("--cors-origin needs ORIGIN");
      o.server.cors_origin = v;
    } else if (a == "--max-connections") {
      int n = 0;
      if (!value() || !ParseCount(v, 2, 100000, n)) return fail("--max-connections needs a number 2-100000");
      o.server.limits.max_connections = static_cast<size_t>(n);
    } else {
      // Flags not named above go to TakeMqttFlag, which may advance i past its value; a flag is
      // reported unknown only when TakeMqttFlag does not know it either.
      std::string why;
      const MqttFlag f = TakeMqttFlag(args, i, mqtt, why);
      if (f == MqttFlag::kError) return fail(why);
      if (f == MqttFlag::kNotMine) return fail("unknown option: " + a + " (zorvand --help lists them)");
    }
  }
  // A venue file and a single link are alternatives; with neither, the service has nothing to
  // control.
  if (!o.config_file.empty()) {
    if (o.session.link != Transport::kNone) return fail("--config and a link (--net, --usb, --serial) exclude each other");
    std::vector<ConfigError> errors;
    if (!LoadVenueConfig(o.config_file, o.config, errors)) {
      for (const ConfigError& e : errors) std::cerr << "zorvand: " << e.ToString() << "\n";
      return 2;
    }
    o.rooms = RoomSetups(o.config);
    // The command line wins over the file.
    if (!listen_given && o.config.service.listen) listen = *o.config.service.listen;
    if (token_file.empty() && o.config.service.token_file) token_file = *o.config.service.token_file;
    // The data directory gets a default only with --config; for a single link it stays as given,
    // possibly empty.
    if (o.data_dir.empty()) o.data_dir = o.config.service.data_dir ? *o.config.service.data_dir : DefaultStateFolder();
  } else if (o.session.link == Transport::kNone) {
    return fail("a link is needed: --net HOST[:PORT], --usb or --serial PORT; or a venue: --config FILE");
  }
  // Parsed again because the text may now come from the venue file; with --listen the same text is
  // simply parsed twice.
  if (!ParseListen(listen, o.server.address, o.server.port)) return fail("--listen needs ADDR:PORT");
  // A certificate without its key, or a key without its certificate, is refused rather than served
  // as plain HTTP.
  if (o.server.tls_cert.empty() != o.server.tls_key.empty()) return fail("TLS needs both --tls-cert and --tls-key");
  if (token_file.empty()) token_file = DefaultTokenPath();
  std::string error;
  std::vector<TokenEntry> tokens;
  // Runs before the MQTT check below, which needs the loaded token names.
  if (!LoadOrCreateTokens(token_file, tokens, error)) return fail(error), 1;
  o.token_file = token_file;
  if (!FinishMqttOptions(mqtt, error)) return fail(error);
  if (mqtt.enabled()) {
    bool known = false;
    for (const TokenEntry& t : tokens) known = known || t.name == mqtt.as;
    if (!known) return fail("--mqtt-as: no token named \"" + mqtt.as + "\" in " + token_file);
  }
  RaiseDescriptorLimit();

  // Signals are taken by a waiting thread, never by a handler inside the service.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGPIPE);
  // Blocked before Service starts any thread, so every thread it creates inherits the mask and
  // these signals reach only the sigwait below; SIGPIPE is in the set so a write to a closed
  // socket does not end the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  Service service(o);
  if (!service.Start(error)) return fail(error), 1;
  // The MQTT bridge is one more face of the venue: it starts once the rooms run and stops before them.
  std::unique_ptr<MqttBridge> bridge;
  if (mqtt.enabled()) {
    bridge = std::make_unique<MqttBridge>(service.venue(), mqtt);
    if (!bridge->Start(error)) {
      service.Stop();
      return fail(error), 1;
    }
  }
  // service.port() is the port actually bound, which differs from the requested one when PORT was
  // 0.
  std::cout << "zorvand listening on " << o.server.address << ":" << service.port()
            << (o.server.tls_cert.empty() ? " (" : " (https and wss; ") << "tokens in " << token_file << ")" << std::endl;
  if (o.line) std::cout << "zorvand line protocol on " << o.line->address << ":" << service.line_port() << std::endl;
  for (;;) {
    int sig = 0;
    // SIGPIPE and a failed sigwait are passed over, SIGHUP reloads and keeps waiting, and SIGINT
    // or SIGTERM leave the loop.
    if (sigwait(&signals, &sig) != 0 || sig == SIGPIPE) continue;
    if (sig != SIGHUP) break;
    // Tokens, then the venue, then the bridge's rooms, so FollowRooms sees the room list the new
    // config gives.
    service.ReloadTokens(error);
    service.ReloadConfig(error);
    if (bridge) bridge->FollowRooms();
  }
  if (bridge) bridge->Stop();
  service.Stop();
  return 0;
}
