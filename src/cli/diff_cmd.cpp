/*
 * Compares two programs for `zorvanctl diff`. The arguments are split into an optional `--lang`
 * pair and exactly two names. Each name is loaded through the DeviceReader callback when it is
 * "device", or through ReadReportScene otherwise. Both sources are built into report tables with
 * the same language and name encoding, and DiffReportTables yields the rows that differ, printed
 * one per line. The exit status uses this file's own constants: 0 equal, 1 differ, 2 trouble.
 */
#include <ostream>

#include "cli/report_cmd.h"
#include "core/report/report_table.h"

#include "core/text/names.h"

namespace zorvan {

const char* const kDiffCommandHelp =
    "zorvanctl [LINK] diff A B [--lang en|zh]\n"
    "  Compares two programs parameter by parameter; A and B are each a scene file or \"device\" (the\n"
    "  connected device's current program). Prints one tab-separated line per parameter that differs:\n"
    "  channel (in1..in8, out1..out8), the report's row label, A's text, B's text, in the report's texts\n"
    "  and order (a field under a function lock reads \"Lock\"). Exit status 0 and no output when they are\n"
    "  equal, 1 when they differ, 2 when a file or the device cannot be read or on a usage error.\n";

namespace {

constexpr int kDiffer = 1;
constexpr int kTrouble = 2;

}  // namespace

int RunDiffCommand(const std::vector<std::string>& args, Edition edition, const DeviceReader& device, std::ostream& out,
                   std::ostream& err, const std::string& name_encoding) {
  std::vector<std::string> names;
  UiLanguage lang = UiLanguage::kEnglish;
  for (size_t i = 0; i < args.size(); ++i) {
    // `--lang` takes its value only when it is en or zh; otherwise `--lang` falls through as a
    // name, so `diff a b --lang fr` collects four names and ends in the usage error.
    if (args[i] == "--lang" && i + 1 < args.size() && (args[i + 1] == "en" || args[i + 1] == "zh")) {
      lang = args[++i] == "zh" ? UiLanguage::kChinese : UiLanguage::kEnglish;
      continue;
    }
    names.push_back(args[i]);
  }
  if (names.size() != 2) {
    err << "usage: zorvanctl [LINK] diff A B [--lang en|zh]   (A, B: a scene file or \"device\")\n";
    return kTrouble;
  }
  ReportSource sources[2];
  bool have_device = false;
  ReportSource device_source;
  for (int k = 0; k < 2; ++k) {
    if (names[k] == "device") {
      // Read once when both sides name it.
      if (!have_device && !device(device_source)) return kTrouble;
      have_device = true;
      // Both sides may receive the same copy of the single device read.
      sources[k] = device_source;
      continue;
    }
    std::string error;
    if (!ReadReportScene(names[k], edition, sources[k], error, name_encoding)) {
      err << error << "\n";
      return kTrouble;
    }
  }
  // Both tables are built with the same language and encoding, so labels and texts compare like
  // for like.
  const ReportTable a = BuildReportTable(sources[0].image, sources[0].locks, lang, name_encoding);
  const ReportTable b = BuildReportTable(sources[1].image, sources[1].locks, lang, name_encoding);
  const std::vector<ReportDifference> diffs = DiffReportTables(a, b);
  // Names come from a device or a file: shown with control characters escaped.
  for (const ReportDifference& d : diffs)
    out << d.channel << "\t" << d.label << "\t" << TerminalSafe(d.a) << "\t" << TerminalSafe(d.b) << "\n";
  // Exit 0 only when DiffReportTables finds no differing row.
  return diffs.empty() ? 0 : kDiffer;
}

}  // namespace zorvan
