// The one export of the program's DLL on Windows (see launcher.cpp): the
// program's main, compiled under another name, run with the launcher's
// arguments (UTF-8). Its status is the process's exit status.
#ifdef _WIN32
int brisquel_program_main(int argc, char** argv);

extern "C" __declspec(dllexport) int brisquel_entry(int argc, char** argv) {
  return brisquel_program_main(argc, argv);
}
#endif
