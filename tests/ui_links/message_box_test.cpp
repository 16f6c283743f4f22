// Message boxes carry the text and the title of the console language.
#include "ui/links/core_state.h"  // first: see there

#include <QAbstractButton>
#include <QMessageBox>

#include "core/protocol/data_conver.h"
#include "ui/links/message_box.h"
#include "ui_links_support.h"

namespace zorvan {
namespace {

TEST(MessageBox, TextTitleAndButtonFollowTheLanguage) {
  struct Case {
    UiLanguage lang;
    MessageKind kind;
    const char* title;
    const char* text;
    const char* ok;
    QMessageBox::Icon icon;
  } cases[] = {
      {UiLanguage::kEnglish, MessageKind::kInformation, "Information", "Unable to Open USB", "OK",
       QMessageBox::Information},
      {UiLanguage::kChinese, MessageKind::kInformation, "信息", "不能打开USB", "确定", QMessageBox::Information},
      {UiLanguage::kEnglish, MessageKind::kWarning, "Warning", "Unable to Open USB", "OK", QMessageBox::Warning},
      {UiLanguage::kChinese, MessageKind::kWarning, "警告", "不能打开USB", "确定", QMessageBox::Warning},
      {UiLanguage::kEnglish, MessageKind::kError, "Information", "Unable to Open USB", "OK", QMessageBox::Critical},
      {UiLanguage::kChinese, MessageKind::kError, "信息", "不能打开USB", "确定", QMessageBox::Critical},
  };
  for (const Case& c : cases) {
    // The text is the USB-open failure message, and the parent is null; only the language and the
    // kind vary between rows.
    auto box = MakeMessageBox(nullptr, c.lang, kMsgOpenUsbFailed, c.kind);
    EXPECT_EQ(box->windowTitle(), QString::fromUtf8(c.title));
    EXPECT_EQ(box->text(), QString::fromUtf8(c.text));
    EXPECT_EQ(box->icon(), c.icon);
    // Each box must carry a single button, OK in the box's language.
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().front()->text(), QString::fromUtf8(c.ok));
    // MessageTitle must give the same title as the box, for every language and kind.
    EXPECT_EQ(MessageTitle(c.lang, c.kind), QString::fromUtf8(c.title));
  }
  // No kind is given here, so the call's default kind applies. These pictures are saved only when
  // ZORVAN_UI_SHOTS is set.
  auto box = MakeMessageBox(nullptr, UiLanguage::kChinese, kMsgOpenComFailed);
  uitest::Shot(*box, "message_box_zh");
  box = MakeMessageBox(nullptr, UiLanguage::kEnglish, kMsgOpenComFailed);
  uitest::Shot(*box, "message_box_en");
}

}  // namespace
}  // namespace zorvan
