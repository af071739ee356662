// The input sender thread: holds the TCP connection to the server's input
// port and sends the device state while play mode is on.
//   socksend   thread entry; ends on g_input_quit
#pragma once
#include <windows.h>

DWORD WINAPI socksend(LPVOID unused);
