/*
 * Feeds PartialTransferText tallies of acknowledged writes against total writes and expects the
 * exact explanation, or an empty string when every write was acknowledged or no transfer ran. A
 * scene transfer's 51 writes fall into groups of 3, 16, 16 and 16; a bank's writes fall into
 * programs of 18. The retry hint picks the closing sentence and the language picks the wording.
 */
#include "core/operations/transfer_report.h"

#include <gtest/gtest.h>

namespace zorvan {
namespace {

struct Case {
  // The tally holds the kind, then the total writes, then the acknowledged writes.
  TransferTally tally;
  RetryHint hint;
  UiLanguage lang;
  const char* expected;  // empty: nothing to tell
};

// 40 of 51 fills the first three scene groups (35 writes), leaving 5 of the last 16. In a bank, 40
// writes cover programs 1-2 (36) plus 4 of program 3, while 5 writes complete no program.
const Case kCases[] = {
    {{TransferKind::kScene, 51, 51}, RetryHint::kCommand, UiLanguage::kEnglish, ""},
    {{TransferKind::kNone, 0, 0}, RetryHint::kCommand, UiLanguage::kEnglish, ""},
    {{TransferKind::kScene, 51, 0}, RetryHint::kConsole, UiLanguage::kEnglish,
     "The scene transfer stopped part-way: the device acknowledged 0 of 51 writes (program name and locks 0 of 3, "
     "channels switched off 0 of 16, channel records 0 of 16, channels switched back on 0 of 16). The device may be "
     "left with channels switched off. Repeating the transfer completes it."},
    {{TransferKind::kScene, 51, 40}, RetryHint::kCommand, UiLanguage::kChinese,
     "场景传送中途停止：设备应答了 40/51 项写入（程序名和锁定记录 3/3，关闭通道 16/16，通道参数 16/16，重新打开通道 "
     "5/16）。设备的通道可能仍处于关闭状态。再次运行该命令即可完成传送。"},
    {{TransferKind::kBank, 540, 40}, RetryHint::kCommand, UiLanguage::kEnglish,
     "The bank transfer stopped part-way: the device acknowledged 40 of 540 writes (programs 1-2 written, program 3: "
     "4 of 18 writes; the programs after it keep their old contents). Running the command again completes it."},
    {{TransferKind::kBank, 540, 5}, RetryHint::kCommand, UiLanguage::kEnglish,
     "The bank transfer stopped part-way: the device acknowledged 5 of 540 writes (no program written completely, "
     "program 1: 5 of 18 writes; the programs after it keep their old contents). Running the command again "
     "completes it."},
};

TEST(TransferReport, SaysWhatWasWrittenWhatIsLeftAndHowToFinish) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(PartialTransferText(c.tally, c.hint, c.lang), c.expected);
  }
}

}  // namespace
}  // namespace zorvan
