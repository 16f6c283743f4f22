// The core headers the console uses.
#pragma once

#include "core/filters/frequency_grid.h"
#include "core/filters/ktveq.h"
#include "core/filters/num_field.h"
#include "core/links/standard_links.h"
#include "core/operations/console_ops.h"
#include "core/operations/locks.h"
#include "core/protocol/command.h"
#include "core/protocol/console_state.h"
#include "core/protocol/data_conver.h"
#include "core/protocol/edition.h"
#include "core/protocol/notifier.h"
#include "core/protocol/packet.h"
#include "device/device_server.h"
