// The password entry: only letters and digits, at most six, whether typed or pasted; shown as asterisks.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/locks/pass_word_edit.h"

namespace zorvan {
namespace {

// Types each character as a key press carrying it, also characters no key of a US keyboard gives.
void TypeText(QWidget* w, const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() < 0x80) {
      QTest::keyClick(w, c.toLatin1());
      continue;
    }
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
  }
}

TEST(PassWordEdit, KeepsOnlyLettersAndDigitsUpToSix) {
  struct Case {
    const char* input;
    const char* kept;
  } cases[] = {
      {"ab12CD", "ab12CD"}, {"ab-1 2!", "ab12"},  {"abcdefgh", "abcdef"}, {"密码Q9", "Q9"},
      {"é9z_", "9z"},       {"\t;'\"\\", ""},      {"Zx9Qw1", "Zx9Qw1"},
  };
  for (bool paste : {false, true}) {
    for (const Case& c : cases) {
      PassWordEdit edit;
      edit.show();
      const QString text = QString::fromUtf8(c.input);
      if (paste) {
        QApplication::clipboard()->setText(text);
        QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
      } else {
        TypeText(&edit, text);
      }
      EXPECT_EQ(edit.text(), QString::fromUtf8(c.kept)) << (paste ? "pasted " : "typed ") << c.input;
    }
  }
}

TEST(PassWordEdit, SeventhCharacterAndBackspace) {
  PassWordEdit edit;
  edit.show();
  QTest::keyClicks(&edit, "abc123");
  QTest::keyClick(&edit, Qt::Key_X);
  EXPECT_EQ(edit.text(), "abc123");
  QTest::keyClick(&edit, Qt::Key_Backspace);
  QTest::keyClick(&edit, 'Z');
  EXPECT_EQ(edit.text(), "abc12Z");
  // A paste into a full field adds nothing.
  QApplication::clipboard()->setText("Q");
  QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit.text(), "abc12Z");
}

TEST(PassWordEdit, ShowsAsterisksAndGivesNothingToTheClipboard) {
  PassWordEdit edit;
  edit.show();
  QTest::keyClicks(&edit, "abc123");
  EXPECT_EQ(edit.echoMode(), QLineEdit::Password);
  EXPECT_EQ(edit.displayText(), "******");
  QApplication::clipboard()->setText("before");
  edit.selectAll();
  QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(&edit, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "before");
}

}  // namespace
}  // namespace zorvan
