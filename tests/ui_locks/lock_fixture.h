// The console with its lock windows attached, against the simulated device: helpers that walk the lock
// chain as a user does, by clicking its buttons and typing into its entries.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <cstring>
#include <mutex>
#include <string>

#include "core/operations/locks.h"
#include "ui/locks/lock_chain.h"
#include "ui/locks/pass_word_edit.h"
#include "ui_console/console_fixture.h"

namespace zorvan::test {

// The console's lock button, where every chain starts.
inline constexpr int kLockButton = 4884;

// A lock record: bytes 0-5 as given, then the password or six spaces.
inline LockRecord Record(std::array<uint8_t, 6> bits, const std::string& password = "") {
  LockRecord r{};
  std::memcpy(r.data(), bits.data(), 6);
  for (int i = 0; i < 6; ++i) r[6 + i] = i < static_cast<int>(password.size()) ? password[i] : ' ';
  return r;
}

class LockTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    chain_ = AttachLockWindows(*app_, *dlg_);
  }

  // Puts a lock state into the device before the console connects.
  void SetDeviceLocks(const LockRecord& current, const LockRecord& fixed = Record({})) {
    DeviceMemory m = server_->primary().Memory();
    m.current_lock = current;
    m.fixed_lock = fixed;
    server_->primary().SetMemory(m);
  }
  LockRecord DeviceLock() { return server_->primary().Memory().current_lock; }

  // The chain's dialog once it shows step `id`; fails the test otherwise.
  QDialog* Step(int id) {
    const QString name = QString::number(id);
    const bool shown = WaitFor([&] {
      QDialog* d = chain_->Current();
      return d && d->objectName() == name && d->isVisible();
    });
    QDialog* d = chain_->Current();
    EXPECT_TRUE(shown) << "step " << id << " not shown; current "
                       << (d ? d->objectName().toStdString() : std::string("none"));
    return shown ? d : nullptr;
  }
  void Press(int dialog, int button) {
    QDialog* d = Step(dialog);
    ASSERT_NE(d, nullptr);
    auto* b = d->findChild<QPushButton*>(QString::number(button));
    ASSERT_NE(b, nullptr) << "button " << button;
    ASSERT_TRUE(b->isVisible() && b->isEnabled()) << "button " << button << " of " << dialog;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  void Type(int dialog, int entry, const QString& text) {
    QDialog* d = Step(dialog);
    ASSERT_NE(d, nullptr);
    auto* e = d->findChild<PassWordEdit*>(QString::number(entry));
    ASSERT_NE(e, nullptr) << "entry " << entry;
    EXPECT_TRUE(e->text().isEmpty()) << "entries start empty";
    QTest::keyClicks(e, text);
  }
  QCheckBox* Box(int id) {
    QDialog* d = Step(113);
    return d ? d->findChild<QCheckBox*>(QString::number(id)) : nullptr;
  }
  void Tick(int id) {
    QCheckBox* b = Box(id);
    ASSERT_NE(b, nullptr) << "box " << id;
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
  }
  // Closes the current step with its close box.
  void CloseBox() {
    QDialog* d = chain_->Current();
    ASSERT_NE(d, nullptr);
    d->close();
  }
  bool Ended() { return WaitFor([&] { return !chain_->Running(); }); }
  std::string Password() {
    std::scoped_lock lock(app_->state().image_lock);
    return app_->state().locks.password;
  }
  bool Flag(int k) {
    std::scoped_lock lock(app_->state().image_lock);
    return IsLocked(app_->state().locks, k);
  }

  LockChain* chain_ = nullptr;
};

}  // namespace zorvan::test
