// zorvanctl report and zorvanctl diff: the parameter report from the connected device or a scene file.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/protocol/edition.h"
#include "core/protocol/parameter_image.h"
#include "core/protocol/records.h"

namespace zorvan {

// What a report is made from.
struct ReportSource {
  ParameterImage image;
  LockFlags locks;
  std::string program_name;
};

// Reads the connected device's current program; false after telling the user why.
using DeviceReader = std::function<bool(ReportSource&)>;

extern const char* const kReportCommandHelp;
extern const char* const kDiffCommandHelp;

// `name_encoding`: the code page program and channel names are held in (an iconv name).
int RunReportCommand(const std::vector<std::string>& args, Edition edition, const DeviceReader& device,
                     std::ostream& out, std::ostream& err, const std::string& name_encoding = "GBK");
int RunDiffCommand(const std::vector<std::string>& args, Edition edition, const DeviceReader& device, std::ostream& out,
                   std::ostream& err, const std::string& name_encoding = "GBK");

// Reads a scene file into a source; false with the file's error text.
bool ReadReportScene(const std::string& path, Edition edition, ReportSource& out, std::string& error,
                     const std::string& name_encoding = "GBK");

}  // namespace zorvan
