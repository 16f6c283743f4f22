#include <gtest/gtest.h>

#include <set>

#include "../server/server_support.h"

namespace zorvan::servertest {
namespace {

// A listener of a venue with more rooms than a lagging listener's queue holds is told every room's link and
// stays: the greeting is not a lag.
TEST(VenueListenerTest, ANewListenerOfManyRoomsIsGreetedWithEveryRoomsLink) {
  ZorvandOptions o;
  o.server.port = 0;
  o.server.limits.event_queue = 8;
  o.token = kToken;
  for (int i = 0; i < 40; ++i) {
    RoomSetup r;
    r.id = "room-" + std::to_string(i);
    r.session.link = Transport::kNetwork;
    r.session.port = "127.0.0.1:1";  // nothing there: each room keeps trying
    o.rooms.push_back(r);
  }
  Service service(o);
  std::string error;
  ASSERT_TRUE(service.Start(error)) << error;
  Events events(service.port(), kToken, "&meters=off");
  std::set<std::string> rooms;
  while (rooms.size() < 40) {
    const auto e = events.Next("link");
    ASSERT_TRUE(e) << "greeted with " << rooms.size() << " rooms' links only";
    rooms.insert(e->value("room", ""));
  }
  // Still listening: a room's change reaches it.
  service.venue().Find("room-7")->session().Emit(R"({"type":"link","state":"lost"})");
  const auto e = events.Next("link");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->value("room", ""), "room-7");
  service.Stop();
}

}  // namespace
}  // namespace zorvan::servertest
