/*
 * Implements `zorvanctl report` and the scene loader shared with diff. ReadReportScene turns a
 * scene file into a ReportSource: the image, the lock flags copied into LockFlags, and the program
 * name decoded with the given encoding. RunReportCommand parses its options and takes its source
 * from `--scene`, or else from the DeviceReader callback. It builds one report table, then either
 * prints it as tab-separated text or passes it to a single exporter. PDF output and LocalNow exist
 * only when ZORVAN_HAVE_PDF is set.
 */
#include "cli/report_cmd.h"

#include <ctime>
#include <ostream>

#include "cli/exit_status.h"
#include "core/operations/parameter_files.h"
#include "core/protocol/bytes.h"
#include "core/protocol/data_conver.h"
#include "core/report/print_layout.h"
#include "core/report/report_export.h"
#include "core/report/report_table.h"
#include "core/text/names.h"

#if ZORVAN_HAVE_PDF
#include "ui/reports/report_pdf.h"
#endif

namespace zorvan {

const char* const kReportCommandHelp =
    "zorvanctl [LINK] report [--scene FILE] [--lang en|zh] [--xlsx FILE | --csv FILE | --pdf FILE]\n"
    "  The parameter report of the device's current program, or offline of a scene file: 17 columns (the\n"
    "  row label, inputs CH_A..CH_H, outputs CH_1..CH_8) and 71 rows, fields under a function lock shown as\n"
    "  \"Lock\". Without an output option the table is printed as tab-separated text, the column titles\n"
    "  first. --xlsx writes a spreadsheet (sheet \"ProcessorData\"), --csv comma-separated text, --pdf the\n"
    "  printed report (only in builds with the console). Files are replaced only once fully written.\n";

namespace {

bool ParseLang(const std::string& v, UiLanguage& lang) {
  if (v == "en")
    lang = UiLanguage::kEnglish;
  else if (v == "zh")
    lang = UiLanguage::kChinese;
  else
    return false;
  return true;
}

#if ZORVAN_HAVE_PDF
// localtime_r fills the caller's struct rather than a shared static one.
std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t;
}
#endif

}  // namespace

bool ReadReportScene(const std::string& path, Edition edition, ReportSource& out, std::string& error,
                     const std::string& name_encoding) {
  SceneContent scene;
  std::string reason;
  const FileError e = ReadSceneFile(path, edition, scene, &reason);
  if (e != FileError::kNone) {
    // The message is the file error's English text, then the reader's reason, or the path when no
    // reason was given, with control characters escaped.
    error = std::string(MessageFor(e).Pick(UiLanguage::kEnglish)) + ": " + TerminalSafe(reason.empty() ? path : reason);
    return false;
  }
  out.image = scene.image;
  // The flags are cleared first so entries the scene does not supply stay unset; std::copy writes
  // scene.lock_flags.size() entries, which must not exceed out.locks.flags.
  out.locks = LockFlags{};
  std::copy(scene.lock_flags.begin(), scene.lock_flags.end(), out.locks.flags.begin());
  out.program_name = ProgramNameText(scene.name.data(), name_encoding);
  return true;
}

int RunReportCommand(const std::vector<std::string>& args, Edition edition, const DeviceReader& device,
                     std::ostream& out, std::ostream& err, const std::string& name_encoding) {
  std::string scene, xlsx, csv, pdf;
  UiLanguage lang = UiLanguage::kEnglish;
  int outputs = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    // An option with no following value, an unknown word, or `--lang` with a value ParseLang
    // rejects all fall to the usage error below.
    if (a == "--scene" && has_value)
      scene = args[++i];
    else if (a == "--lang" && has_value && ParseLang(args[i + 1], lang))
      ++i;
    else if (a == "--xlsx" && has_value)
      xlsx = args[++i], ++outputs;
    else if (a == "--csv" && has_value)
      csv = args[++i], ++outputs;
    else if (a == "--pdf" && has_value)
      pdf = args[++i], ++outputs;
    else {
      err << "usage: zorvanctl [LINK] report [--scene FILE] [--lang en|zh] [--xlsx FILE | --csv FILE | --pdf FILE]\n";
      return kUsage;
    }
  }
  // Counting outputs rather than checking names also catches repeats: `--csv x --csv y` counts 2
  // and is refused.
  if (outputs > 1) {
    err << "report writes one file: --xlsx, --csv or --pdf\n";
    return kUsage;
  }
#if !ZORVAN_HAVE_PDF
  if (!pdf.empty()) {
    err << "--pdf needs a build with the console (ZORVAN_BUILD_UI=ON); --xlsx and --csv work here\n";
    return kUsage;
  }
#endif
  ReportSource source;
  if (!scene.empty()) {
    std::string error;
    if (!ReadReportScene(scene, edition, source, error, name_encoding)) {
      err << error << "\n";
      return kFailed;
    }
  } else if (!device(source)) {
    return kFailed;
  }
  const ReportTable table = BuildReportTable(source.image, source.locks, lang, name_encoding);
  if (outputs == 0) {
    WriteReportTsv(table, out);
    return 0;
  }
  // outputs is exactly 1 here, so only one of the exporters below runs and sets o.
  ExportOutcome o;
  if (!xlsx.empty()) o = ExportReportXlsx(table, xlsx);
  if (!csv.empty()) o = ExportReportCsv(table, csv);
#if ZORVAN_HAVE_PDF
  if (!pdf.empty()) o = WriteReportPdf(table, ReportPrintTexts(edition, lang, source.program_name, LocalNow()), pdf);
#endif
  if (!o.done) {
    err << TerminalSafe(o.reason) << "\n";
    return kFailed;
  }
  // The confirmation goes to err, leaving out unused on the export path.
  err << "saved " << TerminalSafe(o.path) << "\n";
  return 0;
}

}  // namespace zorvan
