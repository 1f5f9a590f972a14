// Brisquel.exe on Windows: the program itself lives in _internal/ (as a DLL,
// beside the DLLs it needs), so that self-update replaces one folder. An
// executable linked to a DLL in a subfolder does not start at all, so this
// small launcher, linked with a static runtime, puts _internal on the DLL
// search path, loads the program from there and hands it the arguments.
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

int fail(const std::wstring& what) {
  std::wstring text = what + L" (error " + std::to_wstring(GetLastError()) + L")";
  fwprintf(stderr, L"Brisquel: %ls\n", text.c_str());
  MessageBoxW(nullptr, text.c_str(), L"Brisquel", MB_OK | MB_ICONERROR);
  return 1;
}

}  // namespace

int main() {
  std::wstring exe(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  if (n == 0 || n >= exe.size()) return fail(L"Cannot find the program's folder");
  exe.resize(n);
  std::wstring internal = exe.substr(0, exe.find_last_of(L"\\/")) + L"\\_internal";

  // Only the system folders and _internal: never the working folder.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_USER_DIRS);
  AddDllDirectory(internal.c_str());
  std::wstring dll = internal + L"\\brisquel.dll";
  HMODULE program = LoadLibraryExW(dll.c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
  if (!program) return fail(L"Cannot load " + dll + L"; unpack the whole Brisquel folder again");
  using Entry = int (*)(int, char**);
  auto entry = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(program, "brisquel_entry")));
  if (!entry) return fail(L"The program in " + dll + L" has no entry");

  // The program takes UTF-8 arguments whatever the system's code page.
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; wargv && i < argc; ++i) args.push_back(utf8(wargv[i]));
  if (wargv) LocalFree(wargv);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return entry(static_cast<int>(args.size()), argv.data());
}
#endif
