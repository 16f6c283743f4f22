// What the report suites share: a scratch folder and the independent readers of the written files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "../operations/temp_dir.h"

namespace zorvan::test {

// A scratch folder that can also tell how many entries it holds (a failed write leaves none behind).
class ScratchDir : public TempDir {
 public:
  size_t EntryCount() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path())) ++n;
    return n;
  }
};

inline std::string ReadText(const std::string& file) {
  std::ifstream f(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void WriteText(const std::string& file, const std::string& text) {
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f << text;
}

// Runs a shell command; returns its exit status and its standard output.
inline int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The page count pdfinfo reads from a PDF; -1 when it cannot read the file.
inline int PdfPages(const std::string& pdf) {
  std::string info;
  if (RunCommand("pdfinfo '" + pdf + "' 2>/dev/null", info) != 0) return -1;
  const auto at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// The text of pages first ... last of a PDF, as pdftotext lays it out.
inline std::string PdfText(const std::string& pdf, int first = 1, int last = 0) {
  std::string text;
  RunCommand("pdftotext -layout -f " + std::to_string(first) + (last ? " -l " + std::to_string(last) : "") + " '" +
                 pdf + "' - 2>/dev/null",
             text);
  return text;
}

// Compares a spreadsheet with a tab-separated table (titles first) using Debian's python3-openpyxl; "OK" when they
// agree, else what differs.
inline std::string CheckXlsx(const std::string& xlsx, const std::string& tsv) {
  std::string out;
  RunCommand(
      std::string("/usr/bin/python3 ") + ZORVAN_REPORT_TEST_DIR + "/check_xlsx.py '" + xlsx + "' '" + tsv + "' 2>&1",
      out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace zorvan::test
