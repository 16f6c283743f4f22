/*
 * Checks EnglishEdit's character rules for typed, pasted and already-shown text, ComHeightBox's
 * locking and height, and how CTransparentStatic style bits become Qt text drawing flags. Typing
 * is simulated with one key event per character, so the edit's key handling sees each character's
 * text.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include "ui/widgets/com_height_box.h"
#include "ui/widgets/english_edit.h"
#include "ui/widgets/transparent_static.h"

namespace zorvan {
namespace {

// Types like a keyboard or an input method would: one key press per character, carrying its text.
void Type(QWidget* w, const QString& text) {
  // ASCII characters get their upper-case key code and all others get Key_unknown; the event's
  // text carries the character itself.
  for (QChar c : text) {
    const int key = c.unicode() < 0x80 ? int(QChar(c).toUpper().unicode()) : int(Qt::Key_unknown);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
  }
}

struct TypingCase {
  int mode;
  const char* typed;  // UTF-8
  const char* expected;
};

class EnglishEditTest : public ::testing::TestWithParam<TypingCase> {};

TEST_P(EnglishEditTest, TypedCharactersFollowTheMode) {
  const TypingCase& c = GetParam();
  EnglishEdit edit;
  edit.SetMode(c.mode);
  Type(&edit, QString::fromUtf8(c.typed));
  EXPECT_EQ(edit.text(), QString::fromUtf8(c.expected));
}

// Mode 0 keeps only letters and digits, and mode 2 also keeps space and punctuation; both drop
// double-byte and other non-ASCII characters such as é.
INSTANTIATE_TEST_SUITE_P(Modes, EnglishEditTest,
                         ::testing::Values(TypingCase{0, "ab 1", "ab1"}, TypingCase{2, "ab 1", "ab 1"},
                                           TypingCase{0, "a-b_c.", "abc"}, TypingCase{2, "a-b_c.", "a-b_c."},
                                           TypingCase{0, "中x", "x"}, TypingCase{2, "中x", "x"},
                                           TypingCase{2, "Mic é", "Mic "}));

TEST(EnglishEditRules, BackspaceStillEditsInTheStrictMode) {
  EnglishEdit edit;
  edit.SetMode(EnglishEdit::kAlphanumeric);
  QTest::keyClicks(&edit, "abc");
  // Backspace is expected to pass even though it adds no letter or digit.
  QTest::keyClick(&edit, Qt::Key_Backspace);
  EXPECT_EQ(edit.text(), "ab");
}

TEST(EnglishEditRules, PastedDoubleByteTextIsRefusedToo) {
  EnglishEdit edit;
  edit.SetMode(EnglishEdit::kSingleByte);
  // QLineEdit::insert does not go through key events, so the edit is expected to filter it as
  // well.
  edit.insert(QString::fromUtf8("话筒"));
  EXPECT_EQ(edit.text(), "");
  edit.insert("Mic 2");
  EXPECT_EQ(edit.text(), "Mic 2");
}

// A name read from the device may hold double-byte characters: they can be deleted, never added or repeated.
TEST(EnglishEditRules, AShownDoubleByteNameCanBeEditedButNotExtended) {
  EnglishEdit edit;
  edit.SetMode(EnglishEdit::kSingleByte);
  // Text set for display keeps its double-byte characters, yet inserting another copy of one of
  // them is refused below.
  edit.SetShownText(QString::fromUtf8("主席A"));
  edit.end(false);
  QTest::keyClick(&edit, Qt::Key_Backspace);
  QTest::keyClicks(&edit, "1");
  EXPECT_EQ(edit.text(), QString::fromUtf8("主席1"));
  edit.insert(QString::fromUtf8("席"));
  EXPECT_EQ(edit.text(), QString::fromUtf8("主席1"));
  edit.home(false);
  // Deleting the first double-byte character works, and it cannot be put back afterwards.
  edit.del();
  EXPECT_EQ(edit.text(), QString::fromUtf8("席1"));
  edit.insert(QString::fromUtf8("席"));
  EXPECT_EQ(edit.text(), QString::fromUtf8("席1"));
}

class ComHeightBoxTest : public ::testing::Test {
 protected:
  void Fill() {
    // Cleared first because Lock replaces the entries, so each refill starts from an empty list.
    box.clear();
    for (char c = 'A'; c <= 'H'; ++c) box.addItem(QString("Link %1").arg(c));
  }
  ComHeightBox box;
};

TEST_F(ComHeightBoxTest, LockShowsOnlyTheLockTextAndUnlockRestoresTheSelection) {
  Fill();
  box.Select(2);
  // Locking disables the box and leaves the lock text as its only entry.
  box.Lock(true, "Lock");
  EXPECT_FALSE(box.isEnabled());
  ASSERT_EQ(box.count(), 1);
  EXPECT_EQ(box.currentText(), "Lock");
  EXPECT_EQ(box.GetSelection(), 0);  // reading while locked keeps the remembered entry
  box.Select(5);                     // ignored for the memory while locked
  // The entries are refilled before unlocking; without that there would be no index 2 to restore.
  Fill();
  box.Lock(false, "Lock");
  EXPECT_TRUE(box.isEnabled());
  EXPECT_EQ(box.currentIndex(), 2);
}

TEST_F(ComHeightBoxTest, GetSelectionRemembersTheUsersChoice) {
  Fill();
  // setCurrentIndex stands in for a user's pick; GetSelection reads it back, and unlocking
  // restores it.
  box.setCurrentIndex(6);  // as the user picking an entry
  EXPECT_EQ(box.GetSelection(), 6);
  box.Lock(true, QString::fromUtf8("锁定"));
  Fill();
  box.Lock(false, QString::fromUtf8("锁定"));
  EXPECT_EQ(box.currentIndex(), 6);
}

TEST_F(ComHeightBoxTest, ItemHeightSetsTheSelectionField) {
  box.SetItemHeight(12);
  // A 12 px item height gives an 18 px box, 6 px more than the item.
  EXPECT_EQ(box.height(), 18);
}

struct StyleCase {
  int style;
  int mustHave;
  int mustNotHave;
};

class TransparentStaticTest : public ::testing::TestWithParam<StyleCase> {};

TEST_P(TransparentStaticTest, StaticStyleChoosesTheLayout) {
  CTransparentStatic label;
  label.SetStyle(GetParam().style);
  // Every mustHave bit must be set, and every mustNotHave bit clear, in the resulting flags.
  EXPECT_EQ(label.DrawFlags() & GetParam().mustHave, GetParam().mustHave);
  EXPECT_EQ(label.DrawFlags() & GetParam().mustNotHave, 0);
}

// Left wraps and shows mnemonics; centred and vertically centred text is single-line without
// wrapping; no-prefix drops mnemonics; end-ellipsis drops wrapping.
INSTANTIATE_TEST_SUITE_P(
    Styles, TransparentStaticTest,
    ::testing::Values(StyleCase{CTransparentStatic::kLeft, Qt::TextWordWrap | Qt::TextShowMnemonic, 0},
                      StyleCase{CTransparentStatic::kRight, Qt::AlignRight, 0},
                      StyleCase{CTransparentStatic::kCentre | CTransparentStatic::kCentreVertical,
                                Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, Qt::TextWordWrap},
                      StyleCase{CTransparentStatic::kNoPrefix, 0, Qt::TextShowMnemonic},
                      StyleCase{CTransparentStatic::kEndEllipsis, 0, Qt::TextWordWrap}));

TEST(TransparentStaticText, EllipsisStylesShortenLongText) {
  CTransparentStatic label;
  // 40 px is far too narrow for the caption, so the ellipsis style must cut it and end it with
  // U+2026.
  label.resize(40, 16);
  label.SetText("A very long caption that cannot fit");
  label.SetStyle(CTransparentStatic::kEndEllipsis);
  EXPECT_TRUE(label.DisplayText().endsWith(QChar(0x2026)));
  // Switching back to a wrapping style shows the full text again.
  label.SetStyle(CTransparentStatic::kLeft);
  EXPECT_EQ(label.DisplayText(), "A very long caption that cannot fit");
}

}  // namespace
}  // namespace zorvan
