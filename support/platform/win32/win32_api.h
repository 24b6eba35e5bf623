// The Windows calls the platform layer makes, declared with standard types only (and with names
// that are no macros of <windows.h>): win32_api.cpp
// includes <windows.h>, platform_win32.cpp our own platform header, and the two never meet in one
// unit (their WCHAR, DWORD, GUID and function names differ).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "listing.h"

namespace kiv::win32 {

// Windows' CRITICAL_SECTION is built in place in `storage` (our 64-byte, 16-aligned record).
void InitializeCriticalSection(void* storage);
void DeleteCriticalSection(void* storage);
void EnterCriticalSection(void* storage);
void LeaveCriticalSection(void* storage);

void* LoadModule(const char16_t* path);
void* GetProcAddress(void* module, const char* name);
bool FreeLibrary(void* module);
// The module's (or the executable's, for null) full path; empty on failure.
std::u16string ModuleFileName(void* module);

// Every entry of the folder (".", ".." included) in the order Windows gives; false when the
// folder cannot be listed.
bool ListFolder(const std::u16string& folder, std::vector<kiv::platform::ListedEntry>& entries);

// Windows' attributes, or 0xFFFFFFFF when nothing exists at the path.
uint32_t FileAttributes(const char16_t* path);
bool CreateFolder(const char16_t* path);
FILE* OpenFile(const char16_t* path, const char16_t* mode);
void* AlignedAlloc(size_t alignment, size_t size);
void AlignedFree(void* block);

// CSIDL folders and the temporary folder; empty on failure.
std::u16string SpecialFolder(int csidl);
std::u16string TempFolder();

int WideToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* wide, int wideLength, char* narrow,
                    int narrowCapacity, const char* defaultChar, int* usedDefault);
int MultiByteToWide(uint32_t codePage, uint32_t flags, const char* narrow, int narrowLength, char16_t* wide,
                    int wideCapacity);

}  // namespace kiv::win32
