// The core's state and operations, as the dialogs use them.
#pragma once

#include "core/operations/console_ops.h"
#include "core/protocol/console_state.h"
