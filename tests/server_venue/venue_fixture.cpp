// A zorvand of several rooms for the venue's browser tests and the page's measurement, until the program
// itself reads a venue's rooms from a file:
//   venue_fixture --token-file PATH [--web-root DIR] --room ID HOST:PORT NAME_EN NAME_ZH ...
// Prints "zorvand listening on ADDR:PORT" and serves until its standard input closes.
#include <iostream>
#include <string>
#include <vector>

#include "server/service.h"

int main(int argc, char** argv) {
  using namespace zorvan;
  const std::vector<std::string> args(argv + 1, argv + argc);
  ZorvandOptions o;
  o.server.port = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--token-file" && i + 1 < args.size()) {
      o.token_file = args[++i];
    } else if (args[i] == "--web-root" && i + 1 < args.size()) {
      o.server.web_root = args[++i];
    } else if (args[i] == "--room" && i + 4 < args.size()) {
      RoomSpec spec;
      spec.id = args[++i];
      spec.session.link = Transport::kNetwork;
      spec.session.port = args[++i];
      spec.session.first_backoff = std::chrono::milliseconds(200);
      spec.session.max_backoff = std::chrono::milliseconds(1000);
      spec.name_en = args[++i];
      spec.name_zh = args[++i];
      o.rooms.push_back(std::move(spec));
    } else {
      std::cerr << "venue_fixture: bad argument " << args[i] << "\n";
      return 2;
    }
  }
  o.server.limits.listeners_per_client = 256;
  o.log = [](const std::string&) {};
  Service service(o);
  std::string error;
  if (!service.Start(error)) {
    std::cerr << "venue_fixture: " << error << "\n";
    return 1;
  }
  std::cout << "zorvand listening on 127.0.0.1:" << service.port() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  service.Stop();
  return 0;
}
