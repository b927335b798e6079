#pragma once

// Shared by the resource script and the window's code.
#define XHS_ICON 1
