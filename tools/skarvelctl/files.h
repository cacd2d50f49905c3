// Writing the tool's files so that a reader never sees half of what it wrote.
#pragma once

#include <string>

namespace skarvelctl {

// Writes the whole file in place.
bool write_file(const std::string& path, const std::string& content, std::string* error);

// Writes PATH.new, then renames it to PATH: a reader sees the old file or
// the new one, whenever the program ends.
bool replace_file(const std::string& path, const std::string& content, std::string* error);

// Writes to standard output. A reader that has gone (a closed pipe, as
// `| head` leaves) ends the program at once with status 0: what it could
// take is written, and the rest has no one to read it.
bool write_standard_output(const std::string& text, std::string* error);

// A file that grows by whole rows: each append is one write, nothing is
// buffered, so a killed program leaves every row it appended.
class RowFile {
public:
    // A new (emptied) file at `path`; with `staged`, at PATH.new until
    // commit() renames it to PATH. An empty path is standard output.
    bool create(const std::string& path, bool staged, std::string* error);
    bool append(const std::string& rows, std::string* error);
    bool commit(std::string* error);
    ~RowFile();

private:
    int fd_ = -1;
    std::string path_, written_;  // written_: where the rows go now
};

}  // namespace skarvelctl
