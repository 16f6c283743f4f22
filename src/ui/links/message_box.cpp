/*
 * Builds the console's message boxes. The icon follows the kind, the title comes from
 * MessageTitle, and the text and the single OK button are in the console language. ShowMessage
 * runs one such box modally and destroys it once exec returns.
 */
#include "ui/links/message_box.h"

#include <QPushButton>

#include "ui/widgets/skin.h"

namespace zorvan {

QString MessageTitle(UiLanguage language, MessageKind kind) {
  // Only kWarning gets the warning title; kError and kInformation share the information title.
  const TwinText& title = kind == MessageKind::kWarning ? kTitleWarning : kTitleInformation;
  return QString::fromUtf8(title.Pick(language));
}

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, UiLanguage language, const TwinText& text,
                                            MessageKind kind) {
  auto box = std::make_unique<QMessageBox>(parent);
  switch (kind) {
    case MessageKind::kInformation: box->setIcon(QMessageBox::Information); break;
    case MessageKind::kWarning: box->setIcon(QMessageBox::Warning); break;
    case MessageKind::kError: box->setIcon(QMessageBox::Critical); break;
  }
  box->setWindowTitle(MessageTitle(language, kind));
  box->setText(QString::fromUtf8(text.Pick(language)));
  box->setFont(SkinFactory::Font(12, false, static_cast<int>(language)));
  QPushButton* ok = box->addButton(QMessageBox::Ok);
  ok->setText(QString::fromUtf8(TwinText{"确定", "OK"}.Pick(language)));
  box->setDefaultButton(ok);
  // OK is also the escape button, so Escape and the close button end the box as OK does.
  box->setEscapeButton(ok);
  return box;
}

void ShowMessage(QWidget* parent, UiLanguage language, const TwinText& text, MessageKind kind) {
  // The returned unique_ptr is a temporary, so the box is deleted right after exec returns.
  MakeMessageBox(parent, language, text, kind)->exec();
}

}  // namespace zorvan
