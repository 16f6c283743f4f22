// The program manager's PC actions: scene and bank files through the file dialogs, the bank save after a
// read of all programs, and files that must be refused without changing anything.
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <memory>

#include <sys/fsuid.h>
#include <unistd.h>

#include "program_fixture.h"

namespace zorvan::test {
namespace {

// A file that cannot be opened reads as an empty array, so missing and empty files compare equal.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only if the open succeeds and every byte is written; Truncate lets shorter content replace
// longer old content.
bool WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Only image, name and lock are compared, for programs 1 to kProgramCount.
bool SameSlots(const ProgramStore& a, const ProgramStore& b) {
  for (int p = 1; p <= kProgramCount; ++p) {
    const ProgramSlot& x = a.Program(p);
    const ProgramSlot& y = b.Program(p);
    if (x.image != y.image || x.name != y.name || x.lock != y.lock) return false;
  }
  return true;
}

QByteArray Bytes(const std::vector<uint8_t>& v) {
  // Copies the vector's bytes into a QByteArray of the same size.
  return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// Thirty programs that differ from each other and from the factory ones, lock records in their
// no-password form as files keep them.
void FillPrograms(DeviceMemory& m) {
  // Each slot starts from the running image and changes one input gain and one output delay; for
  // example p = 10 sets gain -170 on input 10 % kChannels and delay 10 on output 13 % kChannels.
  for (int p = 1; p <= kProgramCount; ++p) {
    ProgramSlot& slot = m.programs.Program(p);
    slot.image = m.running;
    slot.image.SetI16(Region::kInput, p % kChannels, in_field::kGain, -200 + 3 * p);
    slot.image.SetU8(Region::kOutput, (p + 3) % kChannels, out_field::kDelay, static_cast<uint8_t>(p));
    TextToField("Show " + std::to_string(p), slot.name.data(), kNameSize);
    LockFlags flags;
    // One function flag and one of nine system flags, both picked from p, so the lock records
    // differ between slots.
    flags.flags[p % lock::kFunctionFlags] = 1;
    flags.flags[lock::kFirstSystem + p % 9] = 1;
    slot.lock = flags.ToRecord();
  }
}

// Runs `act` on the modal window of type T once it appears, and again as long as it stays (an answer given
// while the window was still being set up may not take); stops once it has gone.
template <typename T, typename F>
void WhenModal(F act) {
  // The timer lives on the heap and deletes itself after it stops; target and acted are shared
  // between ticks through shared pointers.
  auto* timer = new QTimer;
  timer->setInterval(10);
  auto target = std::make_shared<QPointer<T>>();
  auto acted = std::make_shared<bool>(false);
  QObject::connect(timer, &QTimer::timeout, [timer, act, target, acted] {
    // The cast is null when there is no modal widget or when it is not a T.
    auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
    // Before the first action any T window is taken; after it, only that same window is acted on
    // again.
    if (w && (!*acted || w == *target)) {
      *acted = true;
      *target = w;
      act(w);
    } else if (*acted) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

class ProgramFileTest : public ProgramTest {
 protected:
  // Opens the dialog, checks a PC radio and presses 1791; the dialog must have closed, and any
  // file dialog is answered from answers_ or, with none queued, cancelled.
  void PcAction(int radio) {
    Open();
    Press(radio);
    Press(1791);
    EXPECT_FALSE(dialog_->isVisible());
  }

  // Moves the console's state away from `image` so a load has something to undo.
  void Disturb() {
    // The gain moves by 7 in both image and shadow, and the program name changes, so a load has
    // all three to restore.
    std::scoped_lock lock(app_->state().image_lock);
    ParameterImage& image = app_->state().image;
    image.SetI16(Region::kInput, 0, in_field::kGain, image.I16(Region::kInput, 0, in_field::kGain) + 7);
    app_->state().shadow = image;
    app_->state().records.program_name = NameField("Other");
  }

  // Image and shadow are written together so the value does not show up as a change still to be
  // sent.
  void SetInputGain(int ch, int value) {
    std::scoped_lock lock(app_->state().image_lock);
    app_->state().image.SetI16(Region::kInput, ch, in_field::kGain, value);
    app_->state().shadow.SetI16(Region::kInput, ch, in_field::kGain, value);
  }
};

TEST_F(ProgramFileTest, FileDialogsOpenInMusicFileWithTheEditionsExtension) {
  // Each edition restarts the device server and must use its own extensions, .dia1s and .dat1s or
  // .dia1j and .dat1j.
  for (Edition e : {Edition::kS, Edition::kJ}) {
    DeviceServerOptions options;
    options.edition = e;
    Restart(options);
    const QString scene = e == Edition::kS ? "*.dia1s" : "*.dia1j";
    const QString bank = e == Edition::kS ? "*.dat1s" : "*.dat1j";
    const QDir music(QDir::current().filePath("MusicFile"));
    ConnectAndRead();
    ASSERT_TRUE(Settled());
    requests_.clear();
    // Three actions with no answers queued record three cancelled requests: open scene, save scene
    // and open bank, each under MusicFile.
    for (int radio : {1789, 1790, 1787}) PcAction(radio);
    ASSERT_EQ(requests_.size(), 3u);
    EXPECT_EQ(requests_[0].kind, FileRequest::kOpen);
    EXPECT_EQ(requests_[0].pattern, music.filePath(scene));
    EXPECT_EQ(requests_[1].kind, FileRequest::kSave);
    EXPECT_EQ(requests_[1].pattern, music.filePath(scene));
    EXPECT_EQ(requests_[2].kind, FileRequest::kOpen);
    EXPECT_EQ(requests_[2].pattern, music.filePath(bank));
    // Cancelled dialogs say nothing.
    EXPECT_TRUE(messages_.empty());
  }
}

TEST_F(ProgramFileTest, SceneSavedAndLoadedBackIsByteIdentical) {
  SetInputGain(3, -55);
  // With no answer queued this only records the request; no link is open.
  PcAction(1790);  // offline: no link is needed
  ASSERT_EQ(requests_.size(), 1u);
  // A name given without an extension is saved with .dia1s appended.
  answers_ = {Path("hall")};
  PcAction(1790);
  const QByteArray first = ReadAll(Path("hall.dia1s"));
  // 1932 bytes in all, the first six a fixed header.
  ASSERT_EQ(first.size(), 1932);
  EXPECT_EQ(first.left(6), QByteArray("\x05" "540.1"));
  // After a scene save the number status reads "PC" and the name status reads the file's base
  // name.
  EXPECT_EQ(Status(1866), "PC");
  EXPECT_EQ(Status(1865), "hall");
  // Saved again under the name it now carries, then changed, loaded and saved elsewhere.
  answers_ = {Path("hall.dia1s")};
  PcAction(1790);
  const QByteArray saved = ReadAll(Path("hall.dia1s"));
  const ParameterImage image = ConsoleImage();
  Disturb();
  ASSERT_TRUE(QDir(dir_.path()).mkdir("copy"));
  // The first answer loads hall.dia1s, the second saves the result as copy/hall.
  answers_ = {Path("hall.dia1s"), Path("copy/hall")};
  PcAction(1789);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(ConsoleImage(), image);
  EXPECT_EQ(ProgramName(), NameField("hall"));
  EXPECT_EQ(Status(1866), "PC");
  PcAction(1790);
  // Load followed by save reproduces the file byte for byte.
  EXPECT_EQ(ReadAll(Path("copy/hall.dia1s")), saved);
}

// A file named in Chinese gives the program name "PC PRO" (the device's rule on its code-page bytes).
TEST_F(ProgramFileTest, AChineseFileNameNamesTheProgramPcPro) {
  const QString name = QString::fromUtf8("会议室");
  answers_ = {Path(name)};
  PcAction(1790);
  EXPECT_EQ(ProgramName(), NameField("PC PRO"));
  EXPECT_EQ(Status(1865), "PC PRO");
  // After saving as hall and loading the Chinese-named file again, the name is once more "PC PRO".
  answers_ = {Path("hall")};
  PcAction(1790);
  answers_ = {Path(name + ".dia1s")};
  PcAction(1789);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(Status(1865), "PC PRO");
}

TEST_F(ProgramFileTest, SceneLoadedWhileLinkedBecomesTheDevicesLiveState) {
  ConnectAndRead();
  ASSERT_TRUE(Settled());
  // The gain change is what the loaded scene must bring back on the device.
  SetInputGain(6, -321);
  const ParameterImage image = ConsoleImage();
  answers_ = {Path("conference12")};
  PcAction(1790);
  // The program name keeps the first nine characters of the file name: "conference12" becomes
  // "conferenc".
  EXPECT_EQ(ProgramName(), NameField("conferenc"));
  Disturb();
  ASSERT_TRUE(Settled());
  answers_ = {Path("conference12.dia1s")};
  PcAction(1789);
  ASSERT_TRUE(Settled());
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(ConsoleImage(), image);
  // The channels are switched back on after the records.
  EXPECT_TRUE(WaitFor([&] { return server_->primary().Memory().running == image; }));
  EXPECT_EQ(Status(1866), "PC");
  EXPECT_EQ(Status(1865), "conferenc");
}

TEST_F(ProgramFileTest, BankReadFromOneDeviceWritesTheSameProgramsToAnother) {
  ChangeDevice(FillPrograms);
  ConnectAndRead();
  ASSERT_TRUE(Settled());
  const ProgramStore original = server_->primary().Memory().programs;

  answers_ = {Path("all")};
  PcAction(1788);
  // bank_saves_ gets one entry per finished bank save; the read of all programs may take up to 60
  // seconds.
  ASSERT_TRUE(WaitFor([&] { return !bank_saves_.empty(); }, 60000));
  EXPECT_TRUE(bank_saves_.back());
  EXPECT_TRUE(messages_.empty());
  const QByteArray bank = ReadAll(Path("all.dat1s"));
  // A six-byte header followed by 56520 bytes of program data.
  ASSERT_EQ(bank.size(), 6 + 56520);

  // A factory-fresh device takes all thirty from the file.
  ASSERT_TRUE(Settled());
  // The link to the first device is closed before address_ points at the second.
  dlg_->ConnectOrDisconnect();
  ASSERT_FALSE(app_->operations().LinkOpen());
  DeviceServer fresh;
  std::string error;
  // Port 0 lets the system pick a free port; tcp_port() reports the one chosen.
  ASSERT_TRUE(fresh.Init(&error) && fresh.StartTcp("127.0.0.1", 0, false, &error)) << error;
  // The fresh device must start out different, or the comparison below proves nothing.
  ASSERT_NE(fresh.primary().Memory().programs.Program(3).name, original.Program(3).name);
  address_ = "127.0.0.1:" + std::to_string(fresh.tcp_port());
  ConnectAndRead();
  ASSERT_TRUE(Settled());
  answers_ = {Path("all.dat1s")};
  PcAction(1787);
  EXPECT_TRUE(messages_.empty());
  // Waits until program 30 matches before reading the whole store.
  EXPECT_TRUE(DeviceHas(
      [&](const DeviceMemory& m) { return m.programs.Program(30).image == original.Program(30).image; }, &fresh));
  const ProgramStore written = fresh.primary().Memory().programs;
  for (int p = 1; p <= kProgramCount; ++p) {
    EXPECT_EQ(written.Program(p).image, original.Program(p).image) << p;
    EXPECT_EQ(written.Program(p).name, original.Program(p).name) << p;
    EXPECT_EQ(written.Program(p).lock, original.Program(p).lock) << p;
  }
  // The link is closed before the server it points at is stopped.
  dlg_->ConnectOrDisconnect();
  fresh.Stop();
}

TEST_F(ProgramFileTest, CancelledBankSaveSaysTheDeviceKeepsItsPrograms) {
  ChangeDevice(FillPrograms);
  ConnectAndRead();
  ASSERT_TRUE(Settled());
  const DeviceMemory before = server_->primary().Memory();
  // With no answer queued the save dialog is cancelled, which counts as a bank save not done.
  PcAction(1788);
  ASSERT_TRUE(WaitFor([&] { return !bank_saves_.empty(); }, 60000));
  EXPECT_FALSE(bank_saves_.back());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_.back(), QString::fromUtf8(kMsgBankNotSaved.en));
  // The device's programs stay as they were and no file is created.
  EXPECT_TRUE(SameSlots(server_->primary().Memory().programs, before.programs));
  EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(ProgramFileTest, BankActionsNeedTheLink) {
  // Without a link neither bank action shows a file dialog or a message.
  PcAction(1787);
  PcAction(1788);
  EXPECT_TRUE(requests_.empty());
  EXPECT_TRUE(messages_.empty());
  // The short wait gives a queued bank save time to show up.
  QTest::qWait(50);
  EXPECT_TRUE(bank_saves_.empty());
}

TEST_F(ProgramFileTest, BadFilesChangeNothing) {
  ConnectAndRead();
  ASSERT_TRUE(Settled());
  SceneContent scene;
  scene.image = ConsoleImage();
  scene.image.SetI16(Region::kOutput, 1, out_field::kGain, -99);
  const QByteArray good = Bytes(EncodeScene(Edition::kS, scene));
  ASSERT_EQ(good.size(), 1932);
  BankContent bank{};
  const QByteArray good_bank = Bytes(EncodeBank(Edition::kS, bank));
  // The scene data with its six-byte header removed, kSceneDataSize bytes.
  QByteArray headerless = good.mid(6);
  ASSERT_EQ(headerless.size(), kSceneDataSize);
  // Folders carrying the file extensions produce the file read error, not the content error.
  ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.dia1s"));
  ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.dat1s"));

  struct Case {
    const char* name;
    int radio;
    QByteArray content;  // empty with a name ending in a folder: not written
    const char* message;
  };
  // Wrong length, the other edition, a missing header or an empty file give "MusicFile read
  // Error"; a folder or a missing path gives "File read Error".
  const Case cases[] = {
      {"short.dia1s", 1789, good.left(1000), "MusicFile read Error"},
      {"long.dia1s", 1789, good + QByteArray(1, '\0'), "MusicFile read Error"},
      {"j.dia1s", 1789, Bytes(EncodeScene(Edition::kJ, scene)), "MusicFile read Error"},
      {"headerless.dia1s", 1789, headerless, "MusicFile read Error"},
      {"empty.dia1s", 1789, QByteArray(), "MusicFile read Error"},
      {"folder.dia1s", 1789, QByteArray(), "File read Error"},
      {"missing.dia1s", 1789, QByteArray(), "File read Error"},
      {"short.dat1s", 1787, good_bank.left(56000), "MusicFile read Error"},
      {"j.dat1s", 1787, Bytes(EncodeBank(Edition::kJ, bank)), "MusicFile read Error"},
      {"folder.dat1s", 1787, QByteArray(), "File read Error"},
  };
  // Snapshots of device, image, name, program store and status that no case may change.
  const DeviceMemory device = server_->primary().Memory();
  const ParameterImage image = ConsoleImage();
  const auto name = ProgramName();
  ProgramStore programs;
  {
    std::scoped_lock lock(app_->state().image_lock);
    programs = app_->state().programs;
  }
  const QString status = Status(1866);
  for (const Case& c : cases) {
    const QString path = Path(c.name);
    // The content is written unless the path is a folder or a "missing" case.
    if (!QFileInfo(path).isDir() && QString(c.name).left(7) != "missing" )
      ASSERT_TRUE(WriteAll(path, c.content)) << c.name;
    messages_.clear();
    answers_ = {path};
    PcAction(c.radio);
    ASSERT_EQ(messages_.size(), 1u) << c.name;
    // The document's text first, then the path and the reason.
    EXPECT_TRUE(messages_.back().startsWith(QString(c.message) + "\n")) << c.name << ": " << messages_.back().toStdString();
    EXPECT_TRUE(messages_.back().contains(path)) << c.name;
    EXPECT_EQ(ConsoleImage(), image) << c.name;
    EXPECT_EQ(ProgramName(), name) << c.name;
    EXPECT_EQ(Status(1866), status) << c.name;
    {
      std::scoped_lock lock(app_->state().image_lock);
      EXPECT_TRUE(SameSlots(app_->state().programs, programs)) << c.name;
    }
    // A failed load leaves the file's bytes as they were.
    if (QFileInfo(path).isFile()) EXPECT_EQ(ReadAll(path), c.content) << c.name;
  }
  ASSERT_TRUE(Settled());
  EXPECT_TRUE(server_->primary().Memory() == device);
  // A bank file named without its extension is passed over in silence.
  ASSERT_TRUE(WriteAll(Path("bank.bin"), good_bank));
  messages_.clear();
  answers_ = {Path("bank.bin")};
  PcAction(1787);
  EXPECT_TRUE(messages_.empty());
  ASSERT_TRUE(Settled());
  EXPECT_TRUE(server_->primary().Memory() == device);
}

// Root passes every permission check; the file system user of this thread is what the checks see.
struct FsUser {
  // setfsuid returns the previous file system uid, which the destructor puts back when the scope
  // ends.
  explicit FsUser(uid_t uid) : saved(static_cast<uid_t>(setfsuid(uid))) {}
  ~FsUser() { setfsuid(saved); }
  uid_t saved;
};

TEST_F(ProgramFileTest, FailedSavesKeepThePreviousFile) {
  ConnectAndRead();
  ASSERT_TRUE(Settled());
  const QByteArray previous("previous contents");
  ASSERT_TRUE(QDir(dir_.path()).mkdir("locked"));
  ASSERT_TRUE(WriteAll(Path("locked/show.dia1s"), previous));
  ASSERT_TRUE(WriteAll(Path("locked/all.dat1s"), previous));
  // The locked folder can be read and entered by anyone but written by no one.
  ASSERT_TRUE(QFile::setPermissions(Path("locked"), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                                         QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
  ASSERT_TRUE(QDir(dir_.path()).mkdir("taken.dia1s"));
  ASSERT_TRUE(QDir(dir_.path()).mkdir("open"));
  const auto everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                        QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                        QFile::ExeOther;
  // The test directory and open are writable by all, so a non-root file system user can create
  // files there.
  ASSERT_TRUE(QFile::setPermissions(dir_.path(), everyone));
  ASSERT_TRUE(QFile::setPermissions(Path("open"), everyone));
  const auto name = ProgramName();
  const QString status = Status(1866);
  {
    // Under root the uid is switched to 65534, because root passes every permission check;
    // otherwise the current uid is kept.
    FsUser nobody(getuid() == 0 ? 65534 : getuid());
    answers_ = {Path("locked/show.dia1s")};
    PcAction(1790);
    answers_ = {Path("taken.dia1s")};
    PcAction(1790);
  }
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_TRUE(messages_[0].startsWith("MusicFile Write Error\n")) << messages_[0].toStdString();
  EXPECT_TRUE(messages_[0].contains(Path("locked/show.dia1s"))) << messages_[0].toStdString();
  EXPECT_TRUE(messages_[1].startsWith("MusicFile Write Error\n")) << messages_[1].toStdString();
  EXPECT_TRUE(messages_[1].contains(Path("taken.dia1s"))) << messages_[1].toStdString();
  EXPECT_EQ(ReadAll(Path("locked/show.dia1s")), previous);
  // A folder taking the target name is left in place, and the save fails with a write error.
  EXPECT_TRUE(QFileInfo(Path("taken.dia1s")).isDir());
  EXPECT_EQ(ProgramName(), name);
  EXPECT_EQ(Status(1866), status);

  // The bank after a read: a failed write asks again rather than losing the programs.
  messages_.clear();
  {
    FsUser nobody(getuid() == 0 ? 65534 : getuid());
    // The first target fails; the second answer is given when the save asks again, and it
    // succeeds.
    answers_ = {Path("locked/all.dat1s"), Path("open/saved")};
    PcAction(1788);
    ASSERT_TRUE(WaitFor([&] { return !bank_saves_.empty(); }, 60000));
  }
  // The owner gets write access back to the locked folder.
  QFile::setPermissions(Path("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_TRUE(bank_saves_.back());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].startsWith("MusicFile Write Error\n")) << messages_[0].toStdString();
  EXPECT_EQ(ReadAll(Path("locked/all.dat1s")), previous);
  // The file saved on the second attempt has the full bank size.
  EXPECT_EQ(ReadAll(Path("open/saved.dat1s")).size(), 6 + 56520);
}

TEST_F(ProgramFileTest, TheDesktopDialogOpensInTheFolderAndAppendsTheExtension) {
  QString seen_directory;
  QStringList seen_filters;
  auto answer = [&](const QString& name) {
    // The real QFileDialog is answered: its directory and filters are recorded, then the bare name
    // is selected and accepted.
    WhenModal<QFileDialog>([&, name](QFileDialog* dialog) {
      seen_directory = dialog->directory().absolutePath();
      seen_filters = dialog->nameFilters();
      dialog->selectFile(name);
      static_cast<QDialog*>(dialog)->accept();
    });
  };
  const FileRequest save{FileRequest::kSave, Path("*.dia1s")};
  answer("hall");
  // The dialog starts in the pattern's folder, filters on its file part and returns the name with
  // .dia1s appended.
  EXPECT_EQ(RunFileDialog(nullptr, save, UiLanguage::kEnglish), Path("hall.dia1s"));
  EXPECT_EQ(seen_directory, QDir(dir_.path()).absolutePath());
  EXPECT_EQ(seen_filters, QStringList{"*.dia1s"});
}

TEST_F(ProgramFileTest, AnAppendedExtensionThatNamesAFileAsksFirst) {
  // "hall.v2" is written as hall.v2.dia1s, which exists: the answer decides.
  ASSERT_TRUE(WriteAll(Path("hall.v2.dia1s"), "x"));
  // A name that already has the extension, or one whose appended form names no file, is accepted
  // without asking.
  EXPECT_TRUE(ConfirmAppendedName(nullptr, Path("hall.dia1s"), ".dia1s", UiLanguage::kEnglish));
  EXPECT_TRUE(ConfirmAppendedName(nullptr, Path("new.v2"), ".dia1s", UiLanguage::kEnglish));
  // hall.v2 would be written as hall.v2.dia1s, which exists, so No refuses and Yes accepts.
  for (auto [button, expected] : {std::pair{QMessageBox::No, false}, std::pair{QMessageBox::Yes, true}}) {
    QString question;
    WhenModal<QMessageBox>([&, button](QMessageBox* box) {
      question = box->text();
      box->button(button)->click();
    });
    EXPECT_EQ(ConfirmAppendedName(nullptr, Path("hall.v2"), ".dia1s", UiLanguage::kEnglish), expected);
    // The question begins with the English replace-file message.
    EXPECT_TRUE(question.startsWith(QString::fromUtf8(kMsgReplaceFile.en))) << question.toStdString();
  }
}

}  // namespace
}  // namespace zorvan::test
