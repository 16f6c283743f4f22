// A venue of many rooms in one zorvand, against a fleet of simulated devices in this process (one thread
// serves them all) on loopback:
//   1. zorvand's memory with one room and with N rooms: what a room costs;
//   2. its CPU while nothing happens, per room;
//   3. one room's bank backup, and every room's at once;
//   4. a level change's acknowledgement while every room backs up.
// zorvand runs as its own process, so its memory and CPU are its own.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "device/device_fleet.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Written into the tokens file that zorvand reads, and sent as the bearer token on every request.
constexpr const char* kToken = "bench-token-0123456789abcdef";

struct Response {
  unsigned status = 0;
  std::string body;
};

// Opens a fresh connection for each request. The 600 s deadline allows for a venue-wide backup
// answering slowly. The parser's body limit is raised above Beast's default so large responses can
// be read.
Response Call(uint16_t port, http::verb method, const std::string& target, const std::string& body = "") {
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(600s);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req(method, target, 11);
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::authorization, std::string("Bearer ") + kToken);
  req.body() = body;
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  http::read(stream, buffer, parser);
  return {parser.get().result_int(), parser.get().body()};
}

// Takes the upper middle element for even sizes, and returns 0 for no samples.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A pid of -1 and a port of 0 mean not started; main checks the port.
struct Zorvand {
  pid_t pid = -1;
  uint16_t port = 0;
};

// Starts zorvand on a venue file and reads the port it listens on from its first line.
Zorvand Start(const fs::path& dir, const zorvan::DeviceFleet& fleet, size_t rooms) {
  // Each room gets the id r<i>, a TCP link to the fleet's i-th device port, and backups off.
  const fs::path config = dir / "venue.toml";
  {
    std::ofstream f(config);
    f << "[service]\nlisten = \"127.0.0.1:0\"\n";
    for (size_t i = 0; i < rooms; ++i)
      f << "[[room]]\nid = \"r" << i << "\"\nlink = \"tcp://127.0.0.1:" << fleet.port(i) << "\"\nbackup = \"off\"\n";
  }
  const fs::path tokens = dir / "tokens";
  // One line in the tokens file: a name, a role and the token.
  std::ofstream(tokens) << "bench installer " << kToken << "\n";
  fs::permissions(tokens, fs::perms::owner_read | fs::perms::owner_write);
  int out[2];
  if (::pipe(out) != 0) return {};
  Zorvand z;
  z.pid = ::fork();
  // In the child, standard output is redirected into the pipe and standard error to /dev/null
  // before exec. _exit(127) runs only if exec fails, and skips exit handlers the forked copy would
  // otherwise run.
  if (z.pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    // Its log (an audit line per change) would only slow the bench down.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    const std::string data = (dir / "data").string();
    ::execl(ZORVAND_EXE, "zorvand", "--config", config.c_str(), "--token-file", tokens.c_str(), "--data-dir", data.c_str(),
            static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  // "zorvand listening on 127.0.0.1:PORT (...": the port follows the last colon before the space.
  const size_t at = line.find("127.0.0.1:");
  if (at != std::string::npos) z.port = static_cast<uint16_t>(std::stoi(line.substr(at + 10)));
  // Later lines are read and dropped, so zorvand never blocks on a full pipe.
  std::thread([fd = out[0]] {
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
  }).detach();
  return z;
}

// Reads key by key, dropping the rest of each line that does not match. VmRSS is given in kB.
// Returns 0 when the key is absent.
long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      in >> kb;
      return kb;
    }
    std::getline(in, key);
  }
  return 0;
}

// Same parsing as in the other benchmark: fields 14 and 15, counted from field 3 after the last
// ')', converted from clock ticks to seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  const size_t close = all.rfind(')');
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15; ++i) {
    rest >> field;
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// True only when the number of rooms reporting the link "connected" equals the number expected. A
// body that does not parse counts as not ready.
bool AllConnected(uint16_t port, size_t rooms) {
  const Response r = Call(port, http::verb::get, "/api/v1/rooms");
  const json j = json::parse(r.body, nullptr, false);
  if (!j.is_object()) return false;
  size_t up = 0;
  for (const json& room : j["rooms"]) up += room["link"] == "connected";
  return up == rooms;
}

// SIGTERM, then waitpid, so the process is reaped before the next step.
void Stop(Zorvand& z) {
  ::kill(z.pid, SIGTERM);
  ::waitpid(z.pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  size_t rooms = 100;
  int idle_seconds = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--rooms") rooms = std::stoul(argv[i + 1]);
    if (a == "--seconds") idle_seconds = std::stoi(argv[i + 1]);
  }
  ::signal(SIGPIPE, SIG_IGN);
  zorvan::DeviceServerOptions o;
  o.turnaround_ms = 0;
  // One simulated device per room, each listening on its own port.
  zorvan::DeviceFleet fleet(o, rooms);
  std::string error;
  if (!fleet.Init(&error) || !fleet.StartTcp("127.0.0.1", 0, false, &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  const fs::path base = fs::temp_directory_path() / ("zorvan-venue-bench-" + std::to_string(::getpid()));

  // One room, for what the service costs without rooms.
  fs::create_directories(base / "one");
  // The one-room instance runs and stops first. Two seconds after connecting, its RSS is the
  // baseline that is subtracted later.
  Zorvand one = Start(base / "one", fleet, 1);
  while (!AllConnected(one.port, 1)) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(2s);
  const long rss_one = RssKb(one.pid);
  Stop(one);

  fs::create_directories(base / "all");
  // Taken before Start, so the connection time includes zorvand's own startup.
  const auto started = Clock::now();
  Zorvand z = Start(base / "all", fleet, rooms);
  if (!z.port) {
    std::cerr << "zorvand did not start\n";
    return 1;
  }
  while (!AllConnected(z.port, rooms)) std::this_thread::sleep_for(100ms);
  const double connect_s = std::chrono::duration<double>(Clock::now() - started).count();
  std::this_thread::sleep_for(3s);
  const long rss_all = RssKb(z.pid);
  const double cpu0 = CpuSeconds(z.pid);
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const double cpu1 = CpuSeconds(z.pid);
  // CPU seconds per wall second. For example, 0.4 s over 20 s is 0.02, which prints as 2 % of a
  // core, or 0.02 % a room with 100 rooms.
  const double idle_share = (cpu1 - cpu0) / idle_seconds;

  auto t0 = Clock::now();
  const Response single = Call(z.port, http::verb::post, "/api/v1/rooms/r0/backups");
  const double one_backup = std::chrono::duration<double>(Clock::now() - t0).count();

  json all_rooms = json::array();
  for (size_t i = 0; i < rooms; ++i) all_rooms.push_back("r" + std::to_string(i));
  std::atomic<bool> done{false};
  double all_backup = 0;
  Response everyone;
  // The venue-wide backup runs on its own thread. Meanwhile, main keeps sending gain changes to
  // room r1 until done is set, and only answers with status 200 are timed.
  std::thread backups([&] {
    const auto t = Clock::now();
    everyone = Call(z.port, http::verb::post, "/api/v1/rooms/actions", json{{"rooms", all_rooms}, {"action", "backup"}}.dump());
    all_backup = std::chrono::duration<double>(Clock::now() - t).count();
    done = true;
  });
  std::vector<double> acks;
  for (int k = 0; !done; ++k) {
    const auto t = Clock::now();
    const Response r = Call(z.port, http::verb::patch, "/api/v1/rooms/r1/channels/in1",
                            json{{"gain", k % 2 ? "-1" : "-2"}}.dump());
    if (r.status == 200) acks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  backups.join();
  // Counts entries with "ok" set. If that count falls short of the number of rooms, up to 600
  // characters of the reply are printed.
  size_t ok = 0;
  const json results = json::parse(everyone.body, nullptr, false);
  if (results.is_object())
    for (const json& r : results["results"]) ok += r.value("ok", false) ? 1 : 0;
  if (ok != rooms) std::cerr << "backups: " << everyone.status << " " << everyone.body.substr(0, 600) << "\n";

  std::vector<double> quiet;
  // 200 changes once the backups are over, as the baseline for the acknowledgement times measured
  // during them.
  for (int k = 0; k < 200; ++k) {
    const auto t = Clock::now();
    if (Call(z.port, http::verb::patch, "/api/v1/rooms/r1/channels/in1", json{{"gain", k % 2 ? "-1" : "-2"}}.dump()).status == 200)
      quiet.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  Stop(z);
  fleet.Stop();
  // The error_code overload keeps a failed removal from throwing.
  std::error_code ec;
  fs::remove_all(base, ec);

  std::printf("rooms                          %zu\n", rooms);
  std::printf("all rooms connected after      %.1f s\n", connect_s);
  std::printf("memory, one room               %.1f MB\n", static_cast<double>(rss_one) / 1024);
  // Memory per room is (rss_all - rss_one) / (rooms - 1). For example, 60 MB against 20 MB with
  // 100 rooms gives 40 / 99, about 0.40 MB.
  std::printf("memory, %zu rooms              %.1f MB: %.2f MB a room\n", rooms, static_cast<double>(rss_all) / 1024,
              static_cast<double>(rss_all - rss_one) / 1024 / static_cast<double>(rooms - 1));
  std::printf("idle CPU                       %.2f %% of a core: %.4f %% a room\n", idle_share * 100,
              idle_share * 100 / static_cast<double>(rooms));
  std::printf("one bank backup                %.2f s (status %u)\n", one_backup, single.status);
  // How many times longer every room's backup took than room r0's alone.
  std::printf("all %zu backups at once        %.2f s (%zu ok): %.1f x one\n", rooms, all_backup, ok, all_backup / one_backup);
  std::printf("change ack during the backups  median %.2f ms, max %.1f ms (%zu changes)\n", Median(acks),
              acks.empty() ? 0 : *std::max_element(acks.begin(), acks.end()), acks.size());
  std::printf("change ack, quiet              median %.2f ms\n", Median(quiet));
  return 0;
}
