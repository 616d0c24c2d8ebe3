#include "log/detail/stacktrace.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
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
    // The line is one of the function named above, not of code inlined into it.
    const bool inlined = mod != nullptr && CallSiteOfInlined(mod, pc, f);
    if (Dwfl_Line* line = mod && !inlined ? dwfl_module_getsrc(mod, pc) : nullptr) {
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
  // When `pc` lies in code inlined into its function, the place in that function
  // where the outermost inlined call stands: the logger's level methods are inlined
  // into the caller, and the caller's line is the one to show.
  static bool CallSiteOfInlined(Dwfl_Module* mod, uintptr_t pc, Frame& f) {
    Dwarf_Addr bias = 0;
    Dwarf_Die* cu = dwfl_module_addrdie(mod, pc, &bias);
    if (cu == nullptr) return false;
    Dwarf_Die* scopes = nullptr;
    const int n = dwarf_getscopes(cu, pc - bias, &scopes);
    std::unique_ptr<Dwarf_Die, decltype(&std::free)> own(scopes, &std::free);
    Dwarf_Die* outer = nullptr;
    for (int i = n - 1; i >= 0 && outer == nullptr; --i) {
      if (dwarf_tag(&scopes[i]) == DW_TAG_inlined_subroutine) outer = &scopes[i];
    }
    if (outer == nullptr) return false;
    Dwarf_Attribute attr;
    Dwarf_Word line = 0, file = 0;
    if (dwarf_formudata(dwarf_attr(outer, DW_AT_call_line, &attr), &line) != 0 ||
        dwarf_formudata(dwarf_attr(outer, DW_AT_call_file, &attr), &file) != 0) {
      return false;
    }
    Dwarf_Files* files = nullptr;
    size_t nfiles = 0;
    if (dwarf_getsrcfiles(cu, &files, &nfiles) != 0 || file >= nfiles) return false;
    const char* name = dwarf_filesrc(files, file, nullptr, nullptr);
    if (name == nullptr) return false;
    f.file = name;
    f.line = static_cast<int>(line);
    return true;
  }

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
