#include "ui/console/console_app.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

namespace zorvan {

ConsoleApp::ConsoleApp(const AppOptions& options) : state_(options.edition) {
  SetStartDefaults(state_);
  state_.language = options.language;
  models_.Attach(state_);

  LinkSettings links = options.links;
  HidBackend* usb = nullptr;
  if (options.demo) {
    DeviceServerOptions device;
    device.edition = options.edition;
    demo_ = std::make_unique<DeviceServer>(device);
    std::string error;
    if (demo_->Init(&error) && demo_->StartTcp("127.0.0.1", 0, false, &error)) {
      DeviceMemory memory = demo_->primary().Memory();
      memory.SetDemoState();
      demo_->primary().SetMemory(memory);
      usb = &demo_->Usb();
      // The device is in this process: there is nothing to ping.
      links.net.echo = [](const sockaddr_in&) { return EchoResult{EchoStatus::kReply, 0, 0}; };
    } else {
      demo_error_ = error.empty() ? "the simulated device did not start" : error;
      demo_.reset();
    }
  }

  command_ = std::make_unique<Command>(state_, notifier_, options.timings);
  InstallStandardLinks(*command_, usb, links);
  operations_ = std::make_unique<ConsoleOperations>(state_, *command_);
  // Every edit is handled by some event; once the UI thread has handled its events, anything edited goes
  // out at once instead of waiting for the next meter poll.
  if (QCoreApplication::instance())
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
      QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &notifier_,
                       [this] {
                         if (operations_) operations_->WakeIfEdited();
                       });
}

ConsoleApp::~ConsoleApp() {
  operations_.reset();
  if (command_) command_->Shutdown();
  command_.reset();
  if (demo_) demo_->Stop();
  models_.Detach();
}

std::string ConsoleApp::demo_address() const {
  if (!demo_ || demo_->tcp_port() == 0) return {};
  return demo_->tcp_host() + ":" + std::to_string(demo_->tcp_port());
}

}  // namespace zorvan
