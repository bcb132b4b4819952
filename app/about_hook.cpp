#include "app/main_window.h"

// The About box, opened modally from the "About" menu item. Until it exists, the item
// shows nothing.

void TfmMain::ShowAbout() {}
