#pragma once

#include "core/can_frame.h"

#include <functional>

class QWidget;

// Fills a frame's identifier, length and data from somewhere else (signal values of a DBC
// message): called with the frame the transmit dialog holds, true when it changed it. The
// dialog offers it only when one is set.
using TSignalFill = std::function<bool(QWidget* parent, TCanFrame& frame)>;
