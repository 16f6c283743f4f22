// The console's message boxes: text and title in the console language, so every window reports the same way.
#pragma once

#include <QMessageBox>
#include <QString>

#include <memory>

#include "core/protocol/edition.h"

namespace zorvan {

// An error box keeps the information title, as every box of the console does; only its icon differs.
enum class MessageKind { kInformation, kWarning, kError };

QString MessageTitle(UiLanguage language, MessageKind kind = MessageKind::kInformation);
// The box, ready to run; its OK button reads "OK" or "确定".
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, UiLanguage language, const TwinText& text,
                                            MessageKind kind = MessageKind::kInformation);
// Shows the box modally and returns when the user has closed it.
void ShowMessage(QWidget* parent, UiLanguage language, const TwinText& text,
                 MessageKind kind = MessageKind::kInformation);

}  // namespace zorvan
