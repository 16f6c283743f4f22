// What a link says when it cannot be opened. These are the links' own words at open time; a link lost
// later is reported with the console's texts instead (OpenFailureMessage).
#pragma once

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

}  // namespace zorvan
