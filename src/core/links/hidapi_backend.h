// The HID backend on hidapi (hidraw). Present only when hidapi was found at build time.
#pragma once

#include <memory>

#include "core/links/hid_backend.h"

namespace zorvan {

// Null when this build has no hidapi, or it cannot start.
std::unique_ptr<HidBackend> MakeHidapiBackend();

}  // namespace zorvan
