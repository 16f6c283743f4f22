// The core's state and operations for Qt code. `ProgramStore` has a member named like Qt's `slots`
// keyword macro, so the macro is set aside while the core headers are read.
#pragma once

#pragma push_macro("slots")
#undef slots
#include "core/operations/console_ops.h"
#include "core/protocol/console_state.h"
#pragma pop_macro("slots")
