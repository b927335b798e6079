#pragma once

// Shared by the resource script and the window's code.
#define XHS_ICON 1

// 打开下载文件夹, in the system menu and in the share box's menu. Commands of the system
// menu lie below 0xF000 with the low four bits clear: Windows keeps those bits for itself.
#define XHS_OPEN_FOLDER_COMMAND 0x0010
