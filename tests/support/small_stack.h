#pragma once
// Runs a function on a thread of its own with a stack of a given size: the
// 1 MB every Windows thread gets unless told otherwise, where POSIX gives 8.

#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace brisquel::testing {

inline constexpr std::size_t WINDOWS_STACK = std::size_t(1) << 20;

// Runs `fn` there and waits for it; an exception it throws comes out here.
inline void run_on_stack(std::size_t bytes, const std::function<void()>& fn) {
  struct Job {
    const std::function<void()>* fn;
    std::exception_ptr error;
    void run() {
      try {
        (*fn)();
      } catch (...) {
        error = std::current_exception();
      }
    }
  } job{&fn, nullptr};
#ifdef _WIN32
  HANDLE h = CreateThread(
      nullptr, bytes, [](LPVOID p) -> DWORD {
        static_cast<Job*>(p)->run();
        return 0;
      },
      &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!h) throw std::runtime_error("no thread");
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
#else
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t t;
  const int rc = pthread_create(
      &t, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->run();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("no thread");
  pthread_join(t, nullptr);
#endif
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace brisquel::testing
