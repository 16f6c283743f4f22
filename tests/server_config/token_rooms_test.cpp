/*
 * Tests room limits on access tokens. ParseTokenFile reads lines of name, role, secret and an
 * optional rooms= field into TokenEntry values, and MayReach checks one entry against a room id.
 * RoomOfPath, PathWithoutRoom and RequiredRole split a rooms URL and give the role the request
 * needs. Error texts must name the line and the rule without ever repeating the secret.
 */
#include <gtest/gtest.h>

#include "server/access.h"
#include "server/token.h"

namespace zorvan {
namespace {

// This secret is used on the failing line of each bad case, and every error message is searched to
// make sure it does not appear.
constexpr const char* kSecret = "0123456789abcdefghij";

TEST(TokenRooms, AFourthFieldLimitsATokenToRooms) {
  std::vector<TokenEntry> t;
  std::string error;
  // The first line lists hall twice, and the entry is expected to keep it once, in first-seen
  // order; both an empty rooms= and a line without the field mean every room.
  ASSERT_TRUE(ParseTokenFile(std::string("# desks\n"
                                         "hall-desk operator 0123456789abcdefghij rooms=hall,foyer,hall\n"
                                         "admin installer sha256:" + std::string(64, 'a') + "\n"
                                         "all viewer zyxwvutsrqponmlkjihgf rooms=\n"),
                             t, error))
      << error;
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].rooms, (std::vector<std::string>{"hall", "foyer"}));
  EXPECT_TRUE(MayReach(t[0], "hall"));
  EXPECT_TRUE(MayReach(t[0], "foyer"));
  EXPECT_FALSE(MayReach(t[0], "studio"));
  // Rooms are matched by whole id, so the prefix hal and the empty id are refused.
  EXPECT_FALSE(MayReach(t[0], "hal"));
  EXPECT_FALSE(MayReach(t[0], ""));
  for (size_t i : {1u, 2u}) {
    EXPECT_TRUE(t[i].rooms.empty());
    EXPECT_TRUE(MayReach(t[i], "studio"));
  }
  // The older forms read as before: every room.
  ASSERT_TRUE(ParseTokenFile(kSecret, t, error)) << error;
  EXPECT_TRUE(t[0].rooms.empty());
  ASSERT_TRUE(ParseTokenFile(std::string("a viewer ") + kSecret + "\n", t, error)) << error;
  EXPECT_TRUE(MayReach(t[0], "anything"));
}

TEST(TokenRooms, BadRoomListsAreRefusedByLineWithoutTheSecret) {
  std::string crowd = "rooms=";
  // Builds r0 through r250, 251 rooms and one over the limit; pop_back drops the trailing comma so
  // the count is the only fault.
  for (int i = 0; i <= 250; ++i) crowd += "r" + std::to_string(i) + ",";
  crowd.pop_back();
  const std::pair<std::string, std::string> bad[] = {
      {crowd, "line 2: rooms= lists more than 250 rooms"},
      {"rooms=Hall", "line 2: room 1 of rooms= is not a room id"},
      {"rooms=hall,,foyer", "line 2: room 2 of rooms= is not a room id"},
      {"rooms=hall,", "line 2: rooms= ends in a comma"},
      {"rooms=hall/../x", "line 2: room 1 of rooms="},
      {"rooms=" + std::string(33, 'a'), "line 2: room 1 of rooms="},
      {"room=hall", "line 2: a fourth field is rooms=ROOM,ROOM"},
      // A secret pasted into the wrong field is not repeated either.
      {"rooms=hall,SECRETSECRETSECRET99", "line 2: room 2 of rooms="},
      {"SECRETSECRETSECRET99", "line 2: a fourth field"},
      {"rooms=hall extra", "line 2: NAME ROLE SECRET [rooms=ROOM,...] expected"},
  };
  for (const auto& [field, why] : bad) {
    const std::string text = std::string("a viewer zyxwvutsrqponmlkjihgf\nb operator ") + kSecret + " " + field + "\n";
    std::vector<TokenEntry> t;
    std::string error;
    EXPECT_FALSE(ParseTokenFile(text, t, error)) << field;
    EXPECT_NE(error.find(why), std::string::npos) << field << ": " << error;
    EXPECT_EQ(error.find(kSecret), std::string::npos) << error;
    EXPECT_EQ(error.find("SECRETSECRET"), std::string::npos) << error;
  }
}

TEST(TokenRooms, ARoomsPathNeedsTheRoleOfItsOneRoomForm) {
  // The room is the segment after /api/v1/rooms/, up to the next / or ?; it is empty when no such
  // segment exists.
  EXPECT_EQ(RoomOfPath("/api/v1/rooms/hall/channels/in1"), "hall");
  EXPECT_EQ(RoomOfPath("/api/v1/rooms/hall?x=1"), "hall");
  EXPECT_EQ(RoomOfPath("/api/v1/rooms"), "");
  EXPECT_EQ(RoomOfPath("/api/v1/rooms/"), "");
  EXPECT_EQ(RoomOfPath("/api/v1/channels/in1"), "");
  EXPECT_EQ(PathWithoutRoom("/api/v1/rooms/hall/channels/in1?a=b"), "/api/v1/channels/in1?a=b");
  EXPECT_EQ(PathWithoutRoom("/api/v1/device"), "/api/v1/device");
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    Role need;
  };
  // A room path is expected to need the role of its room-less form: a gain change needs an
  // operator, but adding a delay to the same body raises it to installer, and listing rooms needs
  // only a viewer.
  const Case cases[] = {
      {"GET", "/api/v1/rooms", "", Role::kViewer},
      {"GET", "/api/v1/rooms/hall/channels", "", Role::kViewer},
      {"GET", "/api/v1/rooms/hall/scene", "", Role::kInstaller},
      {"PATCH", "/api/v1/rooms/hall/channels/in1", R"({"gain": "-3"})", Role::kOperator},
      {"PATCH", "/api/v1/rooms/hall/channels/in1", R"({"gain": "-3", "delay": 3})", Role::kInstaller},
      {"POST", "/api/v1/rooms/hall/programs/3/recall", "", Role::kOperator},
      {"PUT", "/api/v1/rooms/hall/settings/backlight", "", Role::kInstaller},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RequiredRole(c.method, c.path, c.body), c.need) << c.method << " " << c.path << " " << c.body;
}

}  // namespace
}  // namespace zorvan
