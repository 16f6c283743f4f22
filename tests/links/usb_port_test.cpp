// The USB link against the simulated device's in-process HID backend, and the per-user in-use lock.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/links/usb_port.h"
#include "link_test_support.h"

namespace zorvan::linktest {
namespace {

// Builds a lock path unique to this process and call, such as zorvan-usb-test-1234-0.lock. The pid
// keeps parallel test processes apart and the counter keeps each fixture apart.
std::string TempLockPath() {
  static int counter = 0;
  return (std::filesystem::temp_directory_path() /
          ("zorvan-usb-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".lock"))
      .string();
}

// Reply windows a loaded machine still meets: only the replies a test withholds may time out.
UsbPortSettings Quick(const std::string& lock_path) {
  // Short reply windows and a zero settle pause. Reads are taken in 20 ms slices, and the in-use
  // lock goes to the given path instead of the per-user default.
  UsbPortSettings s;
  s.reply_wait = 1000ms;
  s.long_reply_wait = 1000ms;
  s.settle_pause = 0ms;
  s.read_slice = 20ms;
  s.lock_path = lock_path;
  return s;
}

class UsbLink : public ::testing::Test {
 protected:
  // Removes the lock file the fixture's links may have created.
  ~UsbLink() override { std::filesystem::remove(lock_path); }
  // No pty or TCP is needed: the link talks to the server's in-process HID proxy. Settings passed
  // in replace Quick(lock_path) entirely.
  void Start(DeviceServerOptions o = SimOptions(), std::optional<UsbPortSettings> s = std::nullopt) {
    server = std::make_unique<DeviceServer>(std::move(o));
    std::string error;
    ASSERT_TRUE(server->Init(&error)) << error;
    auto link = std::make_unique<UsbPort>(c.command, server->Usb().Proxy(), s ? *s : Quick(lock_path));
    usb = link.get();
    c.command.SetLink(Transport::kUsb, std::move(link));
  }
  int16_t DeviceGain(int ch) { return server->primary().Memory().running.I16(Region::kInput, ch, in_field::kGain); }

  // Declared before server and c, so the path exists when Start builds the link.
  std::string lock_path = TempLockPath();
  std::unique_ptr<DeviceServer> server;
  Console c;  // after the server: the console stops first
  UsbPort* usb = nullptr;
};

TEST_F(UsbLink, CarriesAWholeSession) {
  Start();
  RunSession(c, *server, Transport::kUsb, "");
  EXPECT_EQ(usb->opens(), 1);
}

TEST_F(UsbLink, ADroppedReplyIsWrittenAgain) {
  Start(SimOptions({1}, Faults({"drop:kind=write:times=1"})));
  ASSERT_TRUE(c.Open(Transport::kUsb, ""));
  c.SetInputGain(1, 222);
  EXPECT_TRUE(Eventually([&] { return DeviceGain(1) == 222; }));
  // Over USB a time-out writes again on the same open device. A bad checksum, below, reopens it.
  EXPECT_EQ(usb->opens(), 1) << "a time-out writes again without reopening";
  EXPECT_EQ(c.notes.Count(Note::kLinkLost), 0);
}

TEST_F(UsbLink, ABadChecksumReopensTheDeviceAndWritesAgain) {
  Start(SimOptions({1}, Faults({"checksum:kind=write:times=1"})));
  ASSERT_TRUE(c.Open(Transport::kUsb, ""));
  c.SetInputGain(2, 99);
  // The resent write and the reopen are awaited together, since either may be observed first.
  EXPECT_TRUE(Eventually([&] { return DeviceGain(2) == 99 && usb->opens() == 2; }));
  c.SetInputGain(2, 98);
  EXPECT_TRUE(Eventually([&] { return DeviceGain(2) == 98; }));
  EXPECT_EQ(c.notes.Count(Note::kLinkLost), 0);
}

TEST_F(UsbLink, ASilentDeviceIsLostAfterThreeAttempts) {
  Start(SimOptions({1}, Faults({"drop"})));
  ASSERT_TRUE(c.Open(Transport::kUsb, ""));
  const auto lost = c.notes.WaitFor(Note::kLinkLost);
  ASSERT_TRUE(lost);
  // wparam 2 is the USB transport number; lparam 0 means no removal was seen.
  EXPECT_EQ(lost->wparam, 2);
  EXPECT_EQ(lost->lparam, 0);
  c.command.CloseLink(Transport::kUsb);
  EXPECT_EQ(c.notes.Count(Note::kLinkLost), 0) << "reported once";
}

TEST_F(UsbLink, AnUnpluggedDeviceIsLostAtOnce) {
  // Time-outs far beyond the wait below: only the failing read can end the exchange in time.
  UsbPortSettings s = Quick(lock_path);
  // Sixty seconds is far beyond the five-second wait below, so only the removal can explain the
  // link being lost in time.
  s.reply_wait = 60s;
  Start(SimOptions(), s);
  ASSERT_TRUE(c.Open(Transport::kUsb, ""));
  ASSERT_TRUE(c.command.ReadAllPrograms());
  ASSERT_TRUE(Eventually([&] { return c.command.QueueSize() < 400; }));
  const std::string path = usb->device_path();
  server->Usb().Unplug();
  const auto lost = c.notes.WaitFor(Note::kLinkLost, 5s);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->wparam, 2);
  EXPECT_EQ(lost->lparam, kLostDeviceRemoved) << "the failing read is the removal";
  // The read failure already handled the removal, so a later system notice of it reports nothing.
  EXPECT_FALSE(usb->DeviceRemoved(path)) << "already handled";
  c.command.CloseLink(Transport::kUsb);
  EXPECT_EQ(c.notes.Count(Note::kLinkLost), 0) << "reported once";
  EXPECT_FALSE(c.Open(Transport::kUsb, "")) << "nothing to open while unplugged";
  server->Usb().Plug();
  EXPECT_TRUE(c.Open(Transport::kUsb, ""));
}

// The system names a removed device (by its path) before the link has tried it.
TEST_F(UsbLink, ARemovalNamingTheOpenDeviceLosesTheLinkOnce) {
  Start();
  ASSERT_TRUE(c.Open(Transport::kUsb, ""));
  const std::string path = usb->device_path();
  // A removal naming another path leaves the link alone. Only the open device's path counts, and
  // only the first time.
  EXPECT_FALSE(usb->DeviceRemoved(path + "-other")) << "another device";
  EXPECT_EQ(c.notes.Count(Note::kLinkLost), 0);
  EXPECT_TRUE(usb->DeviceRemoved(path));
  EXPECT_FALSE(usb->DeviceRemoved(path)) << "only once";
  const auto lost = c.notes.WaitFor(Note::kLinkLost);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->lparam, kLostDeviceRemoved);
  c.command.CloseLink(Transport::kUsb);
  EXPECT_EQ(c.notes.Count(Note::kLinkLost), 0) << "reported once";
}

TEST_F(UsbLink, OnlyOneConsoleHoldsTheLink) {
  Start();
  Console other;
  // Both consoles share one lock path, so the second open is refused until the first closes.
  other.command.SetLink(Transport::kUsb,
                        std::make_unique<UsbPort>(other.command, server->Usb().Proxy(), Quick(lock_path)));
  ASSERT_TRUE(c.Open(Transport::kUsb, ""));
  EXPECT_FALSE(other.Open(Transport::kUsb, ""));
  c.command.CloseLink(Transport::kUsb);
  EXPECT_TRUE(other.Open(Transport::kUsb, ""));
  other.command.CloseLink(Transport::kUsb);
}

TEST(UsbInUse, AConsoleThatDiesLeavesNoMarkerBehind) {
  const std::string path = TempLockPath();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    UsbInUseLock lock;
    // Ends without releasing, as a crash would.
    std::_Exit(lock.Acquire(path) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  UsbInUseLock lock;
  EXPECT_TRUE(lock.Acquire(path));
  UsbInUseLock second;
  // A second lock in the same process is refused too, and it succeeds once the first is released.
  EXPECT_FALSE(second.Acquire(path)) << "still exclusive while held";
  lock.Release();
  EXPECT_TRUE(second.Acquire(path));
  std::filesystem::remove(path);
}

TEST(UsbInUse, DefaultLockPathIsPerUser) {
  const std::string path = UsbLockPath();
  EXPECT_NE(path.find("zorvan-usb"), std::string::npos);
  // A path under /tmp/ must contain the user's uid; a path elsewhere passes on the name alone.
  EXPECT_TRUE(path.find("/tmp/") != 0 || path.find(std::to_string(::getuid())) != std::string::npos);
}

// A backend listing several HID devices; records what was opened.
class ListedDevices : public HidBackend {
 public:
  explicit ListedDevices(std::vector<HidDeviceInfo> list) : list_(std::move(list)) {}
  std::vector<HidDeviceInfo> Enumerate(uint16_t, uint16_t) override { return list_; }
  std::unique_ptr<HidDevice> Open(const std::string& path) override {
    opened->push_back(path);
    struct Quiet : HidDevice {
      int Write(const uint8_t*, size_t n) override { return static_cast<int>(n); }
      int Read(uint8_t*, size_t, int) override { return 0; }
    };
    return std::make_unique<Quiet>();
  }
  // Shared so the test can still read the record after the backend has moved into the port.
  std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();

 private:
  std::vector<HidDeviceInfo> list_;
};

TEST(UsbFind, TheFirstDeviceWithTheRightIdentityIsUsed) {
  const std::string lock = TempLockPath();
  Console c;
  // hidraw0 has the wrong release and hidraw1 the wrong vendor. hidraw2 is the first full match,
  // so hidraw3 is never opened.
  auto backend = std::make_unique<ListedDevices>(std::vector<HidDeviceInfo>{
      {"/dev/hidraw0", kUsbVendorId, kUsbProductId, 0x0100},  // another release
      {"/dev/hidraw1", 0x046D, kUsbProductId, kUsbReleaseNumber},
      {"/dev/hidraw2", kUsbVendorId, kUsbProductId, kUsbReleaseNumber},
      {"/dev/hidraw3", kUsbVendorId, kUsbProductId, kUsbReleaseNumber},
  });
  auto opened = backend->opened;
  UsbPort port(c.command, std::move(backend), Quick(lock));
  ASSERT_TRUE(port.Open(""));
  EXPECT_EQ(port.device_path(), "/dev/hidraw2");
  EXPECT_EQ(*opened, (std::vector<std::string>{"/dev/hidraw2", "/dev/hidraw2"})) << "a read and a write handle";
  port.Close();

  // An empty list fails the open and leaves a fixed diagnostic text.
  UsbPort none(c.command, std::make_unique<ListedDevices>(std::vector<HidDeviceInfo>{}), Quick(lock));
  EXPECT_FALSE(none.Open(""));
  EXPECT_EQ(none.diagnostic(), "没有查找到可用设备");
  std::filesystem::remove(lock);
}

}  // namespace
}  // namespace zorvan::linktest
