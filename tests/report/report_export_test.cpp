// The report's files: the spreadsheet read back by an independent reader, the comma-separated text, the
// proposed name, and the atomic save that never leaves a partial file.
#include "core/report/report_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "core/protocol/bytes.h"
#include "report_support.h"

namespace zorvan {
namespace {

using test::ScratchDir;

// The names need quoting: an apostrophe, a comma and double quotes. Lock flag 12 is set so that a
// lock appears in the table.
ReportTable SampleTable(UiLanguage lang) {
  ParameterImage image;
  SetFactoryDefaults(image);
  TextToField("O'Neil", image.Record(Region::kInput, 0), 8);
  TextToField("a,\"b\"", image.Record(Region::kOutput, 1), 8);
  LockFlags locks;
  locks.flags[12] = 1;
  return BuildReportTable(image, locks, lang);
}

std::string Tsv(const ReportTable& t) {
  std::ostringstream out;
  WriteReportTsv(t, out);
  return out.str();
}

TEST(ReportExport, SpreadsheetReadsBackAsTheTableInBothLanguages) {
  for (UiLanguage lang : {UiLanguage::kEnglish, UiLanguage::kChinese}) {
    ScratchDir dir;
    const ReportTable t = SampleTable(lang);
    const ExportOutcome o = ExportReportXlsx(t, dir.File("report.xlsx"));
    ASSERT_TRUE(o.done) << o.reason;
    EXPECT_EQ(o.path, dir.File("report.xlsx"));
    test::WriteText(dir.File("want.tsv"), Tsv(t));
    EXPECT_EQ(test::CheckXlsx(dir.File("report.xlsx"), dir.File("want.tsv")), "OK");
    // Only report.xlsx and want.tsv are in the folder, so no temporary file remains.
    EXPECT_EQ(dir.EntryCount(), 2u);  // no temporary file left beside it
  }
}

TEST(ReportExport, CsvQuotesWhatNeedsQuotingAndReadsBack) {
  ScratchDir dir;
  const ReportTable t = SampleTable(UiLanguage::kChinese);
  ASSERT_TRUE(ExportReportCsv(t, dir.File("r.csv")).done);
  test::WriteText(dir.File("want.tsv"), Tsv(t));
  std::string out;
  // Python's csv reader opens the file with utf-8-sig to drop the byte order mark, compares the
  // rows with the tab-split expected text, and prints True on a match.
  const int status = test::RunCommand(
      "/usr/bin/python3 -c 'import csv,sys; a=list(csv.reader(open(sys.argv[1],encoding=\"utf-8-sig\",newline=\"\"))); "
      "b=[l.rstrip(\"\\n\").split(\"\\t\") for l in open(sys.argv[2],encoding=\"utf-8\")]; print(a==b)' '" +
          dir.File("r.csv") + "' '" + dir.File("want.tsv") + "'",
      out);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "True\n");
  // The field holding a comma is wrapped in quotes, and its inner quotes are doubled.
  EXPECT_NE(test::ReadText(dir.File("r.csv")).find("\"a,\"\"b\"\"\""), std::string::npos);
}

TEST(ReportExport, TabSeparatedTextHasTheTitlesFirstAndOneLinePerRow) {
  const ReportTable t = SampleTable(UiLanguage::kEnglish);
  const std::string text = Tsv(t);
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.substr(0, 15), "Type\tCH_A\tCH_B\t");
  std::getline(in, line);
  EXPECT_EQ(line.substr(0, 12), "Name\tO'Neil\t");
  int lines = 2;
  while (std::getline(in, line)) ++lines;
  // 72 lines means the title line plus one line per table row.
  EXPECT_EQ(lines, 72);
}

TEST(ReportExport, ProposedNamePadsEveryFieldOfTheLocalTime) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from zero, so month 0 prints as 01; every field is
  // zero-padded.
  t.tm_year = 2027 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 5;
  EXPECT_EQ(ProposedExportName(t), "20270102030405.xlsx");
  t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 58;
  EXPECT_EQ(ProposedExportName(t), "20271231235958.xlsx");
}

TEST(ReportExport, MissingFoldersAreCreatedAndAnExistingFileReplaced) {
  ScratchDir dir;
  // Two missing folders, one with a space in its name, must be created.
  const std::string path = dir.File("venue/hall a/report.xlsx");
  ASSERT_TRUE(ExportReportXlsx(SampleTable(UiLanguage::kEnglish), path).done);
  test::WriteText(dir.File("want.tsv"), Tsv(SampleTable(UiLanguage::kChinese)));
  // The second export replaces the first, and only the Chinese content must remain.
  ASSERT_TRUE(ExportReportXlsx(SampleTable(UiLanguage::kChinese), path).done);
  EXPECT_EQ(test::CheckXlsx(path, dir.File("want.tsv")), "OK");
}

TEST(ReportExport, BadTargetsFailWithTheirPathAndLeaveNothingBehind) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.path() / "folder.xlsx");
  test::WriteText(dir.File("plain"), "x");
  // The targets are a folder named like the file, a path below a regular file, and a path below a
  // system file.
  const std::string targets[] = {dir.File("folder.xlsx"), dir.File("plain/x.xlsx"), "/etc/passwd/x.xlsx"};
  for (const auto& target : targets) {
    const ExportOutcome o = ExportReportXlsx(SampleTable(UiLanguage::kEnglish), target);
    EXPECT_FALSE(o.done) << target;
    EXPECT_NE(o.reason.find(target.substr(0, target.rfind('/'))), std::string::npos) << o.reason;
    EXPECT_NE(ExportMessage(o, UiLanguage::kEnglish).find("The export failed"), std::string::npos);
  }
  // Only folder.xlsx and plain remain, so nothing was created or left behind.
  EXPECT_EQ(dir.EntryCount(), 2u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "folder.xlsx"));
}

TEST(ReportExport, AFailedWriteLeavesTheExistingFileIntact) {
  ScratchDir dir;
  test::WriteText(dir.File("r.xlsx"), "the venue's record");
  // The writer callback receives the temporary path and a reason string; returning false marks the
  // write as failed.
  const ExportOutcome o = WriteFileAtomically(dir.File("r.xlsx"), [](const std::string& temp, std::string& reason) {
    test::WriteText(temp, "half");
    reason = "disk full";
    return false;
  });
  EXPECT_FALSE(o.done);
  // The reason names the final path, not the temporary one, after "cannot write".
  EXPECT_EQ(o.reason, "cannot write " + dir.File("r.xlsx") + ": disk full");
  EXPECT_EQ(test::ReadText(dir.File("r.xlsx")), "the venue's record");
  // The partial temporary file was removed.
  EXPECT_EQ(dir.EntryCount(), 1u);
}

// One writer for every file: an export through a symlink writes the link's target and keeps the link, and
// the replaced file keeps its mode.
TEST(ReportExport, AnExportKeepsALinkAndTheFilesMode) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.path() / "reports");
  const std::string target = dir.File("reports/week.csv");
  test::WriteText(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  // The relative link target resolves from the link's own folder to reports/week.csv.
  std::filesystem::create_symlink("reports/week.csv", dir.path() / "latest.csv");
  const ExportOutcome o = ExportReportCsv(SampleTable(UiLanguage::kEnglish), dir.File("latest.csv"));
  ASSERT_TRUE(o.done) << o.reason;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "latest.csv"));
  EXPECT_EQ(test::ReadText(target), ReportCsvText(SampleTable(UiLanguage::kEnglish)));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The replaced file keeps its 0600 mode rather than getting the mode of a new file.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ReportExport, MessagesNameThePath) {
  ExportOutcome done{true, "/tmp/a.xlsx", "", false};
  EXPECT_EQ(ExportMessage(done, UiLanguage::kChinese), "导出文件保存于/tmp/a.xlsx!");
  EXPECT_EQ(ExportMessage(done, UiLanguage::kEnglish), "The export was saved to /tmp/a.xlsx!");
  // With the fourth field true, the Chinese message starts with a different heading and puts the
  // reason on the next line.
  ExportOutcome stuck{false, "/tmp/a.xlsx", "cannot write /tmp/a.xlsx: Permission denied", true};
  EXPECT_EQ(ExportMessage(stuck, UiLanguage::kChinese),
            "覆盖文件时出错！\ncannot write /tmp/a.xlsx: Permission denied");
}

}  // namespace
}  // namespace zorvan
