// zorvanctl report and diff, offline from scene files and against a simulated device over TCP.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "cli/cli_app.h"
#include "core/operations/locks.h"
#include "core/operations/parameter_files.h"
#include "core/protocol/bytes.h"
#include "core/report/report_export.h"
#include "core/report/report_table.h"
#include "core/text/names.h"
#include "device/device_server.h"
#include "report_support.h"
#include "../cli/cli_run.h"

namespace zorvan {
namespace {

using clitest::Result;
using clitest::RunTool;

// The name "Hall" is the one the PDF titles are expected to show.
SceneContent DefaultScene() {
  SceneContent s;
  SetFactoryDefaults(s.image);
  TextToField("Hall", s.name.data(), kNameSize);
  return s;
}

// The expected text comes from the same table builder the tool uses, so the CLI tests check
// loading, locks, language and output rather than the table's contents.
std::string Tsv(const SceneContent& s, UiLanguage lang) {
  LockFlags locks;
  std::copy(s.lock_flags.begin(), s.lock_flags.end(), locks.flags.begin());
  std::ostringstream out;
  WriteReportTsv(BuildReportTable(s.image, locks, lang), out);
  return out.str();
}

class ReportCliTest : public ::testing::Test {
 protected:
  std::string Scene(const std::string& name, const SceneContent& s) {
    // A failed write is reported but the path is still returned, so the following tool run fails
    // visibly.
    const std::string path = dir.File(name + ".dia1s");
    EXPECT_EQ(WriteSceneFile(path, Edition::kS, s), FileError::kNone);
    return path;
  }
  // A simulated device on loopback TCP whose current program is the scene.
  std::string StartDevice(const SceneContent& s) {
    DeviceServerOptions o;
    // No reply delay, and a single device with id 1.
    o.turnaround_ms = 0;
    o.ids = {1};
    server = std::make_unique<DeviceServer>(o);
    std::string error;
    EXPECT_TRUE(server->Init(&error)) << error;
    // The device memory is read, changed and written back whole: running image, running name, and
    // the lock record built from the scene's flags.
    DeviceMemory m = server->primary().Memory();
    m.running = s.image;
    m.running_name = s.name;
    LockFlags locks;
    std::copy(s.lock_flags.begin(), s.lock_flags.end(), locks.flags.begin());
    m.current_lock = LockRecordToSend(locks);
    server->primary().SetMemory(m);
    // Port 0 lets the system choose a free port, which tcp_port reads back for the --net address.
    EXPECT_TRUE(server->StartTcp("127.0.0.1", 0, false, &error)) << error;
    return "127.0.0.1:" + std::to_string(server->tcp_port());
  }
  void TearDown() override {
    // The server exists only in tests that called StartDevice.
    if (server) server->Stop();
  }

  test::ScratchDir dir;
  std::unique_ptr<DeviceServer> server;
};

TEST_F(ReportCliTest, PrintsTheTableOfASceneAsTabSeparatedText) {
  SceneContent s = DefaultScene();
  TextToField("O'Neil", s.image.Record(Region::kInput, 0), 8);
  s.lock_flags[lock::kInputEq] = 1;
  const std::string path = Scene("hall", s);
  for (auto [flag, lang] : {std::pair{"en", UiLanguage::kEnglish}, std::pair{"zh", UiLanguage::kChinese}}) {
    const Result r = RunTool({"report", "--scene", path, "--lang", flag});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Tsv(s, lang));
  }
  // With no --lang given, the titles come out in English.
  EXPECT_NE(RunTool({"report", "--scene", path}).out.find("Name\tO'Neil\t"), std::string::npos);
}

TEST_F(ReportCliTest, ReportsTheDevicesCurrentProgramWithItsLocks) {
  SceneContent s = DefaultScene();
  s.image.SetI16(Region::kOutput, 2, out_field::kGain, 265);
  s.lock_flags[lock::kInputGain] = 1;
  const std::string net = StartDevice(s);
  const Result r = RunTool({"--net", net, "report"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Tsv(s, UiLanguage::kEnglish));
  // The set input gain lock shows as Lock in the Gain row, so locks also reach the report over the
  // device link.
  EXPECT_NE(r.out.find("Gain\tLock\t"), std::string::npos);
}

TEST_F(ReportCliTest, WritesTheSpreadsheetAndCsvFiles) {
  const SceneContent s = DefaultScene();
  const std::string path = Scene("hall", s);
  // The out folder does not exist yet; the export must create it and confirm on stderr.
  Result r = RunTool({"report", "--scene", path, "--lang", "zh", "--xlsx", dir.File("out/r.xlsx")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "saved " + dir.File("out/r.xlsx") + "\n");
  test::WriteText(dir.File("want.tsv"), Tsv(s, UiLanguage::kChinese));
  EXPECT_EQ(test::CheckXlsx(dir.File("out/r.xlsx"), dir.File("want.tsv")), "OK");
  r = RunTool({"report", "--scene", path, "--csv", dir.File("r.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first 18 bytes are the 3-byte UTF-8 byte order mark followed by the 15 characters of the
  // start of the header.
  EXPECT_EQ(test::ReadText(dir.File("r.csv")).substr(0, 18), "\xEF\xBB\xBFType,CH_A,CH_B,");
}

#if ZORVAN_REPORT_PDF
TEST_F(ReportCliTest, WritesThePrintedReportAsPdf) {
  const std::string path = Scene("hall", DefaultScene());
  const Result r = RunTool({"report", "--scene", path, "--pdf", dir.File("r.pdf")});
  ASSERT_EQ(r.status, 0) << r.err;
  const int pages = test::PdfPages(dir.File("r.pdf"));
  ASSERT_GE(pages, 1);
  const std::string first = test::PdfText(dir.File("r.pdf"), 1, 1);
  const std::string last = test::PdfText(dir.File("r.pdf"), pages, pages);
  // The first page must carry the title, page numbering, a column title, a row title and the
  // version line; the last page must show the final page count and the end of the EQ rows.
  for (const char* want : {"Parameter report - Hall", "Page 1 of", "CH_A", "Name", "KYV540 Version:S-SV1.10"})
    EXPECT_NE(first.find(want), std::string::npos) << want;
  for (std::string want :
       {"Page " + std::to_string(pages) + " of " + std::to_string(pages), std::string("EQ9 Q"), std::string("10000Hz")})
    EXPECT_NE(last.find(want), std::string::npos) << want;

  ASSERT_EQ(RunTool({"report", "--scene", path, "--lang", "zh", "--pdf", dir.File("zh.pdf")}).status, 0);
  const std::string zh = test::PdfText(dir.File("zh.pdf"), 1, 1);
  for (const char* want : {"参数报表 - Hall", "第1页", "通道名", "参量均衡"})
    EXPECT_NE(zh.find(want), std::string::npos) << want;
}
#endif

TEST_F(ReportCliTest, BadTargetsFailWithAMessageAndLeaveNoFile) {
  const std::string path = Scene("hall", DefaultScene());
  std::filesystem::create_directories(dir.path() / "folder");
  // Each export option is tried against an existing folder and against a path below a regular
  // file, neither of which can be written as a file.
  std::vector<std::string> options{"--xlsx", "--csv"};
#if ZORVAN_REPORT_PDF
  options.push_back("--pdf");
#endif
  for (const auto& option : options)
    for (const std::string& target : {dir.File("folder"), std::string("/etc/passwd/x.out")}) {
      const Result r = RunTool({"report", "--scene", path, option, target});
      EXPECT_EQ(r.status, 1) << option << " " << target;
      // The message must name the target's parent folder, cut at the last slash.
      EXPECT_NE(r.err.find(target.substr(0, target.rfind('/'))), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
    }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "folder"));
  // Only the scene and the folder remain, so no temporary file was left.
  EXPECT_EQ(dir.EntryCount(), 2u);  // the scene and the folder
}

// A device or a file may hold any bytes in a name: half a character, escape sequences, a formula. The
// spreadsheet stays valid XML, the terminal is never driven by a name, and a CSV cell never runs as a formula.
TEST_F(ReportCliTest, DamagedAndHostileNamesExportSafely) {
  SceneContent s = DefaultScene();
  // 汉字ABC名 in the device's GBK, cut at eight bytes, inside 名.
  const std::string cut("\xBA\xBA\xD7\xD6" "ABC\xC3", 8);
  // The eight raw bytes are copied directly rather than through TextToField, so the cut character
  // reaches the report as stored.
  std::memcpy(s.image.Record(Region::kInput, 0), cut.data(), 8);
  TextToField("\x1b[2J\x07", s.image.Record(Region::kInput, 1), 8);
  TextToField("=1+2", s.image.Record(Region::kInput, 2), 8);
  // Gain 265 prints as -3.5dB. A value starting with a minus sign must stay unquoted and
  // unprefixed in the CSV.
  s.image.SetI16(Region::kInput, 3, in_field::kGain, 265);
  const std::string path = Scene("hall", s);

  Result r = RunTool({"report", "--scene", path, "--xlsx", dir.File("r.xlsx")});
  ASSERT_EQ(r.status, 0) << r.err;
  // What a spreadsheet program reads back: the readable part of each name, the rest replaced visibly.
  LockFlags locks;
  ReportTable table = BuildReportTable(s.image, locks, UiLanguage::kEnglish);
  std::string want;
  // The expected sheet has the titles as given and every row cell passed through XmlSafe, joined
  // by tabs and newlines.
  for (const auto& c : table.columns) want += (want.empty() ? "" : "\t") + c.title;
  want += "\n";
  for (const auto& row : table.rows) {
    for (size_t c = 0; c < row.size(); ++c) want += (c ? "\t" : "") + XmlSafe(row[c]);
    want += "\n";
  }
  test::WriteText(dir.File("want.tsv"), want);
  EXPECT_EQ(test::CheckXlsx(dir.File("r.xlsx"), dir.File("want.tsv")), "OK");
  // The whole characters before the cut convert, and the half character at the end becomes the
  // replacement character.
  EXPECT_EQ(XmlSafe(table.rows[0][1]), "\xE6\xB1\x89\xE5\xAD\x97" "ABC\xEF\xBF\xBD");

  r = RunTool({"report", "--scene", path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "an escape sequence reached the terminal";
  EXPECT_EQ(r.out.find('\x07'), std::string::npos);
  // The control bytes appear as backslash-escaped text in the tab-separated output.
  EXPECT_NE(r.out.find("\t\\x1b[2J\\x07\t"), std::string::npos) << "shown escaped";

  ASSERT_EQ(RunTool({"report", "--scene", path, "--csv", dir.File("r.csv")}).status, 0);
  const std::string csv = test::ReadText(dir.File("r.csv"));
  // The name is quoted and prefixed with an apostrophe.
  EXPECT_NE(csv.find(",\"'=1+2\","), std::string::npos) << "a name must not open as a formula";
  EXPECT_NE(csv.find(",-3.5dB,"), std::string::npos) << "values stay values";
}

// The PDF writer reports no write errors of its own; onto a full file system the save must fail, say why,
// and keep the old report. A small tmpfs is mounted for the test (root only).
TEST_F(ReportCliTest, AFullFileSystemKeepsTheOldReport) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string mnt = dir.File("small");
  std::filesystem::create_directories(mnt);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount tmpfs here";
  // The destructor detaches the mount lazily, and it also runs when a failed assertion ends the
  // test early.
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};
  const std::string path = Scene("hall", DefaultScene());
  std::vector<std::string> options{"--xlsx", "--csv"};
#if ZORVAN_REPORT_PDF
  options.push_back("--pdf");
#endif
  const std::string old_text = "the report of last week";
  for (const auto& option : options) {
    SCOPED_TRACE(option);
    // option.substr(1) keeps one dash, so the targets are old-xlsx, old-csv and old-pdf.
    const std::string target = mnt + "/old" + option.substr(1);
    test::WriteText(target, old_text);
    // Fill what is left.
    {
      std::ofstream fill(mnt + "/fill", std::ios::binary | std::ios::app);
      const std::string block(4096, 'x');
      // Blocks of 4096 bytes are appended until the stream fails. 1024 blocks would be 4 MiB, more
      // than the 256 KiB mount holds, so the loop ends at a full file system.
      for (int i = 0; i < 1024 && fill; ++i) fill << block << std::flush;
    }
    const Result r = RunTool({"report", "--scene", path, option, target});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("saved"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(target), std::string::npos) << r.err;
    // Only the csv and pdf messages are required to carry the system's out-of-space text.
    if (option != "--xlsx") {
      EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    }
    EXPECT_EQ(test::ReadText(target), old_text);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(mnt)) ++entries;
    // The old files of earlier options stay. The count is therefore the fill file plus one old
    // file per option so far, and any extra entry is a leftover temporary file.
    EXPECT_EQ(entries, 2u + (&option - options.data())) << "a temporary file was left behind";
    // Removing the fill frees space, so the next option's old file can be written.
    std::filesystem::remove(mnt + "/fill");
  }
}

// A read-only file in a writable folder is kept, as a text editor would, and the tool says so.
TEST_F(ReportCliTest, AReadOnlyTargetIsRefusedAndKept) {
  const std::string path = Scene("hall", DefaultScene());
  for (const std::string option : {"--xlsx", "--csv"}) {
    const std::string target = dir.File("locked" + option.substr(1));
    test::WriteText(target, "keep");
    // Mode 0444 makes the file read-only for owner, group and others.
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    const Result r = RunTool({"report", "--scene", path, option, target});
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_NE(r.err.find(target + ": the file is read-only"), std::string::npos) << r.err;
    EXPECT_EQ(test::ReadText(target), "keep");
  }
}

TEST_F(ReportCliTest, UsageAndFileErrors) {
  const std::string path = Scene("hall", DefaultScene());
  // Two export targets at once and an unknown language are usage errors with status 2. A missing
  // scene file and a device report without --net give status 1.
  EXPECT_EQ(RunTool({"report", "--scene", path, "--xlsx", "a.xlsx", "--csv", "b.csv"}).status, 2);
  EXPECT_EQ(RunTool({"report", "--lang", "fr", "--scene", path}).status, 2);
  const Result missing = RunTool({"report", "--scene", dir.File("none.dia1s")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.dia1s"), std::string::npos);
  const Result no_link = RunTool({"report"});
  EXPECT_EQ(no_link.status, 1);
  EXPECT_NE(no_link.err.find("a link is needed"), std::string::npos);
}

struct DiffCase {
  const char* what;
  std::function<void(SceneContent&)> change;
  int status;
  std::string out;
};

// Each output line holds the channel, the parameter, the first value and the second value. Status
// 0 means equal and 1 means a difference.
TEST_F(ReportCliTest, DiffPrintsOneLinePerDifferingParameter) {
  const DiffCase cases[] = {
      {"equal", [](SceneContent&) {}, 0, ""},
      {"one gain", [](SceneContent& s) { s.image.SetI16(Region::kInput, 1, in_field::kGain, 265); }, 1,
       "in2\tGain\t0.0dB\t-3.5dB\n"},
      {"a lock", [](SceneContent& s) { s.lock_flags[lock::kOutputMute] = 1; }, 1,
       "out1\tMute\tON\tLock\nout2\tMute\tON\tLock\nout3\tMute\tON\tLock\nout4\tMute\tON\tLock\n"
       "out5\tMute\tON\tLock\nout6\tMute\tON\tLock\nout7\tMute\tON\tLock\nout8\tMute\tON\tLock\n"},
      {"report order",
       [](SceneContent& s) {
         // The output is changed before the input, yet the input line prints first, so lines
         // follow report order, not order of change.
         s.image.SetI16(Region::kOutput, 7, out_field::kDelay, 481);
         s.image.SetU8(Region::kInput, 0, in_field::kOn, 0);
       },
       1, "in1\tMute\tON\tMute\nout8\tDelay\t0.000ms\t11ms\n"},
  };
  const std::string a = Scene("a", DefaultScene());
  for (const auto& c : cases) {
    SceneContent s = DefaultScene();
    c.change(s);
    // File b is rewritten for every case, while a stays the default scene.
    const Result r = RunTool({"diff", a, Scene("b", s)});
    EXPECT_EQ(r.status, c.status) << c.what << r.err;
    EXPECT_EQ(r.out, c.out) << c.what;
  }
  SceneContent zh = DefaultScene();
  zh.image.SetU8(Region::kInput, 0, in_field::kPolarity, 0);
  EXPECT_EQ(RunTool({"diff", a, Scene("zh", zh), "--lang", "zh"}).out, "in1\t相位\t正相\t反相\n");
}

TEST_F(ReportCliTest, DiffAFileAgainstTheDevice) {
  SceneContent s = DefaultScene();
  // Delay 240 prints as 5.000ms in the expected line.
  s.image.SetI16(Region::kInput, 3, in_field::kDelay, 240);
  const std::string net = StartDevice(s);
  const std::string same = Scene("same", s);
  // "device" can stand for either side of the comparison; a file equal to the device's program
  // gives status 0 and no lines.
  Result r = RunTool({"--net", net, "diff", same, "device"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  r = RunTool({"--net", net, "diff", "device", Scene("defaults", DefaultScene())});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "in4\tDelay\t5.000ms\t0.000ms\n");
  EXPECT_EQ(RunTool({"--net", net, "diff", "device", "device"}).status, 0);
}

TEST_F(ReportCliTest, DiffTroubleIsStatusTwo) {
  const std::string a = Scene("a", DefaultScene());
  EXPECT_EQ(RunTool({"diff", a}).status, 2);
  const Result missing = RunTool({"diff", a, dir.File("none.dia1s")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("none.dia1s"), std::string::npos);
  // In diff, a missing link is status 2, where report uses status 1 for the same case.
  EXPECT_EQ(RunTool({"diff", a, "device"}).status, 2);  // no link given
}

}  // namespace
}  // namespace zorvan
