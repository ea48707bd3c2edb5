// Resource numbers of the program.
#pragma once

// The program's icon; the window's icon too.
#define IDI_APP_ICON 101
