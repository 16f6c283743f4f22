// The program manager's device side: recall, store, delete, names, the header row and the system locks.
#include <QLineEdit>
#include <QRadioButton>
#include <QPushButton>

#include "program_fixture.h"

namespace zorvan::test {
namespace {

// A stored program that differs from everything else on the device.
void MarkProgram(DeviceMemory& m, int p, std::string_view name) {
  ProgramSlot& slot = m.programs.Program(p);
  slot.image = m.running;
  slot.image.SetI16(Region::kInput, 2, in_field::kGain, -120 + p);
  slot.image.SetU8(Region::kOutput, 5, out_field::kDelay, static_cast<uint8_t>(p));
  TextToField(name, slot.name.data(), kNameSize);
  LockFlags flags;
  flags.flags[lock::kInputEq] = 1;
  slot.lock = flags.ToRecord();
}

// Before any press the dialog stands on program 1 with no row selected, 1776 and 1790 checked and
// the action button reading Save; the device name for slot 2 reaches the grid through the read.
TEST_F(ProgramTest, OpensOnProgramOneInStoreModeWithTheDeviceNames) {
  ChangeDevice([](DeviceMemory& m) { MarkProgram(m, 2, "Panel talk"); });
  ConnectAndRead();
  ASSERT_TRUE(Settled());
  Open();
  EXPECT_EQ(dialog_->SelectedProgram(), 1);
  EXPECT_TRUE(Grid()->selectedItems().isEmpty());
  EXPECT_TRUE(Item<QRadioButton>(1776)->isChecked());
  EXPECT_TRUE(Item<QRadioButton>(1790)->isChecked());
  EXPECT_EQ(Item<QPushButton>(1093)->text(), "Save");
  // One header row above thirty program rows, so row 30 is Program30 and row n always holds
  // program n.
  EXPECT_EQ(Grid()->rowCount(), 31);
  EXPECT_EQ(Grid()->item(0, 0)->text(), "No");
  EXPECT_EQ(Grid()->item(0, 2)->text(), "Name");
  EXPECT_EQ(Grid()->item(30, 0)->text(), "Program30");
  EXPECT_EQ(Grid()->item(30, 1)->text(), "User");
  EXPECT_EQ(NameCell(2), "Panel talk");

  // Pressing 1775 turns the action button into Load, which is why the recall tests press it before
  // 1093.
  Press(1775);
  EXPECT_EQ(Item<QPushButton>(1093)->text(), "Load");
}

TEST_F(ProgramTest, RecallBringsTheStoredProgramIntoTheConsole) {
  ChangeDevice([](DeviceMemory& m) { MarkProgram(m, 7, "Evening"); });
  ConnectAndRead();
  ASSERT_TRUE(Settled());
  // Copied from the device after the read; the inequality below makes sure the recall has
  // something to change.
  const ParameterImage stored = server_->primary().Memory().programs.Program(7).image;
  ASSERT_NE(ConsoleImage(), stored);

  Open();
  Press(1775);
  Grid()->selectRow(7);
  // The recall is judged finished only once one more program read has arrived, within 20 seconds.
  const int reads = program_reads_;
  Press(1093);
  // The dialog closes as soon as the button is pressed, while the recall is still running.
  EXPECT_FALSE(dialog_->isVisible());
  ASSERT_TRUE(WaitFor([&] { return program_reads_ > reads; }, 20000));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(ConsoleImage(), stored);
  EXPECT_EQ(ProgramName(), NameField("Evening"));
  // The session, the number status (1866) and the name status (1865) all follow the recalled slot.
  EXPECT_EQ(app_->operations().session().current_program, 7);
  EXPECT_EQ(Status(1866), "7");
  EXPECT_EQ(Status(1865), "Evening");
  {
    // The console's locks are read under image_lock; after the recall they carry the slot's input
    // EQ flag set by MarkProgram.
    std::scoped_lock lock(app_->state().image_lock);
    EXPECT_TRUE(IsLocked(app_->state().locks, lock::kInputEq));  // the program's lock record
  }
}

TEST_F(ProgramTest, RecallOfAnUnnamedProgramEmptiesTheProgramName) {
  ChangeDevice([](DeviceMemory& m) { MarkProgram(m, 4, ""); });
  ConnectAndRead();
  ASSERT_TRUE(Settled());
  Open();
  Press(1775);
  Grid()->selectRow(4);
  const int reads = program_reads_;
  Press(1093);
  // An empty name is no reason for a message when loading, unlike the Save case in
  // SaveAtOnceStoresProgramOneOrAsksForAName.
  EXPECT_TRUE(messages_.empty());
  EXPECT_FALSE(dialog_->isVisible());
  ASSERT_TRUE(WaitFor([&] { return program_reads_ > reads; }, 20000));
  EXPECT_EQ(ProgramName(), NameField(""));
  EXPECT_EQ(server_->primary().Memory().programs.Program(4).image, ConsoleImage());
}

TEST_F(ProgramTest, StoreWritesTheLiveStateAsTheProgramByteForByte) {
  // Slot 5 is reset to a default ProgramSlot so the stored image, name and lock cannot already
  // match the live ones.
  ChangeDevice([](DeviceMemory& m) { m.programs.Program(5) = ProgramSlot{}; });
  ConnectAndRead();
  ASSERT_TRUE(Settled());
  LockRecord live_lock;
  {
    // The output mute flag is set under image_lock and snapshotted as a record; the store must
    // carry this live lock into the slot.
    std::scoped_lock lock(app_->state().image_lock);
    app_->state().locks.flags[lock::kOutputMute] = 1;
    live_lock = app_->state().locks.ToRecord();
  }
  const ParameterImage live = ConsoleImage();

  Open();
  // The dialog must be the active window before the in-place editor can take focus and receive key
  // clicks.
  QApplication::setActiveWindow(dialog_.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
  Grid()->selectRow(5);
  // Typed in place, surrounding spaces and all.
  QTableWidgetItem* cell = Grid()->item(5, 2);
  Grid()->setCurrentItem(cell);
  Grid()->editItem(cell);
  // The editor is the QLineEdit the grid creates inside its viewport when editItem runs.
  auto* editor = Grid()->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(WaitFor([&] { return editor->hasFocus(); }));
  // The spaces are typed as given; the cell reads "Hall A" once Return commits, so trimming
  // happens on commit.
  QTest::keyClicks(editor, "  Hall A  ");
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_TRUE(WaitFor([&] { return NameCell(5) == "Hall A"; }));
  Press(1093);
  EXPECT_FALSE(dialog_->isVisible());
  // The last record reaches the device after the engine has taken it.
  EXPECT_TRUE(DeviceHas([&](const DeviceMemory& m) { return m.programs.Program(5).image == live; }));

  // The whole slot is read only after DeviceHas saw the image arrive.
  const ProgramSlot stored = server_->primary().Memory().programs.Program(5);
  EXPECT_EQ(stored.image, live);
  EXPECT_EQ(stored.name, NameField("Hall A"));
  // The stored lock is the one snapshotted before Open, mute flag included.
  EXPECT_EQ(stored.lock, live_lock);
  EXPECT_EQ(ProgramName(), NameField("Hall A"));
  EXPECT_EQ(Status(1866), "5");
  EXPECT_EQ(Status(1865), "Hall A");
  std::scoped_lock lock(app_->state().image_lock);
  // The console's own copy of the program store takes the new name as well.
  EXPECT_EQ(app_->state().programs.Program(5).name, NameField("Hall A"));
}

TEST_F(ProgramTest, SaveAtOnceStoresProgramOneOrAsksForAName) {
  ChangeDevice([](DeviceMemory& m) { m.programs.Program(1) = ProgramSlot{}; });
  ConnectAndRead();
  ASSERT_TRUE(Settled());
  Open();
  // Program 1 is selected by default and its name is empty, so Save shows the name prompt, keeps
  // the dialog open and writes nothing.
  Press(1093);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_.back(), "Please enter the name!");
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_EQ(server_->primary().Memory().programs.Program(1).image, ParameterImage{});

  // Setting the cell text directly, without the editor, is enough for the next Save to go through.
  Grid()->item(1, 2)->setText("Morning");
  Press(1093);
  EXPECT_FALSE(dialog_->isVisible());
  const ParameterImage live = ConsoleImage();
  EXPECT_TRUE(DeviceHas([&](const DeviceMemory& m) { return m.programs.Program(1).image == live; }));
  EXPECT_EQ(server_->primary().Memory().programs.Program(1).name, NameField("Morning"));
}

// Names are held in the device's code page (GBK here): 16 bytes hold eight Chinese characters, never half
// of one.
TEST_F(ProgramTest, NamesAreTrimmedAndCutToSixteenBytes) {
  struct Case {
    const char* typed;
    const char* shown;
    const char* stored;  // the bytes on the device
  };
  // Traces: 19 ASCII bytes keep the first 16; six two-byte characters are 12 bytes and fit; nine
  // are 18 bytes, so eight are kept; 15 ASCII plus a two-byte character would need 17, so the
  // character is dropped; a trailing space after 16 bytes is trimmed away.
  const Case cases[] = {
      {"  Stage  ", "Stage", "Stage"},
      {"ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
      {"会议室会议室", "会议室会议室", "\xBB\xE1\xD2\xE9\xCA\xD2\xBB\xE1\xD2\xE9\xCA\xD2"},
      // 18 bytes: the ninth character does not fit whole
      {"会议室会议室会议室", "会议室会议室会议",
       "\xBB\xE1\xD2\xE9\xCA\xD2\xBB\xE1\xD2\xE9\xCA\xD2\xBB\xE1\xD2\xE9"},
      {"ABCDEFGHIJKLMNO会", "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},  // nor one that starts at byte 16
      {"ABCDEFGHIJKLMNOP ", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
  };
  ConnectAndRead();
  ASSERT_TRUE(Settled());
  for (const Case& c : cases) {
    // Reopened on each pass because Save closes the dialog.
    Open();
    Grid()->selectRow(9);
    Grid()->item(9, 2)->setText(QString::fromUtf8(c.typed));
    // The cell already shows the trimmed and cut text after setText, before anything is saved.
    EXPECT_EQ(NameCell(9), QString::fromUtf8(c.shown)) << c.typed;
    Press(1093);
    // Each store settles before the next case begins, so writes to slot 9 do not overlap.
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(DeviceHas([&](const DeviceMemory& m) { return m.programs.Program(9).name == NameField(c.stored); }))
        << c.typed;
    EXPECT_EQ(ProgramName(), NameField(c.stored)) << c.typed;
  }
}

// A name the device holds with spaces around it shows trimmed in the list and in the status field.
TEST_F(ProgramTest, NamesShowTrimmedOfSpaces) {
  // MarkProgram stores the spaces as given, so the device holds the untrimmed bytes.
  ChangeDevice([](DeviceMemory& m) { MarkProgram(m, 4, "  Hall B  "); });
  ConnectAndRead();
  ASSERT_TRUE(Settled());
  Open();
  // The list trims on display; the status field after a recall does the same.
  EXPECT_EQ(NameCell(4), "Hall B");
  Press(1775);
  Grid()->selectRow(4);
  const int reads = program_reads_;
  Press(1093);
  ASSERT_TRUE(WaitFor([&] { return program_reads_ > reads; }, 20000));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Status(1865), "Hall B");
}

// Typing stops where the name would no longer fit 16 bytes in the device's code page (GBK: two bytes for a
// Chinese character).
TEST_F(ProgramTest, TypingStopsAtSixteenBytes) {
  struct Case {
    const char* typed;
    const char* kept;
  };
  const Case cases[] = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0", "ABCDEFGHIJKLMNOP"},
      {"会议室会议室会议室", "会议室会议室会议"},
      {"ABCDEFGHIJKLMNO会P", "ABCDEFGHIJKLMNOP"},
  };
  Open();
  QTableWidget* grid = Grid();
  // The cell's rectangle is taken once and reused; row 3 stays in place across the cases.
  const QRect cell = grid->visualItemRect(grid->item(3, 2));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // A click and then a double click on the name cell open the in-place editor.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    auto* editor = grid->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    // Selecting all makes the next characters replace the previous case's name.
    editor->selectAll();
    // One key event per character, as a keyboard or an input method delivers them.
    for (QChar ch : QString::fromUtf8(c.typed)) {
      // Key code 0 with only the text set, so the byte limit has to act on the text of each event.
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(editor, &press);
    }
    // In the third case 15 bytes plus a two-byte character would make 17, so it is refused, yet
    // the following P fits as the sixteenth byte and is kept.
    EXPECT_EQ(editor->text(), QString::fromUtf8(c.kept));
    // Return commits the editor text to the grid cell.
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(WaitFor([&] { return NameCell(3) == QString::fromUtf8(c.kept); }));
  }
}

TEST_F(ProgramTest, DeleteClearsTheProgramAndKeepsTheDialogOpen) {
  ChangeDevice([](DeviceMemory& m) {
    MarkProgram(m, 4, "Before");
    MarkProgram(m, 5, "Old");
  });
  ConnectAndRead();
  ASSERT_TRUE(Settled());
  // Slot 5 must start with a non-default lock so that the clearing can be seen.
  ASSERT_NE(server_->primary().Memory().programs.Program(5).lock, LockRecord{});
  Open();
  EXPECT_EQ(NameCell(5), "Old");
  Grid()->selectRow(5);
  // Delete asks nothing, leaves the dialog open and empties the name cell at once.
  Press(1798);
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(NameCell(5), "");
  ASSERT_TRUE(Settled());
  // The lock record changes on the device later than the cell does, so it is awaited.
  ASSERT_TRUE(WaitFor([&] { return server_->primary().Memory().programs.Program(5).lock == LockRecord{}; }));
  EXPECT_EQ(server_->primary().Memory().programs.Program(5).name, NameField(""));
  EXPECT_EQ(ProgramName(), NameField(""));
  EXPECT_EQ(Status(1865), "");
  // Its neighbours keep theirs.
  EXPECT_EQ(server_->primary().Memory().programs.Program(4).name, NameField("Before"));
}

TEST_F(ProgramTest, DeviceActionsWithoutALinkAskForIt) {
  struct Case {
    UiLanguage language;
    int button;
    int device_action;  // the radio pressed first
    const char* message;
  };
  const Case cases[] = {
      {UiLanguage::kEnglish, 1093, 1776, "Please open the Link"},
      {UiLanguage::kEnglish, 1093, 1775, "Please open the Link"},
      {UiLanguage::kEnglish, 1798, 1776, "Please open the Link"},
      {UiLanguage::kChinese, 1093, 1776, "请打开连接"},
      {UiLanguage::kChinese, 1798, 1775, "请打开连接"},
  };
  // Taken before any attempt; no case may change it.
  const auto name = ProgramName();
  for (const Case& c : cases) {
    // The language is set on the state before Open, so each dialog opens in that language.
    app_->state().language = c.language;
    messages_.clear();
    Open();
    Press(c.device_action);
    Grid()->selectRow(3);
    Grid()->item(3, 2)->setText("Named");
    // Both modes and both buttons, in both languages, end with the same link prompt.
    Press(c.button);
    ASSERT_EQ(messages_.size(), 1u) << c.button;
    EXPECT_EQ(messages_.back(), QString::fromUtf8(c.message));
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_EQ(ProgramName(), name);
    std::scoped_lock lock(app_->state().image_lock);
    // The typed "Named" never reaches the console's program store, and the session stays on
    // program 0.
    EXPECT_EQ(app_->state().programs.Program(3).name, NameField(""));
    EXPECT_EQ(app_->operations().session().current_program, 0);
  }
}

TEST_F(ProgramTest, TheHeaderRowNeverBecomesTheSelectedProgram) {
  Open();
  Grid()->selectRow(4);
  EXPECT_EQ(dialog_->SelectedProgram(), 4);
  // A click on any of the three header cells leaves program 4 selected.
  for (int col = 0; col < 3; ++col) {
    const QRect cell = Grid()->visualItemRect(Grid()->item(0, col));
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(dialog_->SelectedProgram(), 4) << col;
  }
  // A programmatic selection of row 0 is refused as well.
  Grid()->selectRow(0);
  EXPECT_EQ(dialog_->SelectedProgram(), 4);
  // Clicking program row 1 does change the selection, so the clicks above were delivered.
  const QRect last = Grid()->visualItemRect(Grid()->item(1, 0));
  QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, last.center());
  EXPECT_EQ(dialog_->SelectedProgram(), 1);
}

TEST_F(ProgramTest, NamesAreEditedInPlaceOnlyInStoreMode) {
  Open();
  QTableWidget* grid = Grid();
  // An edit counts as open only while a QLineEdit inside the viewport is visible.
  auto editing = [&] {
    auto* editor = grid->viewport()->findChild<QLineEdit*>();
    return editor && editor->isVisible();
  };
  const QRect cell = grid->visualItemRect(grid->item(2, 2));
  for (int radio : {1775, 1776}) {
    Press(radio);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    // A double click opens the editor only with 1776, the Save mode.
    EXPECT_EQ(editing(), radio == 1776) << radio;
    // Escape closes the editor before the next radio is tried.
    if (editing()) QTest::keyClick(grid->viewport()->findChild<QLineEdit*>(), Qt::Key_Escape);
    ASSERT_FALSE(editing());
  }
  // The number and type columns are never edited.
  QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(grid->item(2, 0)).center());
  EXPECT_FALSE(editing());
}

TEST_F(ProgramTest, SystemLocksDecideWhatTheDialogOffers) {
  struct Case {
    bool load, save, del;
    int device_radio, pc_radio;  // checked
    std::vector<int> disabled;
  };
  // Each of these nine controls must be disabled exactly when its case lists it and enabled
  // otherwise.
  const std::vector<int> all = {1775, 1776, 1093, 1798, 1789, 1790, 1787, 1788, 1791};
  // Load locked disables 1775 and 1787 to 1789; save locked disables 1776, 1790, 1787 and 1788 and
  // moves the checks to 1775 and 1789, so the button reads Load; with both locked every listed
  // control but 1798 is off; the delete lock affects 1798 alone.
  const Case cases[] = {
      {false, false, false, 1776, 1790, {}},
      {true, true, false, 1776, 1790, {1093, 1791, 1775, 1776, 1789, 1790, 1787, 1788}},
      {true, false, false, 1776, 1790, {1775, 1787, 1788, 1789}},
      {false, true, false, 1775, 1789, {1776, 1787, 1788, 1790}},
      {false, false, true, 1776, 1790, {1798}},
      {false, true, true, 1775, 1789, {1776, 1787, 1788, 1790, 1798}},
  };
  for (const Case& c : cases) {
    {
      std::scoped_lock lock(app_->state().image_lock);
      // The flags are written under image_lock before Open, because the dialog takes them when it
      // opens.
      app_->state().locks.flags[lock::kLoadData] = c.load;
      app_->state().locks.flags[lock::kSaveData] = c.save;
      app_->state().locks.flags[lock::kDeleteData] = c.del;
    }
    Open();
    // The label reads like "110" for load, save and delete.
    const std::string label = std::to_string(c.load) + std::to_string(c.save) + std::to_string(c.del);
    EXPECT_TRUE(Item<QRadioButton>(c.device_radio)->isChecked()) << label;
    EXPECT_TRUE(Item<QRadioButton>(c.pc_radio)->isChecked()) << label;
    EXPECT_EQ(Item<QPushButton>(1093)->text(), c.device_radio == 1776 ? "Save" : "Load") << label;
    for (int id : all) {
      const bool off = std::find(c.disabled.begin(), c.disabled.end(), id) != c.disabled.end();
      EXPECT_EQ(Item(id)->isEnabled(), !off) << label << " control " << id;
    }
  }
}

TEST_F(ProgramTest, ChineseTexts) {
  app_->state().language = UiLanguage::kChinese;
  Open();
  EXPECT_EQ(dialog_->windowTitle(), QString::fromUtf8("程序"));
  EXPECT_EQ(Item<QPushButton>(1093)->text(), QString::fromUtf8("保存"));
  EXPECT_EQ(Item<QRadioButton>(1787)->text(), QString::fromUtf8("从电脑调用全部程序"));
  EXPECT_EQ(Grid()->item(0, 1)->text(), QString::fromUtf8("类型"));
  // Row 12 carries the number in the program label in both languages.
  EXPECT_EQ(Grid()->item(12, 0)->text(), QString::fromUtf8("程序12"));
  EXPECT_EQ(Grid()->item(12, 1)->text(), QString::fromUtf8("用户程序"));
  Press(1775);
  // In Chinese the button also changes from its Save text to its Load text after 1775.
  EXPECT_EQ(Item<QPushButton>(1093)->text(), QString::fromUtf8("调用"));
}

}  // namespace
}  // namespace zorvan::test
