/*
 * Turns the tally of a transfer that stopped part-way into one message in English or Chinese. The
 * acknowledged write count is broken down by the order in which the scene or bank writes are
 * queued, so the user sees which stage was reached.
 */
#include "core/operations/transfer_report.h"

#include <algorithm>

#include "core/protocol/parameter_image.h"
#include "core/protocol/records.h"

namespace zorvan {
namespace {

// The order Command::WriteCurrentProgram queues a scene in: the program name and two lock records, every
// channel switched off, every channel record, every channel switched back on.
constexpr int kSceneHead = 3;
// Each of the three channel phases counts as kSceneChannels writes, so a full scene is kSceneHead
// + 3 * kSceneChannels writes.
constexpr int kSceneChannels = 2 * kChannels;
// And Command::WriteAllPrograms, per program: its name, its lock record, its channel records.
constexpr int kBankPerProgram = kBankWritesPerProgram;
// Ties the per-program count that is reported to its parts: name, lock record and 2 * kChannels
// channel records.
static_assert(kBankPerProgram == 2 + 2 * kChannels);

std::string N(int v) { return std::to_string(v); }

// Fills the phases in order, each clamped to its own size. With done = 3 + kSceneChannels + 5 the
// text reads head 3 of 3, off phase complete, 5 channel records, and 0 switched back on.
std::string SceneDone(int done, bool zh) {
  const int head = std::min(done, kSceneHead);
  const int off = std::clamp(done - kSceneHead, 0, kSceneChannels);
  const int records = std::clamp(done - kSceneHead - kSceneChannels, 0, kSceneChannels);
  const int on = std::clamp(done - kSceneHead - 2 * kSceneChannels, 0, kSceneChannels);
  const std::string of = zh ? "/" : " of ";
  std::string s = zh ? "程序名和锁定记录 " : "program name and locks ";
  s += N(head) + of + N(kSceneHead);
  s += zh ? "，关闭通道 " : ", channels switched off ";
  s += N(off) + of + N(kSceneChannels);
  s += zh ? "，通道参数 " : ", channel records ";
  s += N(records) + of + N(kSceneChannels);
  s += zh ? "，重新打开通道 " : ", channels switched back on ";
  s += N(on) + of + N(kSceneChannels);
  return s;
}

// Writes go program by program. With done = 2 * kBankPerProgram + 4 the text reads programs 1-2
// written and program 3 at 4 of kBankPerProgram writes. The trailing clause is left out once every
// program is complete.
std::string BankDone(int done, bool zh) {
  const int complete = std::min(done / kBankPerProgram, kProgramCount);
  const int partial = done % kBankPerProgram;
  std::string s;
  if (zh) {
    s = complete ? "程序 1-" + N(complete) + " 已写入" : "没有完整写入的程序";
    if (complete < kProgramCount)
      s += "，程序 " + N(complete + 1) + " 写入 " + N(partial) + "/" + N(kBankPerProgram) + " 项，其后的程序保持原内容";
  } else {
    s = complete ? "programs 1-" + N(complete) + " written" : "no program written completely";
    if (complete < kProgramCount)
      s += ", program " + N(complete + 1) + ": " + N(partial) + " of " + N(kBankPerProgram) +
           " writes; the programs after it keep their old contents";
  }
  return s;
}

}  // namespace

// Empty unless the tally reports a stop. The acknowledged count is clamped into 0..total before it
// is broken down. Only a scene mentions channels left switched off, because its off phase comes
// before its on phase.
std::string PartialTransferText(const TransferTally& t, RetryHint hint, UiLanguage lang) {
  if (!t.Stopped()) return {};
  const bool zh = lang == UiLanguage::kChinese;
  const int done = std::clamp(t.acknowledged, 0, t.total);
  const bool scene = t.kind == TransferKind::kScene;
  std::string s;
  if (zh) {
    s = std::string(scene ? "场景" : "程序库") + "传送中途停止：设备应答了 " + N(done) + "/" + N(t.total) + " 项写入（" +
        (scene ? SceneDone(done, true) : BankDone(done, true)) + "）。";
    if (scene) s += "设备的通道可能仍处于关闭状态。";
    s += hint == RetryHint::kCommand ? "再次运行该命令即可完成传送。" : "再次执行该传送即可完成。";
  } else {
    s = std::string(scene ? "The scene" : "The bank") + " transfer stopped part-way: the device acknowledged " + N(done) +
        " of " + N(t.total) + " writes (" + (scene ? SceneDone(done, false) : BankDone(done, false)) + ").";
    if (scene) s += " The device may be left with channels switched off.";
    s += hint == RetryHint::kCommand ? " Running the command again completes it." : " Repeating the transfer completes it.";
  }
  return s;
}

}  // namespace zorvan
