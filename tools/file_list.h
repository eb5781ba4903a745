// The names of a batch, in input order: the FILE arguments, then the entries of a list file
// (one per line, or NUL-separated) read as it comes, so that a list of any length costs the
// same memory. Owned by the batch driver; single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/unique_fd.h"

namespace mp::tool {

class FileList {
 public:
  // Longer entries cannot name a file (the system refuses paths of PATH_MAX bytes or more);
  // they are kept only this far, so that a list without separators cannot fill the memory.
  static constexpr size_t kMaxEntry = 4096;

  struct Entry {
    std::string name;
    bool tooLong = false;
    // A NUL byte inside a line of a newline-separated list: no file can have such a name, and
    // the system would read only the part before it.
    bool holdsNul = false;
  };
  enum class Step { kEntry, kWait, kEnd };

  explicit FileList(std::vector<std::string> names) : names_(std::move(names)) {}
  FileList(const FileList&) = delete;
  FileList& operator=(const FileList&) = delete;
  ~FileList();

  // Reads entries from listName ("-": standard input) after the names, split at NUL bytes
  // (nul) or at newlines. Empty entries are skipped: no file has an empty name. Returns the
  // system's reason when the list cannot be opened.
  std::optional<std::string> Open(const std::string& listName, bool nul);

  // The next entry; kWait when the list has nothing to read right now, or gave no entry in
  // one read (wait for Fd() to be readable, then ask again); kEnd at its end or after a read
  // error (Error()).
  Step Next(Entry* entry);

  // The descriptor to wait on after kWait, or -1 when there is no list.
  int Fd() const { return fd_; }
  // How many entries there are in all, when that can be known without reading the list as it
  // comes (a list in a regular file is counted at once); a pipe's count is known at its end.
  std::optional<uint64_t> Total();
  const std::string& ListName() const { return listName_; }
  // The reason reading the list stopped early, or empty.
  const std::string& Error() const { return error_; }

 private:
  bool Fill();
  bool CutEntry(Entry* entry, bool atEnd);

  std::vector<std::string> names_;
  size_t nextName_ = 0;
  std::string listName_;
  int fd_ = -1;     // standard input, or owned_
  UniqueFd owned_;  // the list file that this opened
  char sep_ = '\n';
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  bool dropping_ = false;  // inside an entry longer than kMaxEntry
  std::string kept_;       // the first kMaxEntry bytes of that entry
  std::string error_;
  uint64_t handed_ = 0;
  std::optional<uint64_t> total_;
  bool counted_ = false;
};

}  // namespace mp::tool
