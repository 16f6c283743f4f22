// The application object: owns the one console state, the send engine with its links, the console
// operations, the channel filter models, the pictures and, in demo mode, a simulated device. The main
// window borrows all of them.
#pragma once

#include <memory>
#include <string>

#include "ui/console/core_headers.h"
#include "ui/console/qt_notifier.h"
#include "ui/widgets/skin.h"

namespace zorvan {

struct AppOptions {
  Edition edition = Edition::kS;
  UiLanguage language = UiLanguage::kEnglish;
  LinkSettings links;
  SendEngineTimings timings;
  // Start a simulated device in this process (network on a free loopback port, and the USB link).
  bool demo = false;
};

class ConsoleApp {
 public:
  explicit ConsoleApp(const AppOptions& options = {});
  ~ConsoleApp();
  ConsoleApp(const ConsoleApp&) = delete;
  ConsoleApp& operator=(const ConsoleApp&) = delete;

  ConsoleState& state() { return state_; }
  QtNotifier& notifier() { return notifier_; }
  Command& command() { return *command_; }
  ConsoleOperations& operations() { return *operations_; }
  ChannelModels& models() { return models_; }
  const SkinFactory& skin() const { return skin_; }
  // The simulated device of demo mode; null otherwise.
  DeviceServer* demo_device() { return demo_.get(); }
  // "127.0.0.1:PORT" of the simulated device, empty without one.
  std::string demo_address() const;
  const std::string& demo_error() const { return demo_error_; }

 private:
  ConsoleState state_;
  QtNotifier notifier_;
  SkinFactory skin_;
  ChannelModels models_;
  // Declared before the engine: the engine closes its links before the device goes away.
  std::unique_ptr<DeviceServer> demo_;
  std::string demo_error_;
  std::unique_ptr<Command> command_;
  std::unique_ptr<ConsoleOperations> operations_;
};

}  // namespace zorvan
