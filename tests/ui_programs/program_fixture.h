// The console against a simulated device, with the program manager's file dialogs answered from a list of
// paths instead of being shown.
#pragma once

#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTableWidget>

#include <deque>
#include <memory>
#include <mutex>

#include "ui_console/console_fixture.h"
#include "ui/programs/program_dlg.h"
#include "ui/programs/program_files.h"

namespace zorvan::test {

class ProgramTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    AttachFiles();
    ASSERT_TRUE(dir_.isValid());
  }

  void TearDown() override {
    dialog_.reset();  // before the console, its parent
    ConsoleTest::TearDown();
  }

  // After every new console: the file dialogs answer from `answers_`, an empty list cancels.
  void AttachFiles() {
    files_ = new ProgramFiles(*app_, *dlg_);
    files_->SetFileChooser([this](QWidget*, const FileRequest& request) {
      requests_.push_back(request);
      if (answers_.empty()) return QString();
      const QString path = answers_.front();
      answers_.pop_front();
      return path;
    });
    QObject::connect(files_, &ProgramFiles::bankSaveEnded, [this](bool saved) { bank_saves_.push_back(saved); });
  }

  void Restart(DeviceServerOptions options) {
    dialog_.reset();
    StartDevice(options);
    AttachFiles();
  }

  // The device's memory, changed before the console connects.
  template <typename F>
  void ChangeDevice(F change, DeviceServer* server = nullptr) {
    DeviceModel& device = (server ? *server : *server_).primary();
    DeviceMemory m = device.Memory();
    change(m);
    device.SetMemory(m);
  }

  ProgramDlg& Open() {
    dialog_ = std::make_unique<ProgramDlg>(*app_, *dlg_, *files_, dlg_.get());
    dialog_->show();
    return *dialog_;
  }

  template <typename T = QWidget>
  T* Item(int id) {
    T* w = dialog_->findChild<T*>(QString::number(id));
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
  }
  void Press(int id) { Item<QAbstractButton>(id)->click(); }
  QTableWidget* Grid() { return Item<QTableWidget>(2076); }
  QString NameCell(int program) { return Grid()->item(program, 2)->text(); }

  // Waits until the engine has taken the last packet of the running transfer.
  bool Settled() {
    return WaitFor([&] { return !app_->state().busy.load(); }, 20000);
  }

  // Waits until the simulated device's memory satisfies `pred`.
  template <typename Pred>
  bool DeviceHas(Pred pred, DeviceServer* server = nullptr) {
    DeviceModel& device = (server ? *server : *server_).primary();
    return WaitFor([&] { return pred(device.Memory()); }, 20000);
  }

  std::array<uint8_t, kNameSize> ProgramName() {
    std::scoped_lock lock(app_->state().image_lock);
    return app_->state().records.program_name;
  }
  ParameterImage ConsoleImage() {
    std::scoped_lock lock(app_->state().image_lock);
    return app_->state().image;
  }
  QString Status(int id) { return Control<QLineEdit>(id)->text(); }
  QString Path(const QString& name) const { return QDir(dir_.path()).filePath(name); }

  QTemporaryDir dir_;
  ProgramFiles* files_ = nullptr;  // owned by the console
  std::unique_ptr<ProgramDlg> dialog_;
  std::deque<QString> answers_;
  std::vector<FileRequest> requests_;
  std::vector<bool> bank_saves_;
};

inline std::array<uint8_t, kNameSize> NameField(std::string_view text) {
  std::array<uint8_t, kNameSize> f{};
  TextToField(text, f.data(), kNameSize);
  return f;
}

}  // namespace zorvan::test
