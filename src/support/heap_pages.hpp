#pragma once
// Backing the server's heap with transparent huge pages.
//
// A workspace scan allocates a few hundred MB of small objects from many threads at once. With 4 KiB
// pages each first touch of fresh heap memory is a page fault, and in a virtual machine (a cloud
// workstation, WSL) a page fault costs tens of microseconds: on a 1,400-file mod about half of the
// scan's CPU went to them. glibc's malloc can ask the kernel for transparent huge pages on its heap
// and grow it in larger steps, but it reads those settings (GLIBC_TUNABLES) only when a program
// starts. So the server restarts itself once, before it reads any input or starts a thread, with
// the settings added to the environment.
//
// Nothing happens when the kernel's transparent huge pages are off ("never") or cannot be read,
// when GLIBC_TUNABLES already names any of the settings (the user's choice wins, and the restarted
// process sees its own settings), in builds whose sanitizer replaces malloc, and outside glibc. A
// failed restart leaves the environment as it was and the server runs on as it is.
#include <optional>
#include <string>
#include <string_view>

namespace qelvok::support::heap_pages {

// The malloc settings added: huge pages on the heap, which grows 64 MiB at a time, and blocks
// below 32 MiB served from the heap. Naming top_pad turns off malloc's sliding mmap threshold, so
// without the third setting every block of 128 KiB or more would be a fresh mapping, faulted in
// and cleared on each use and unmapped when freed: a full-text change of a 3 MB document (its
// text, the decoded message, the syntax tree's lists) faulted in tens of megabytes per edit.
inline constexpr std::string_view kTunables =
    "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864:glibc.malloc.mmap_threshold=33554432";

// The GLIBC_TUNABLES value to restart with, or none when no restart is wanted. `existing` is the
// current value (none when unset); `thp_mode` the text of the kernel's transparent-huge-page
// setting ("always [madvise] never": the bracketed word is the mode), none when unreadable.
std::optional<std::string> tunables_for_restart(std::optional<std::string_view> existing,
                                                std::optional<std::string_view> thp_mode);

// Restarts the running program (/proc/self/exe) with `argv` and the settings when
// tunables_for_restart asks for it; returns only when no restart happened. Call it first thing in
// main, while the process has one thread and has read nothing from its standard input.
void restart_with_huge_pages(char** argv);

// Gives the pages of freed heap memory back to the system (glibc's malloc_trim over every arena);
// nothing outside glibc. A command that built hundreds of megabytes of texts on many threads
// leaves their pages in those threads' arenas after it frees them; call this once it has ended.
// Takes each arena's lock in turn, so run it off the threads that serve requests.
void release_free_pages() noexcept;

}  // namespace qelvok::support::heap_pages
