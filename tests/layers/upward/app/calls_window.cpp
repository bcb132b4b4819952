// A part of the window that holds the window and calls it back.
#include "app/main_window.h"
