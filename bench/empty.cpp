// The smallest Win32 GUI program: the reference for the memory Wine itself takes.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
