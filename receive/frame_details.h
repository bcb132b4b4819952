#pragma once

#include "core/can_frame.h"

#include <string>
#include <vector>

// The details pane's text for one frame: its identifier in hexadecimal and decimal with its
// format, its data in hexadecimal, decimal, binary and ASCII, the time fields given (the
// time forms side by side) and, when given, the decoded message below:
//   ID:    18FF50E5 hex = 419385573 dec, 29-bit; length 3
//   hex:   01 A2 41
//   dec:   1 162 65
//   bin:   00000001 10100010 01000001
//   ASCII: ..A
//   time:  ts: 1023   t: 0.023749   time: 14:03:27.123749
std::string FrameDetailsText(const TCanFrame& frame, const std::vector<std::string>& timeFields,
                             const std::string& message);
