// Reading and creating files and directories with errno-based error values.
#pragma once

#include "tevo_core/error.h"
#include "tevo_core/paths.h"

#include <string>

namespace tevo_core {

// The whole file as bytes; a directory, a missing file or a path with a NUL byte is an error.
// A file too large for memory is an error ("Cannot allocate memory"), never an abort. Serves
// the inputs a user names, which may be pipes (`<(...)`).
Result<std::string> read_file(const Path& p);

// The whole file as UTF-8 text; bytes that are not UTF-8 are an error.
Result<std::string> read_text_file(const Path& p);

// Like read_file, but for the files a program finds on its own (templates, documents,
// receipts, caches, the standard configuration file): anything but a regular file (a
// FIFO, a device, a socket, a directory) is an error, found without blocking on it.
// Errors: "Is a directory", kNotRegularFile, and those of read_file.
Result<std::string> read_regular_file(const Path& p);

// read_regular_file as UTF-8 text.
Result<std::string> read_regular_text_file(const Path& p);

// read_file and read_regular_file of `name` relative to the folder open as `dir_fd`
// (AT_FDCWD: the working directory); the same errors.
Result<std::string> read_file_at(int dir_fd, const Path& name);
Result<std::string> read_regular_file_at(int dir_fd, const Path& name);

// read_regular_file_at of a name whose link, should one stand there, is not followed:
// a link is "Too many levels of symbolic links".
Result<std::string> read_own_regular_file_at(int dir_fd, const Path& name);

// All of standard input as bytes, the final line end kept.
Result<std::string> read_stdin();

// Creates `dir` and its missing ancestors (0777 less the umask); existing directories are fine.
Result<void> create_dir_all(const Path& dir);

// True when stat() succeeds on the path (links followed); any error counts as absent.
bool path_exists(const Path& p);

// The fixed cause text for bytes that are not UTF-8.
inline constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

// The cause text for a file that is neither a regular file nor a directory.
inline constexpr const char* kNotRegularFile = "not a regular file";

// The cause text for a path holding a NUL byte.
inline constexpr const char* kNulInPath = "file name contained an unexpected NUL byte";

}  // namespace tevo_core
