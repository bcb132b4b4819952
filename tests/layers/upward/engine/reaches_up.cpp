// Against the direction: the engine reaches up into the window.
#include "app/main_window.h"
