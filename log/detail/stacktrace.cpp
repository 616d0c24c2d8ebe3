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

// The logger's own frames, which the trace leaves out at its top.
bool IsLoggerFrame(std::string_view fn) {
  static constexpr std::string_view kMarks[] = {
      "brenvoll::log::detail::", "brenvoll::log::StructuredLogger::",
      "brenvoll::log::KeyValueLogger::", "brenvoll::log::Info<", "brenvoll::log::Log<"};
  for (auto m : kMarks) {
    if (fn.find(m) != std::string_view::npos) return true;
  }
  return false;
}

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

std::string CaptureStack() {
  void* pcs[kMaxFrames];
  int n = backtrace(pcs, kMaxFrames);
  // A whole stack ends with the program's entry, which the trace leaves out.
  if (n < kMaxFrames) --n;
  std::vector<Symbolizer::Frame> frames;
  frames.reserve(static_cast<size_t>(std::max(n, 0)));
  // The caller's frames start after the logger's own run of frames; anything above
  // that run (a sanitizer's interceptor of backtrace, say) goes too.
  int start = 0;
  bool in_logger = false;
  for (int i = 0; i < n; ++i) {
    // A return address points after the call; the call itself is one byte before.
    auto pc = reinterpret_cast<uintptr_t>(pcs[i]) - 1;
    frames.push_back(TheSymbolizer().Lookup(pc));
    if (IsLoggerFrame(frames.back().function)) {
      in_logger = true;
      start = i + 1;
    } else if (in_logger) {
      break;
    }
  }
  for (int i = static_cast<int>(frames.size()); i < n; ++i) {
    frames.push_back(TheSymbolizer().Lookup(reinterpret_cast<uintptr_t>(pcs[i]) - 1));
  }
  std::string out;
  for (size_t i = static_cast<size_t>(start); i < frames.size(); ++i) {
    const auto& f = frames[i];
    if (!out.empty()) out.push_back('\n');
    out.append(f.function).append("\n\t").append(f.file).push_back(':');
    out.append(std::to_string(f.line));
  }
  return out;
}

}  // namespace brenvoll::log::detail
