// The turns of a shared line, and which links share one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "core/links/serial_bus.h"

namespace zorvan {
namespace {

constexpr int kTurn = 0;

TEST(LineTurns, WaitingLinksGetTheLineInTurnAndOneThatComesBackQueuesBehindThem) {
  SerialBus bus("/dev/null");
  LinkSignals a(1), b(1), c(1);
  bus.RequestTurn(a, kTurn);
  EXPECT_TRUE(a.IsSet(kTurn)) << "a free line is taken at once";
  bus.RequestTurn(b, kTurn);
  bus.RequestTurn(c, kTurn);
  bus.RequestTurn(b, kTurn);  // asking again keeps the place, it adds none
  EXPECT_FALSE(b.IsSet(kTurn));
  EXPECT_FALSE(c.IsSet(kTurn));

  // a has a long transfer: it asks again at once after each exchange, and each time waits for the others.
  a.Reset(kTurn);
  bus.EndTurn(a);
  bus.RequestTurn(a, kTurn);
  EXPECT_TRUE(b.IsSet(kTurn));
  EXPECT_FALSE(a.IsSet(kTurn));
  b.Reset(kTurn);
  bus.EndTurn(b);
  EXPECT_TRUE(c.IsSet(kTurn)) << "c asked before a came back";
  EXPECT_FALSE(a.IsSet(kTurn));
  c.Reset(kTurn);
  bus.EndTurn(c);
  EXPECT_TRUE(a.IsSet(kTurn));
  EXPECT_EQ(bus.turns(), 4u);
}

TEST(LineTurns, ALinkThatGivesUpItsPlaceIsSkippedAndEndingAnotherLinksTurnChangesNothing) {
  SerialBus bus("/dev/null");
  LinkSignals a(1), b(1), c(1);
  bus.RequestTurn(a, kTurn);
  bus.RequestTurn(b, kTurn);
  bus.RequestTurn(c, kTurn);
  bus.EndTurn(b);  // b closes while it waits
  bus.EndTurn(c);  // c is not the holder: it only leaves the queue
  EXPECT_TRUE(a.IsSet(kTurn));
  bus.RequestTurn(c, kTurn);
  bus.EndTurn(a);
  EXPECT_FALSE(b.IsSet(kTurn));
  EXPECT_TRUE(c.IsSet(kTurn));
}

TEST(LineTurns, OnePortOpensOnceForAllItsLinksAndClosesWithTheLast) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  char name[128];
  ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);

  SerialBus bus(name);
  std::vector<std::string> warnings;
  const int fd = bus.Attach(&warnings);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(bus.Attach(nullptr), fd);
  EXPECT_EQ(bus.members(), 2);
  bus.Detach();
  EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "still open for the other link";
  bus.Detach();
  EXPECT_EQ(bus.members(), 0);
  const int again = bus.Attach(nullptr);
  EXPECT_GE(again, 0);
  bus.Detach();

  SerialBus none("/nonexistent/tty");
  EXPECT_EQ(none.Attach(nullptr), -1);
  EXPECT_EQ(none.members(), 0);
  ::close(master);
}

TEST(LineTurns, TheRegistryGivesOneBusPerPortByAnyOfItsNames) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("zorvan-bus-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::create_symlink("/dev/null", dir / "by-id");

  SerialBusRegistry registry;
  auto a = registry.Get("/dev/null");
  EXPECT_EQ(registry.Get("null"), a) << "a name under /dev";
  EXPECT_EQ(registry.Get((dir / "by-id").string()), a) << "a link to the same device";
  auto other = registry.Get("/dev/zero");
  EXPECT_NE(other, a);
  EXPECT_TRUE(a->Names("null"));
  EXPECT_FALSE(a->Names("zero"));

  // Nobody holds the bus any more: the registry keeps none alive.
  std::weak_ptr<SerialBus> gone = other;
  other.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(registry.Get("/dev/zero").use_count(), 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zorvan
