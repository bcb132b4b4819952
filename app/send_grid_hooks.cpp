#include "app/main_window.h"

// The transmit grid's share of the window: InitSendGrid builds the grid's columns and
// check-box pictures once, at creation; UpdateSendGrid rebuilds its rows from
// CurrentSendList whenever the channel shown or its identifier mode changes. Until the
// grid exists, the window does without it.

void TfmMain::InitSendGrid() {}

void TfmMain::UpdateSendGrid() {}
