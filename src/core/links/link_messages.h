// What a link says when it cannot be opened. These are the links' own words at open time; a link lost
// later is reported with the console's texts instead (OpenFailureMessage).
#pragma once

#include <cerrno>
#include <string>

#include "core/protocol/edition.h"
#include "core/protocol/packet.h"

namespace zorvan {

// The serial and USB links only ever had the English text.
inline constexpr TwinText kMsgUnableToOpenComPort{"Unable to open COM-port", "Unable to open COM-port"};
inline constexpr TwinText kMsgUnableToOpenUsb{"Unable to open USB", "Unable to open USB"};
inline constexpr TwinText kMsgUnableToOpenNet{"不能打开网络", "Unable to open Net"};

inline TwinText LinkOpenFailureMessage(Transport link) {
  switch (link) {
    case Transport::kSerial: return kMsgUnableToOpenComPort;
    case Transport::kUsb: return kMsgUnableToOpenUsb;
    case Transport::kNetwork: return kMsgUnableToOpenNet;
    default: return TwinText{"", ""};
  }
}

// A port that exists but may not be opened by this user: serial ports belong to the "dialout" group.
inline constexpr TwinText kMsgSerialPermission{
    "没有打开该串口的权限。请将用户加入 \"dialout\" 组（sudo usermod -aG dialout $USER），然后重新登录。",
    "No permission to open this serial port. Add your user to the \"dialout\" group\n"
    "(sudo usermod -aG dialout $USER), then log out and in again."};

// Why this user cannot open the serial port: 0 when it could (or the reason is not access), else errno.
int SerialAccessError(const std::string& port);

// The open-failure message, with the permission advice when the port was refused for lack of access
// (`access_error` from SerialAccessError).
inline TwinText LinkOpenFailureMessage(Transport link, int access_error) {
  if (link == Transport::kSerial && (access_error == EACCES || access_error == EPERM)) return kMsgSerialPermission;
  return LinkOpenFailureMessage(link);
}

}  // namespace zorvan
