// The virtual-terminal build's half of the seam (src/platform/win32.h includes
// it there only, after <windows.h>): the library's calls that take a port
// name or a handle come here. COM2 and COM6 are served inside the process by
// the simulated printer and weighing board (terminal.cpp); every other name
// and handle (the logos, the trace on D:) goes on to Windows unchanged.
#pragma once

HANDLE TarvikVtCreateFileA(LPCSTR name, DWORD access, DWORD shareMode,
                           LPSECURITY_ATTRIBUTES security, DWORD creation, DWORD flags,
                           HANDLE templateFile);
BOOL TarvikVtCloseHandle(HANDLE handle);
BOOL TarvikVtReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read,
                      LPOVERLAPPED overlapped);
BOOL TarvikVtWriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written,
                       LPOVERLAPPED overlapped);
DWORD TarvikVtGetFileSize(HANDLE handle, LPDWORD sizeHigh);
DWORD TarvikVtGetFileType(HANDLE handle);
BOOL TarvikVtGetCommState(HANDLE handle, LPDCB dcb);
BOOL TarvikVtSetCommState(HANDLE handle, LPDCB dcb);
BOOL TarvikVtGetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts);
BOOL TarvikVtSetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts);
BOOL TarvikVtSetCommMask(HANDLE handle, DWORD mask);
BOOL TarvikVtPurgeComm(HANDLE handle, DWORD flags);

#define CreateFileA TarvikVtCreateFileA
#define CloseHandle TarvikVtCloseHandle
#define ReadFile TarvikVtReadFile
#define WriteFile TarvikVtWriteFile
#define GetFileSize TarvikVtGetFileSize
#define GetFileType TarvikVtGetFileType
#define GetCommState TarvikVtGetCommState
#define SetCommState TarvikVtSetCommState
#define GetCommTimeouts TarvikVtGetCommTimeouts
#define SetCommTimeouts TarvikVtSetCommTimeouts
#define SetCommMask TarvikVtSetCommMask
#define PurgeComm TarvikVtPurgeComm
