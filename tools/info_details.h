// What `mediaprobe info` adds to the component's report: the details section that --full
// writes, and the files of the folders it is given. Pure functions, except FolderFiles, which
// reads the file system; the main thread.
#pragma once

#include <string>
#include <vector>

#include "videoinfom/details.h"

namespace mp::tool {

// The lines of --full after the component's report: a section per stream ("Stream #1"), per
// chapter ("Chapter #1") and the tags ("Tags"), in the report's "Name: value" style.
std::vector<std::string> DetailLines(const TQXFileDetails& d, char decimalSeparator);

// The names to probe for the names given: a folder gives its regular files (and symbolic links
// to them), recursively, sorted byte by byte by their whole path; a symbolic link to a folder
// is not followed (no loops). Other names stay as they are. A folder that cannot be read adds
// an error line to errors. folderFiles gets the names that came from a folder.
struct ExpandedNames {
  std::vector<std::string> names;
  std::vector<std::string> folderFiles;  // sorted
  bool anyFolder = false;
  std::string errors;
};
ExpandedNames FolderFiles(const std::vector<std::string>& given);

}  // namespace mp::tool
