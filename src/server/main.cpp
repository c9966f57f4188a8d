// Entry of qelvok-server: answers --help and --version, otherwise runs the language server over
// standard input and output until the editor closes standard input.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/core/lib.hpp"
#include "lsp/config/setup_report.hpp"
#include "support/heap_pages.hpp"
#include "support/text_decode.hpp"

namespace {

std::string help_text() {
  std::string text = qelvok::lsp::setup_report::version_line();
  text +=
      "\n"
      "\n"
      "Qelvok language server for Paradox game scripts.\n"
      "Communicates over stdin/stdout using the Language Server Protocol.\n"
      "\n"
      "USAGE:\n"
      "    qelvok-server              Start the LSP server (default)\n"
      "    qelvok-server --help       Show this help\n"
      "    qelvok-server --version    Show version\n";
  return text;
}

// Writes the whole text and flushes; a failure stops the process with a message naming the
// stream instead of exiting with success.
void write_or_die(std::FILE* stream, const char* stream_name, const std::string& text) {
  errno = 0;
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), stream);
  const bool ok = written == text.size() && std::fflush(stream) == 0 && !std::ferror(stream);
  if (!ok) {
    const int error = errno;
    std::fprintf(stderr, "qelvok-server: failed printing to %s: %s\n", stream_name,
                 error != 0 ? std::strerror(error) : "write error");
    std::fflush(stderr);
    std::_Exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (!qelvok::support::is_valid_utf8(arg)) {
      std::fprintf(stderr, "qelvok-server: command-line argument %d is not valid Unicode\n", i);
      return 1;
    }
    args.emplace_back(arg);
  }

  const auto has_arg = [&](std::string_view a, std::string_view b) {
    for (const auto& arg : args) {
      if (arg == a || arg == b) return true;
    }
    return false;
  };

  if (has_arg("-h", "--help")) {
    write_or_die(stderr, "stderr", help_text());
    return 0;
  }
  if (has_arg("-V", "--version")) {
    write_or_die(stdout, "stdout", qelvok::lsp::setup_report::version_line() + "\n");
    return 0;
  }

  // Before any thread starts and before any input is read.
  qelvok::support::heap_pages::restart_with_huge_pages(argv);

  // An editor that goes away closes the pipe under us; that must end in an orderly way through
  // failed writes, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);

  try {
    qelvok::lsp::run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qelvok-server: fatal error: %s\n", e.what());
    return 1;
  } catch (...) {
    std::fprintf(stderr, "qelvok-server: fatal error of an unknown kind\n");
    return 1;
  }
  return 0;
}
