// The data locations: the home folder, the data folder and the members of
// ".saf" archives found in them, and the index of every data name.
#pragma once
#include <cstdint>
#include <cstdio>

struct DataStream;

struct DataIndexEntry {
    const char* path; // host file holding the data (the file or the archive)
    const char* name; // data name relative to its location, "/"-separated
    int32_t offset;   // start of the data in path
    int32_t size;     // length in bytes
    int32_t source;   // search-path index, or paths + archive ordinal
};

// The i-th search path (0-based), ending with "/", or null.
const char* search_path(int i);
int search_path_count();
// True when search path 0 is the home folder (it can be missing).
bool have_home_folder();

// "rb" or "wb"; a leading "~" keeps a numbered backup of a replaced file. A
// name starting with "@" is looked up in the data locations. Only regular
// files are read: a folder, a pipe or a device is refused with a log line
// (a pipe would keep the reader waiting for ever).
DataStream* data_open(const char* name, const char* mode);
// The sorted, unique data names, ended by an empty entry.
const char* const* data_file_list();
bool data_rename(const char* old_name, const char* new_name);

// Replacing a file whole: the new content is written to "<file>.tmp" beside
// it and renamed over the file only once it is complete, so a failed write
// keeps the previous file and leaves no partial one behind.
struct ReplaceFile {
    char name[512];      // the data name, for messages
    char temporary[512]; // host path to write the new content to
    char target[512];    // host path of the file it replaces
    int fd = -1;         // the temporary, open for writing, until a stream takes it
    char fault[1024];    // what went wrong, for a message ("" while nothing has)
};
// Works out the paths for name (an "@" name lies in the home folder or,
// without one, in the first search path, whose folders are made; any other
// name is a host path, in a folder that must be there) and creates the
// temporary as a new file. Whatever
// stood at the temporary's name (a write cut short, a link) is removed
// first, never written through; a folder there is left alone and makes
// the write fail. False, with a log line, when there is no such place, the
// path is too long or the temporary cannot be created.
bool data_replace_begin(const char* name, ReplaceFile* file);
// A stream or a FILE that writes the temporary, taking over its descriptor;
// null, with a log line, when it cannot be made.
DataStream* data_replace_stream(ReplaceFile* file);
FILE* data_replace_file(ReplaceFile* file);
// With written true, renames the temporary over the target; otherwise, or
// when the rename fails, removes the temporary. Failures are logged with the
// file's name, and what went wrong is kept in fault; returns whether the
// target now holds the new content.
bool data_replace_finish(ReplaceFile* file, bool written);
// The three steps for a file whose whole content is at hand: true when the
// file now holds the text; otherwise what went wrong is in file->fault.
bool data_replace_text(const char* name, const char* text, size_t size, ReplaceFile* file);
// Keeps a copy of an existing file as "<file>.~N~" with the smallest free N
// (an "@" name in the home folder), logged with its name. True when it was
// kept or there is no such file; false, with a log line, when no copy could
// be made.
bool data_keep_backup(const char* name);
// Why data_open could not open a name for reading, in words for a message:
// "there is no such file", "it is a folder", "it is not a regular file" or
// the system's reason. Looks at the host file (the home folder's for an
// "@" name).
const char* data_open_failure(const char* name);
// Creates the home folder and opens it in the desktop's file manager.
bool open_home_folder();
// Points the log at the home folder and finds the identifying archive.
bool locate_game_data();

// The digest of the first MiB of the identifying archive "zzzz.saf".
extern const char game_data_digest[41];

// Builds the index again from the locations as they are now, for files
// written since (recorded demos); every name handed out so far stays valid.
void data_rescan();

// The index itself, for tests and tools.
const DataIndexEntry* data_index(int* count);
// Test support: forget the search paths and the index so that they are
// built again from the current environment.
void data_reset();
