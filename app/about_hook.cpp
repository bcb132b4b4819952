#include "app/main_window.h"

#include "app/about_box.h"
#include "ui/message_boxes.h"

// The About box, opened modally from the "About" menu item.

void TfmMain::ShowAbout() {
    TfmAbout box(this);
    TMessageBoxes::Current().ExecDialog(box);
}
