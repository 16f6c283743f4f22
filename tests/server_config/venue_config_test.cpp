/*
 * Tests reading the venue file. ParseVenueConfig turns TOML text into a VenueConfig of service
 * settings and rooms, collecting ConfigError values with file, line, column, key and message;
 * LoadVenueConfig checks the file before parsing it. The tests compare the documented example with
 * its parsed values, require exactly one named error per faulty text, and require every error of a
 * file up to a cap. They also check relative paths and defaults, and use DiffVenues to sort what
 * changed between two parsed configs into added, removed, restarted, updated and unchanged rooms.
 */
#include "server/rooms/venue_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zorvan {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, which the
// example test turns into a failure.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Puts one error on each line, so a whole list compares as a single string and prints in a failed
// check.
std::string Joined(const std::vector<ConfigError>& errors) {
  std::string out;
  for (const ConfigError& e : errors) out += e.ToString() + "\n";
  return out;
}

// A file of one good room, with `extra` lines added to it.
std::string OneRoom(const std::string& extra = "") {
  return "[[room]]\nid = \"hall\"\nlink = \"tcp://10.0.0.21\"\n" + extra;
}

// A uniquely named folder for the load test, deleted with all its contents when the object goes
// out of scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zorvan-config-test-XXXXXX").string();
    // mkdtemp fills in the six X of the template inside the buffer itself, which is why it gets
    // pattern.data().
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

TEST(VenueConfig, TheDocumentedExampleReadsAsDocumented) {
  // The example is read from the source tree, so the test checks the same file the administrators'
  // page embeds.
  const std::string path = std::string(ZORVAN_SOURCE_DIR) + "/docs/venue.example.toml";
  const std::string text = ReadAll(path);
  ASSERT_FALSE(text.empty());
  // The administrators' page shows the example file as it is.
  EXPECT_NE(ReadAll(std::string(ZORVAN_SOURCE_DIR) + "/docs/venue-config.md").find(text), std::string::npos);

  VenueConfig v;
  std::vector<ConfigError> errors;
  ASSERT_TRUE(LoadVenueConfig(path, v, errors)) << Joined(errors);
  // listen is kept as written and is also split into address and port.
  EXPECT_EQ(v.service.listen, "0.0.0.0:8080");
  EXPECT_EQ(v.service.listen_address, "0.0.0.0");
  EXPECT_EQ(v.service.listen_port, 8080);
  EXPECT_EQ(v.service.token_file, "/etc/zorvan/tokens");
  EXPECT_EQ(v.service.data_dir, "/var/lib/zorvand");
  ASSERT_EQ(v.rooms.size(), 4u);

  const RoomConfig& hall = v.rooms[0];
  EXPECT_EQ(hall.id, "hall");
  EXPECT_EQ(hall.name, (RoomName{"Great Hall", "大厅"}));
  EXPECT_EQ(LinkUri(hall), "tcp://10.0.0.21:8899");
  // reference is resolved against the example's folder and normalised, so the expected value is
  // built the same way.
  EXPECT_EQ(hall.reference, (fs::path(ZORVAN_SOURCE_DIR) / "docs/scenes/hall.dia1s").lexically_normal().string());
  EXPECT_EQ(DescribeBackupSchedule(hall.backup), "every 24h at 03:00, keep 30, at most 90 days");  // the venue's
  const SessionOptions hs = ToSessionOptions(hall);
  EXPECT_EQ(hs.link, Transport::kNetwork);
  EXPECT_EQ(hs.port, "10.0.0.21:8899");
  EXPECT_EQ(hs.edition, Edition::kS);

  const RoomConfig& foyer = v.rooms[1];
  EXPECT_EQ(foyer.name, (RoomName{"Foyer", "Foyer"}));
  EXPECT_EQ(foyer.edition, Edition::kJ);
  EXPECT_EQ(DescribeBackupSchedule(foyer.backup), "every 6h at 00:30, keep 12");
  const SessionOptions fs_ = ToSessionOptions(foyer);
  EXPECT_EQ(fs_.link, Transport::kSerial);
  EXPECT_EQ(fs_.port, "/dev/ttyUSB0");
  EXPECT_EQ(fs_.id, 3);

  // Find returns a pointer to the room with that id, or nullptr when no room has it.
  const RoomConfig& board = *v.Find("boardroom");
  EXPECT_EQ(LinkUri(board), "rs485:///dev/ttyUSB0?id=4");
  EXPECT_FALSE(board.backup.enabled);
  EXPECT_EQ(board.edition, Edition::kS);
  EXPECT_EQ(board.reference, "");

  const RoomConfig& studio = *v.Find("studio");
  EXPECT_EQ(ToSessionOptions(studio).link, Transport::kUsb);
  EXPECT_EQ(studio.line, 30);
  EXPECT_EQ(v.Find("nowhere"), nullptr);
}

TEST(VenueConfig, EachMistakeIsNamedWithItsLineAndKey) {
  struct Case {
    std::string text;
    std::string error;  // a part of the one error expected
  };
  // Each text has one fault. The expected part names file:line:column, then the room by its id, or
  // as room[N] counted from 1 when the id itself is bad or missing, then the key. A value's column
  // counts from the line start: in link = "…" the quote is column 8. Unknown keys point at column
  // 1, missing keys at the room's [[room]] line, and a duplicate id refers back to the earlier
  // room's table line.
  const Case cases[] = {
      {OneRoom("[[room]]\nid = \"foyer\"\nlink = \"tcp:/10.0.0.22\"\n"),
       "venue.toml:6:8: room \"foyer\": link: expected tcp://HOST[:PORT], rs485://PORT?id=N or usb"},
      {OneRoom("lnik = \"usb\"\n"), "venue.toml:4:1: room \"hall\": lnik: unknown key (did you mean link?)"},
      {OneRoom("[[room]]\nid = \"hall\"\nlink = \"usb\"\n"), ":5:6: room \"hall\": id: used twice (first on line 1)"},
      {"[[room]]\nid = \"Hall\"\nlink = \"usb\"\n", ":2:6: room[1]: id: expected 1-32 of a-z"},
      {"[[room]]\nid = \"" + std::string(33, 'a') + "\"\nlink = \"usb\"\n", "room[1]: id: expected 1-32"},
      {"[[room]]\nlink = \"usb\"\n", ":1:1: room[1]: id: missing"},
      {"[[room]]\nid = \"hall\"\n", ":1:1: room \"hall\": link: missing"},
      {"[[room]]\nid = 7\nlink = \"usb\"\n", "room[1]: id: expected a string, found an integer"},
      {OneRoom("edition = \"X\"\n"), ":4:11: room \"hall\": edition: expected \"S\" or \"J\""},
      {OneRoom("reference = \"a.dia1j\"\n"), "reference: a scene of edition S ends in .dia1s; this is one of edition J"},
      {OneRoom("edition = \"J\"\nreference = \"a.dia1s\"\n"), "reference: a scene of edition J ends in .dia1j"},
      {OneRoom("reference = \"\"\n"), "reference: expected a path"},
      {OneRoom("name = \"\"\n"), "name: expected 1-64 characters"},
      {OneRoom("name = \"" + std::string(65, 'x') + "\"\n"), "name: expected 1-64 characters"},
      {OneRoom("name = \"a\\tb\"\n"), "name: expected 1-64 characters without control characters"},
      {OneRoom("name = {}\n"), "name: expected en, zh or both"},
      {OneRoom("name = { en = \"Hall\", fr = \"Salle\" }\n"), "room \"hall\": name.fr: unknown key"},
      {OneRoom("name = 3\n"), "name: expected a string or { en"},
      {OneRoom("backup = \"on\"\n"), "backup: expected \"off\" or a table"},
      {OneRoom("backup = { every = \"5m\" }\n"), "backup.every: expected a whole number and m, h or d from 15m to 30d"},
      {OneRoom("backup = { at = \"25:00\" }\n"), "backup.at: expected \"HH:MM\""},
      {OneRoom("backup = { keep = 0 }\n"), ":4:19: room \"hall\": backup.keep: expected 1-1000, found 0"},
      {OneRoom("backup = { keep = 2.5 }\n"), "backup.keep: expected a whole number 1-1000, found a number with a fraction"},
      {OneRoom("backup = { max_age_days = 5000 }\n"), "backup.max_age_days: expected 0-3650"},
      {OneRoom("backup = { every = \"5h\", at = \"00:30\" }\n"), "backup: every: with at, an interval that divides a day"},
      {OneRoom("backup = { evry = \"6h\" }\n"), "backup.evry: unknown key (did you mean every?)"},
      {OneRoom("[[room]]\nid = \"b\"\nlink = \"tcp://127.0.0.1:9000\"\n[[room]]\nid = \"c\"\nlink = \"tcp://localhost:9000\"\n"),
       ":9:8: room \"c\": link: the address localhost:9000 is another room's (room \"b\" on line 4)"},
      {OneRoom("[[room]]\nid = \"b\"\nlink = \"tcp://10.0.0.21:8899\"\n"), "the address 10.0.0.21:8899 is another room's (room \"hall\""},
      {"[[room]]\nid = \"a\"\nlink = \"rs485:///dev/ttyS0?id=3\"\n[[room]]\nid = \"b\"\nlink = \"rs485:///dev/ttyS0?id=3\"\n",
       "room \"b\": link: device ID 3 on /dev/ttyS0 is another room's; rooms on one RS-485 port need distinct IDs"},
      {"[[room]]\nid = \"a\"\nlink = \"rs485:///dev/ttyS0\"\n[[room]]\nid = \"b\"\nlink = \"rs485:///dev/ttyS0?id=1\"\n",
       "device ID 1 on /dev/ttyS0 is another room's"},
      {"[[room]]\nid = \"a\"\nlink = \"usb\"\n[[room]]\nid = \"b\"\nlink = \"usb\"\n",
       ":6:8: room \"b\": link: only one room may be on USB (room \"a\" on line 1)"},
      {OneRoom("[[room]]\nid = \"b\"\nlink = \"rs485:///dev/ttyS0?id=0\"\n"), "with a device ID 1-250"},
      {OneRoom("[[room]]\nid = \"b\"\nlink = \"rs485:///dev/ttyS0?id=251\"\n"), "with a device ID 1-250"},
      {OneRoom("[[room]]\nid = \"b\"\nlink = \"rs485:///dev/ttyS0?ID=2\"\n"), "expected ?id=N after the port"},
      {OneRoom("[[room]]\nid = \"b\"\nlink = \"rs485://ttyS0\"\n"), "expected rs485://PORT?id=N with the port's path"},
      {OneRoom("[[room]]\nid = \"b\"\nlink = \"tcp://10.0.0.300\"\n"), "expected tcp://HOST[:PORT] with an IPv4 address"},
      {OneRoom("[[room]]\nid = \"b\"\nlink = \"tcp://10.0.0.3:0\"\n"), "expected tcp://HOST[:PORT] with an IPv4 address"},
      {"[service]\nlisten = \"8080\"\n" + OneRoom(), ":2:10: service.listen: expected ADDR:PORT"},
      {"[service]\ntoken = \"/x\"\n" + OneRoom(), ":2:1: service.token: unknown key"},
      {"service = 3\n" + OneRoom(), "service: expected a [service] table, found an integer"},
      {"rooms = []\n" + OneRoom(), ":1:1: rooms: unknown key (did you mean room?)"},
      {"[room]\nid = \"hall\"\n", "room: expected [[room]] tables"},
      {"[service]\n", "room: the venue has no room"},
      {"[[room]]\nid = \"hall\"\nlink = \"usb\n", "venue.toml:3:"},  // toml's own error, with its place
      {"[[room]]\nid = \"hall\"\nid = \"foyer\"\n", "venue.toml:3:"},
  };
  // v.path is preset so the test can show that a failed parse leaves the output untouched.
  for (const Case& c : cases) {
    VenueConfig v;
    v.path = "untouched";
    std::vector<ConfigError> errors;
    EXPECT_FALSE(ParseVenueConfig(c.text, "venue.toml", v, errors)) << c.text;
    ASSERT_EQ(errors.size(), 1u) << c.text << "\n" << Joined(errors);
    EXPECT_NE(errors[0].ToString().find(c.error), std::string::npos) << c.text << "\n" << Joined(errors);
    EXPECT_EQ(v.path, "untouched");
  }
}

// Five faults spread over the service and two rooms are all expected, in file order, so parsing
// goes on past each error; the unknown key also lists the keys a room allows.
TEST(VenueConfig, EveryErrorIsCollectedUpToALimit) {
  const std::string text =
      "[service]\nlisten = \"x\"\n"
      "[[room]]\nid = \"hall\"\nlink = \"tcp://nowhere\"\nedition = \"Q\"\n"
      "[[room]]\nid = \"hall\"\nlink = \"usb\"\ncolour = \"red\"\n";
  VenueConfig v;
  std::vector<ConfigError> errors;
  EXPECT_FALSE(ParseVenueConfig(text, "/etc/zorvan/venue.toml", v, errors));
  EXPECT_EQ(Joined(errors),
            "/etc/zorvan/venue.toml:2:10: service.listen: expected ADDR:PORT, e.g. 0.0.0.0:8080\n"
            "/etc/zorvan/venue.toml:5:8: room \"hall\": link: expected tcp://HOST[:PORT] with an IPv4 address or "
            "localhost and a port 1-65535\n"
            "/etc/zorvan/venue.toml:6:11: room \"hall\": edition: expected \"S\" or \"J\"\n"
            "/etc/zorvan/venue.toml:8:6: room \"hall\": id: used twice (first on line 3)\n"
            "/etc/zorvan/venue.toml:10:1: room \"hall\": colour: unknown key; known here: id, name, link, edition, "
            "reference, backup\n");

  // 200 rooms with bad links give far more errors than the cap, so the list stops at
  // kMaxConfigErrors plus one entry saying more follow.
  std::string many;
  for (int i = 0; i < 200; ++i) many += "[[room]]\nid = \"r" + std::to_string(i) + "\"\nlink = \"nope\"\n";
  errors.clear();
  EXPECT_FALSE(ParseVenueConfig(many, "v.toml", v, errors));
  ASSERT_EQ(errors.size(), kMaxConfigErrors + 1);
  EXPECT_NE(errors.back().message.find("more errors follow"), std::string::npos);

  std::string crowd;
  // kMaxRooms + 1 rooms with distinct addresses: the host cycles through 1 to 250 and the port
  // 1000 + i keeps each address unique, so the room count is the only fault.
  for (size_t i = 0; i <= kMaxRooms; ++i) crowd += "[[room]]\nid = \"r" + std::to_string(i) + "\"\nlink = \"tcp://10.1.0." + std::to_string(i % 250 + 1) + ":" + std::to_string(1000 + i) + "\"\n";
  errors.clear();
  EXPECT_FALSE(ParseVenueConfig(crowd, "v.toml", v, errors));
  EXPECT_NE(Joined(errors).find("at most 250 rooms"), std::string::npos) << Joined(errors);
}

TEST(VenueConfig, RelativePathsStartAtTheFilesFolderAndDefaultsApply) {
  // Relative paths resolve against the file's folder and are normalised, so tokens becomes
  // /etc/zorvan/tokens and ../state becomes /etc/state; the reference keeps its case.
  const std::string text =
      "[service]\ntoken_file = \"tokens\"\ndata_dir = \"../state\"\nbackup = \"off\"\n"
      "[[room]]\nid = \"hall\"\nlink = \"usb\"\nreference = \"scenes/../scenes/Hall.DIA1S\"\n"
      "[[room]]\nid = \"foyer\"\nlink = \"tcp://localhost\"\nbackup = { keep = 5 }\n";
  VenueConfig v;
  std::vector<ConfigError> errors;
  ASSERT_TRUE(ParseVenueConfig(text, "/etc/zorvan/venue.toml", v, errors)) << Joined(errors);
  EXPECT_EQ(v.service.token_file, "/etc/zorvan/tokens");
  EXPECT_EQ(v.service.data_dir, "/etc/state");
  // listen is optional and stays empty when it is absent.
  EXPECT_FALSE(v.service.listen);
  EXPECT_EQ(v.rooms[0].reference, "/etc/zorvan/scenes/Hall.DIA1S");
  // Without a name, both the en and zh names take the room id.
  EXPECT_EQ(v.rooms[0].name, (RoomName{"hall", "hall"}));
  EXPECT_FALSE(v.rooms[0].backup.enabled);  // the venue's
  // A room's own table replaces the venue's whole; what it leaves out takes the built-in values.
  EXPECT_EQ(DescribeBackupSchedule(v.rooms[1].backup), "every 24h, keep 5");
  // A tcp link without a port gets 8899.
  EXPECT_EQ(LinkUri(v.rooms[1]), "tcp://localhost:8899");
}

TEST(VenueConfig, LoadingRefusesWhatIsNoReadableSmallFile) {
  TempDir dir;
  VenueConfig v;
  std::vector<ConfigError> errors;
  EXPECT_FALSE(LoadVenueConfig(dir / "missing.toml", v, errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].ToString().find("missing.toml: cannot open: No such file"), std::string::npos) << errors[0].ToString();

  const std::string fifo = dir / "fifo.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  errors.clear();
  // Opening a FIFO for reading can block until a writer appears, so the loader is expected to
  // refuse it as not a regular file and return.
  EXPECT_FALSE(LoadVenueConfig(fifo, v, errors));  // at once, with no writer
  EXPECT_NE(Joined(errors).find("not a regular file"), std::string::npos);

  const std::string big = dir / "big.toml";
  {
    std::ofstream out(big);
    // One good room plus a comment longer than kMaxVenueFileSize, so only the size is wrong.
    out << OneRoom() << "# " << std::string(kMaxVenueFileSize, 'x') << "\n";
  }
  errors.clear();
  EXPECT_FALSE(LoadVenueConfig(big, v, errors));
  EXPECT_NE(Joined(errors).find("larger than 1 MiB"), std::string::npos);

  const std::string good = dir / "venue.toml";
  std::ofstream(good) << OneRoom();
  errors.clear();
  ASSERT_TRUE(LoadVenueConfig(good, v, errors)) << Joined(errors);
  // A successful load records the path it read.
  EXPECT_EQ(v.path, good);
  EXPECT_EQ(v.rooms.size(), 1u);
}

// Parses text that must be valid, and reports any errors through the test.
VenueConfig Parse(const std::string& text) {
  VenueConfig v;
  std::vector<ConfigError> errors;
  EXPECT_TRUE(ParseVenueConfig(text, "venue.toml", v, errors)) << Joined(errors);
  return v;
}

TEST(VenueConfig, ADiffRestartsOnlyRoomsWhoseSessionChanged) {
  const VenueConfig before = Parse(
      "[service]\nlisten = \"0.0.0.0:8080\"\n"
      "[[room]]\nid = \"hall\"\nlink = \"tcp://10.0.0.21\"\n"
      "[[room]]\nid = \"foyer\"\nlink = \"rs485:///dev/ttyUSB0?id=3\"\n"
      "[[room]]\nid = \"studio\"\nlink = \"usb\"\n"
      "[[room]]\nid = \"lab\"\nlink = \"tcp://10.0.0.30\"\nedition = \"J\"\n"
      "[[room]]\nid = \"gone\"\nlink = \"tcp://10.0.0.40\"\n"
      "[[room]]\nid = \"same\"\nlink = \"tcp://10.0.0.50\"\nname = \"Same\"\n");
  // In the new text, hall only writes out the default port and adds a name, so its session is the
  // same and only the name updates. foyer's device id and lab's edition change their sessions.
  // studio turns backups off and gains a reference, both of which update in place.
  const VenueConfig after = Parse(
      "[service]\nlisten = \"0.0.0.0:8081\"\n"
      "[[room]]\nid = \"hall\"\nlink = \"tcp://10.0.0.21:8899\"\nname = \"Great Hall\"\n"  // the same port written out
      "[[room]]\nid = \"foyer\"\nlink = \"rs485:///dev/ttyUSB0?id=4\"\nname = \"Foyer\"\n"
      "[[room]]\nid = \"studio\"\nlink = \"usb\"\nbackup = \"off\"\nreference = \"s.dia1s\"\n"
      "[[room]]\nid = \"lab\"\nlink = \"tcp://10.0.0.30\"\n"
      "[[room]]\nid = \"same\"\nlink = \"tcp://10.0.0.50\"\nname = \"Same\"\n"
      "[[room]]\nid = \"new\"\nlink = \"tcp://10.0.0.60\"\n");
  const VenueDiff d = DiffVenues(before, after);
  EXPECT_EQ(d.added, std::vector<std::string>{"new"});
  EXPECT_EQ(d.removed, std::vector<std::string>{"gone"});
  EXPECT_EQ(d.restart, (std::vector<std::string>{"foyer", "lab"}));  // device ID, edition
  ASSERT_EQ(d.updated.size(), 2u);
  EXPECT_EQ(d.updated[0].id, "hall");
  EXPECT_TRUE(d.updated[0].name);
  EXPECT_FALSE(d.updated[0].backup || d.updated[0].reference);
  EXPECT_EQ(d.updated[1].id, "studio");
  EXPECT_TRUE(d.updated[1].backup && d.updated[1].reference);
  EXPECT_FALSE(d.updated[1].name);
  EXPECT_EQ(d.unchanged, std::vector<std::string>{"same"});
  // Dropping gone and appending new leaves the shared rooms in the same relative order, so no
  // reorder is reported.
  EXPECT_FALSE(d.order_changed);
  EXPECT_EQ(d.service_changed, std::vector<std::string>{"listen"});
  EXPECT_FALSE(d.empty());

  EXPECT_TRUE(DiffVenues(after, after).empty());
  const VenueConfig swapped = Parse("[[room]]\nid = \"b\"\nlink = \"usb\"\n[[room]]\nid = \"a\"\nlink = \"tcp://10.0.0.1\"\n");
  const VenueDiff order = DiffVenues(Parse("[[room]]\nid = \"a\"\nlink = \"tcp://10.0.0.1\"\n[[room]]\nid = \"b\"\nlink = \"usb\"\n"), swapped);
  // Swapping two rooms is reported as a reorder, while each room in itself counts as unchanged.
  EXPECT_TRUE(order.order_changed);
  EXPECT_EQ(order.unchanged.size(), 2u);
  // A schedule inherited from [service] changes the rooms that take it, not their sessions.
  const VenueDiff inherited = DiffVenues(Parse(OneRoom()), Parse("[service]\nbackup = { every = \"6h\" }\n" + OneRoom()));
  EXPECT_TRUE(inherited.restart.empty());
  ASSERT_EQ(inherited.updated.size(), 1u);
  EXPECT_TRUE(inherited.updated[0].backup);
  EXPECT_EQ(inherited.service_changed, std::vector<std::string>{"backup"});
}

}  // namespace
}  // namespace zorvan
