#include "log/detail/stacktrace.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace brenvoll::log::detail {
namespace {

constexpr int kMaxFrames = 64;

std::string Demangle(const char* name) {
  if (name == nullptr) return "unknown";
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> d(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(name);
}

// One libdw session for the process, made on first use. libdw is not thread-safe, so
// every lookup holds the mutex.
class Symbolizer {
 public:
  struct Frame {
    std::string function;
    std::string file;
    int line = 0;
  };

  Frame Lookup(uintptr_t pc) {
    std::lock_guard lock(mu_);
    Frame f;
    if (!Ready()) return {"unknown", "unknown", 0};
    Dwfl_Module* mod = dwfl_addrmodule(dwfl_, pc);
    if (mod == nullptr) {
      // A library loaded after the first lookup: report the modules again once.
      Report();
      mod = dwfl_addrmodule(dwfl_, pc);
    }
    f.function = Demangle(mod ? dwfl_module_addrname(mod, pc) : nullptr);
    if (Dwfl_Line* line = mod ? dwfl_module_getsrc(mod, pc) : nullptr) {
      int lineno = 0;
      const char* file = dwfl_lineinfo(line, nullptr, &lineno, nullptr, nullptr, nullptr);
      if (file != nullptr) {
        f.file = file;
        f.line = lineno;
      }
    }
    if (f.file.empty()) f.file = "unknown";
    return f;
  }

 private:
  bool Ready() {
    if (dwfl_ != nullptr) return true;
    if (failed_) return false;
    dwfl_ = dwfl_begin(&callbacks_);
    if (dwfl_ == nullptr) {
      failed_ = true;
      return false;
    }
    Report();
    return true;
  }

  void Report() {
    dwfl_report_begin(dwfl_);
    dwfl_linux_proc_report(dwfl_, getpid());
    dwfl_report_end(dwfl_, nullptr, nullptr);
  }

  std::mutex mu_;
  Dwfl* dwfl_ = nullptr;
  bool failed_ = false;
  char* debuginfo_path_ = nullptr;
  Dwfl_Callbacks callbacks_{dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr,
                            &debuginfo_path_};
};

Symbolizer& TheSymbolizer() {
  static auto* s = new Symbolizer;  // never destroyed: threads may log during exit
  return *s;
}

}  // namespace

std::string CaptureStack(const void* caller_pc) {
  void* pcs[kMaxFrames];
  int n = backtrace(pcs, kMaxFrames);
  // A whole stack ends with the program's entry, which the trace leaves out.
  if (n < kMaxFrames) --n;
  // The caller's frame is the one that returns to `caller_pc`; everything above it
  // is the logger's own (or a sanitizer's interceptor of backtrace). When it cannot
  // be found, only this function's own frame goes.
  int start = n > 0 ? 1 : 0;
  for (int i = 0; i < n; ++i) {
    if (pcs[i] == caller_pc) {
      start = i;
      break;
    }
  }
  std::string out;
  for (int i = start; i < n; ++i) {
    // A return address points after the call; the call itself is one byte before.
    const auto f = TheSymbolizer().Lookup(reinterpret_cast<uintptr_t>(pcs[i]) - 1);
    if (!out.empty()) out.push_back('\n');
    out.append(f.function).append("\n\t").append(f.file).push_back(':');
    out.append(std::to_string(f.line));
  }
  return out;
}

}  // namespace brenvoll::log::detail
