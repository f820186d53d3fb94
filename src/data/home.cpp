#include "data/home.h"

#include "base/sha1.h"
#include "data/stream.h"
#include "koru/log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// SHA-1 of the first MiB of the "zzzz.saf" that tools/datagen writes; a test
// checks it against the generator's output.
const char game_data_digest[41] = "d485f73b9009637e4b4bfd0eb865410d55d6f942";

namespace {

enum { max_search_paths = 3, name_buffer_size = 512, host_path_limit = 1024 };

struct DataLayer {
    bool paths_built = false;
    int path_count = 0;
    bool home_found = false;
    std::string paths[max_search_paths];
    bool index_built = false;
    std::vector<DataIndexEntry> index;
    std::deque<std::string> strings; // storage behind the index's names
    std::vector<const char*> file_list;
};

DataLayer data_layer;

std::string normalise_path(const std::string& path)
{
    std::string out;
    for (char c : path) {
        if (c == '\\')
            c = '/';
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out += c;
    }
    return out;
}

void add_search_path(const std::string& folder)
{
    data_layer.paths[data_layer.path_count++] = normalise_path(folder + "/");
}

void build_search_paths()
{
    if (data_layer.paths_built)
        return;
    data_layer.paths_built = true;
    const char* xdg = getenv("XDG_DATA_HOME");
    const char* home = getenv("HOME");
    if (xdg && *xdg) {
        add_search_path(std::string(xdg) + "/Dustline");
        data_layer.home_found = true;
    } else if (home && *home) {
        add_search_path(std::string(home) + "/.local/share/Dustline");
        data_layer.home_found = true;
    }
    const char* dl_home = getenv("DL_HOME");
    if (dl_home) {
        add_search_path(dl_home);
    } else {
        char exe[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) {
            exe[n] = 0;
            char* slash = strrchr(exe, '/');
            if (slash) {
                *slash = 0;
                // Beside the program in a build tree; installed, in the
                // data folder the install put along this path from it.
                add_search_path(exe);
#ifdef DL_DATA_FROM_BIN
                add_search_path(std::string(exe) + "/" DL_DATA_FROM_BIN);
#endif
            }
        }
    }
}

const char* keep(const std::string& text)
{
    data_layer.strings.push_back(text);
    return data_layer.strings.back().c_str();
}

void add_entry(const char* path, const std::string& name, int32_t offset, int32_t size, int32_t source)
{
    try {
        data_layer.index.push_back({path, keep(name), offset, size, source});
    } catch (const std::bad_alloc&) {
        // Out of memory while indexing drops the entry.
    }
}

// A directory by identity, whatever path reached it.
struct FolderId {
    dev_t device;
    ino_t inode;
    bool operator<(const FolderId& other) const
    {
        return device < other.device || (device == other.device && inode < other.inode);
    }
};

// The folders of one search path already entered, and whether each is still
// being walked (an ancestor of the current folder).
using WalkedFolders = std::map<FolderId, bool>;

// Symbolic links can lead back to a folder being walked, or to one walked
// already; each real folder is walked once, so a link to "." or ".." neither
// hangs the walk nor lists its files again. Entries are taken in name order
// so that it is always the same path to a folder that gets indexed.
void walk_folder(const std::string& folder, const std::string& root, int source, const struct stat& folder_status,
                 WalkedFolders* walked)
{
    FolderId id = {folder_status.st_dev, folder_status.st_ino};
    auto seen = walked->find(id);
    if (seen != walked->end()) {
        if (seen->second)
            koru_log("Skipping link loop %s\n", folder.c_str());
        else
            koru_log("Skipping %s: folder indexed already\n", folder.c_str());
        return;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    (*walked)[id] = true;
    for (const std::string& name : names) {
        std::string path = folder.back() == '/' ? folder + name : folder + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            walk_folder(path, root, source, st, walked);
        } else if (S_ISREG(st.st_mode)) {
            int32_t size = st.st_size > INT32_MAX ? INT32_MAX : int32_t(st.st_size);
            add_entry(keep(path), path.substr(root.size()), 0, size, source);
        }
    }
    (*walked)[id] = false;
}

bool entry_less(const DataIndexEntry& a, const DataIndexEntry& b)
{
    int c = strcmp(a.name, b.name);
    return c < 0 || (c == 0 && a.source < b.source);
}

std::string collapse_slashes(const std::string& name)
{
    std::string out;
    for (char c : name) {
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out += c;
    }
    return out;
}

// Opens a regular file for reading; anything else is refused with a log
// line naming it. The open itself does not wait: a pipe with nobody at the
// other end would hold the program for good.
FILE* open_regular(const char* path)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        data_report_name(path, folder ? "it is a folder" : "it is not a regular file");
        close(fd);
        errno = folder ? EISDIR : ENODEV;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "rb");
    if (!file)
        close(fd);
    return file;
}

// Reads one ".saf" header and adds its members. A malformed header adds
// nothing.
void read_archive(const char* path, int32_t source)
{
    FILE* file = open_regular(path);
    if (!file)
        return;
    struct stat st;
    const int64_t archive_length = fstat(fileno(file), &st) == 0 ? int64_t(st.st_size) : -1;
    struct Member {
        std::string name;
        int32_t size;
    };
    std::vector<Member> members;
    int64_t header_length = 0;
    bool valid = false;
    char line[1024];
    while (fgets(line, sizeof line, file)) {
        size_t n = strlen(line);
        if (n == 0 || line[n - 1] != '\n')
            break; // too long, or the file ended inside the line
        header_length += int64_t(n);
        line[n - 1] = 0;
        if (strcmp(line, "-") == 0) {
            valid = true;
            break;
        }
        if (!isdigit((unsigned char)line[0]))
            break;
        int64_t count = 0;
        char* p = line;
        while (isdigit((unsigned char)*p) && count <= INT32_MAX)
            count = count * 10 + (*p++ - '0');
        if (count > INT32_MAX)
            break; // too large for the index
        members.push_back({p[0] ? collapse_slashes(p + 1) : std::string(), int32_t(count)});
    }
    fclose(file);
    if (!valid) {
        koru_log("Skipping archive \"%s\": its header is malformed\n", path);
        return;
    }
    // A member without a name still holds its bytes, but it is not listed:
    // an empty name would end the file list early.
    std::vector<int32_t> offsets;
    int64_t offset = header_length;
    for (const Member& member : members) {
        if (!member.name.empty() && offset > INT32_MAX) {
            koru_log("Skipping archive \"%s\": member \"%s\" starts beyond 2 GiB\n", path, member.name.c_str());
            return;
        }
        // The header's counts are only claims: a member that would end past
        // the archive's last byte means a cut or damaged archive, and every
        // offset after it is suspect too.
        if (archive_length >= 0 && offset + member.size > archive_length) {
            koru_log("Skipping archive \"%s\": member \"%s\" (%d bytes at %lld) runs past its end at %lld bytes\n",
                     path, member.name.c_str(), int(member.size), (long long)offset, (long long)archive_length);
            return;
        }
        offsets.push_back(int32_t(offset));
        offset += member.size;
    }
    for (size_t i = 0; i < members.size(); i++)
        if (!members[i].name.empty())
            add_entry(path, members[i].name, offsets[i], members[i].size, source);
}

void build_data_index()
{
    if (data_layer.index_built)
        return;
    data_layer.index_built = true;
    build_search_paths();
    for (int i = 0; i < data_layer.path_count; i++) {
        std::string root = data_layer.paths[i];
        std::string folder = root.size() > 1 ? root.substr(0, root.size() - 1) : root;
        // Each search path has its own record: a folder reached from two
        // locations is listed under both, as the same file would be.
        struct stat st;
        WalkedFolders walked;
        if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            walk_folder(folder, root, i, st, &walked);
    }
    std::stable_sort(data_layer.index.begin(), data_layer.index.end(), entry_less);
    size_t loose = data_layer.index.size();
    int32_t ordinal = 0;
    for (size_t i = 0; i < loose; i++) {
        const DataIndexEntry entry = data_layer.index[i];
        size_t n = strlen(entry.name);
        if (n > 4 && strcmp(entry.name + n - 4, ".saf") == 0)
            read_archive(entry.path, data_layer.path_count + ordinal++);
    }
    std::stable_sort(data_layer.index.begin(), data_layer.index.end(), entry_less);
    data_layer.file_list.clear();
    for (const DataIndexEntry& entry : data_layer.index)
        if (data_layer.file_list.empty() || strcmp(data_layer.file_list.back(), entry.name) != 0)
            data_layer.file_list.push_back(entry.name);
    data_layer.file_list.push_back("");
}

bool is_reading_mode(const char* mode)
{
    return strchr(mode, 'r') && !strchr(mode, '+');
}

void make_directories(const std::string& path)
{
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0777); // existing ones fail harmlessly
}

// Copies a file to a new one: nothing at `to` is written through.
bool copy_file(const std::string& from, const std::string& to)
{
    FILE* in = open_regular(from.c_str());
    if (!in)
        return false;
    const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    FILE* out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!out) {
        if (fd >= 0)
            close(fd);
        fclose(in);
        return false;
    }
    static char block[65536];
    bool ok = true;
    size_t n;
    while ((n = fread(block, 1, sizeof block, in)) > 0)
        if (fwrite(block, 1, n, out) != n) {
            ok = false;
            break;
        }
    if (ferror(in))
        ok = false;
    fclose(in);
    if (fclose(out) != 0)
        ok = false;
    if (!ok)
        remove(to.c_str());
    return ok;
}

// Keeps the old file as "name.~N~" with the smallest free N (its path in
// kept when one was made).
bool make_backup(const std::string& path, std::string* kept = nullptr)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return true; // nothing to keep
    for (int n = 1; n <= 9999; n++) {
        std::string backup = path + ".~" + std::to_string(n) + "~";
        if (lstat(backup.c_str(), &st) == 0)
            continue;
        if (!copy_file(path, backup))
            return false;
        if (kept)
            *kept = backup;
        return true;
    }
    return false;
}

DataStream* open_direct(const std::string& path, const char* mode)
{
    bool reading = is_reading_mode(mode);
    if (!reading && path.size() < host_path_limit)
        make_directories(path);
    FILE* file = nullptr;
    if (mode[0] == '~') {
        if (path.size() > 1000 || !make_backup(path))
            return nullptr;
        file = fopen(path.c_str(), mode + 1);
    } else if (reading) {
        file = open_regular(path.c_str());
    } else {
        file = fopen(path.c_str(), mode);
    }
    if (file)
        return stream_from_file(file, 0, INT32_MAX, false);
    if (reading && path.size() + 3 < host_path_limit) {
        file = open_regular((path + ".gz").c_str());
        if (file) {
            DataStream* stream = stream_from_file(file, 0, INT32_MAX, true);
            if (!stream)
                data_report_name((path + ".gz").c_str(), "not a gzip file");
            return stream;
        }
    }
    return nullptr;
}

bool equal_ignoring_case(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i]))
            return false;
    return true;
}

DataStream* open_indexed(const char* rest)
{
    size_t n = strlen(rest);
    for (const DataIndexEntry& entry : data_layer.index) {
        size_t m = strlen(entry.name);
        bool plain = m == n && equal_ignoring_case(entry.name, rest, n);
        bool packed = m == n + 3 && equal_ignoring_case(entry.name, rest, n) &&
                      equal_ignoring_case(entry.name + n, ".gz", 3);
        if (!plain && !packed)
            continue;
        FILE* file = open_regular(entry.path);
        if (!file)
            return nullptr;
        if (fseek(file, entry.offset, SEEK_SET) != 0) {
            fclose(file);
            return nullptr;
        }
        DataStream* stream = stream_from_file(file, entry.offset, entry.size, packed);
        if (!stream && packed)
            data_report_name(entry.name, "archive member of \"%s\" is not gzip data", entry.path);
        return stream;
    }
    return nullptr;
}

// "@rest" to the home folder path plus rest; false when it would not fit.
bool home_name(const char* name, std::string* out)
{
    if (name[0] != '@') {
        *out = name;
        return strlen(name) < name_buffer_size;
    }
    build_search_paths();
    if (!data_layer.home_found)
        return false;
    *out = data_layer.paths[0] + (name + 1);
    return out->size() < name_buffer_size;
}

DataStream* open_data(const char* name, const char* mode)
{
    build_data_index();
    if (name[0] != '@')
        return open_direct(name, mode);
    const char* rest = name + 1;
    const bool reading = is_reading_mode(mode);
    // Written files belong in the home folder alone: when it cannot take
    // the file, a data folder further down the search must not get it
    // instead, where it would shadow or replace the game's own data. Only
    // without any home folder are the other locations tried in order.
    if (!reading && data_layer.home_found) {
        std::string path = data_layer.paths[0] + rest;
        if (path.size() >= name_buffer_size) {
            koru_log("Can't write \"%s\": the name is too long\n", rest);
            return nullptr;
        }
        DataStream* stream = open_direct(path, mode);
        if (!stream)
            koru_log("Can't write \"%s\" in the home folder %s: %s\n", rest, data_layer.paths[0].c_str(),
                     strerror(errno));
        return stream;
    }
    for (int i = 0; i < data_layer.path_count; i++) {
        std::string path = data_layer.paths[i] + rest;
        // Names too long for the path buffer are refused, not cut short: a
        // cut name could open or overwrite some other file.
        if (path.size() >= name_buffer_size)
            continue;
        if (DataStream* stream = open_direct(path, mode))
            return stream;
    }
    if (reading)
        return open_indexed(rest);
    return nullptr;
}

} // namespace

const char* search_path(int i)
{
    build_search_paths();
    if (i < 0 || i >= data_layer.path_count)
        return nullptr;
    return data_layer.paths[i].c_str();
}

int search_path_count()
{
    build_search_paths();
    return data_layer.path_count;
}

bool have_home_folder()
{
    build_search_paths();
    return data_layer.home_found;
}

DataStream* data_open(const char* name, const char* mode)
{
    DataStream* stream = open_data(name, mode);
    data_set_name(stream, name);
    return stream;
}

const char* const* data_file_list()
{
    build_data_index();
    return data_layer.file_list.data();
}

const DataIndexEntry* data_index(int* count)
{
    build_data_index();
    *count = int(data_layer.index.size());
    return data_layer.index.data();
}

bool data_rename(const char* old_name, const char* new_name)
{
    std::string from, to;
    if (!home_name(old_name, &from) || !home_name(new_name, &to))
        return false;
    return rename(from.c_str(), to.c_str()) == 0;
}

namespace {

void replace_fault(ReplaceFile* file, const char* why)
{
    snprintf(file->fault, sizeof file->fault, "%s", why);
    koru_log("Can't write \"%s\": %s\n", file->name, why);
}

} // namespace

bool data_replace_begin(const char* name, ReplaceFile* file)
{
    *file = ReplaceFile{};
    if (!name || !*name)
        return false;
    snprintf(file->name, sizeof file->name, "%s", name[0] == '@' ? name + 1 : name);
    std::string target = name;
    if (name[0] == '@') {
        build_search_paths();
        if (data_layer.path_count == 0) {
            replace_fault(file, "no home folder");
            return false;
        }
        target = data_layer.paths[0] + (name + 1);
    }
    std::string temporary = target + ".tmp";
    if (temporary.size() >= sizeof file->temporary) {
        replace_fault(file, "the path is too long");
        return false;
    }
    memcpy(file->target, target.c_str(), target.size() + 1);
    memcpy(file->temporary, temporary.c_str(), temporary.size() + 1);
    // The home folder's own folders are made; a host path's must be there.
    if (name[0] == '@')
        make_directories(target);
    // What stands at the temporary's name is a write cut short, or
    // something planted there: a link would lead the write to some other
    // file. It goes (a link is removed, not followed), and the temporary is
    // made new. A folder is not ours to remove.
    struct stat st;
    if (lstat(file->temporary, &st) == 0 && !S_ISDIR(st.st_mode))
        unlink(file->temporary);
    file->fd = open(file->temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file->fd < 0) {
        const char* why = strerror(errno);
        if (errno == EEXIST)
            snprintf(file->fault, sizeof file->fault, "a folder stands at its temporary's name %s", file->temporary);
        else
            snprintf(file->fault, sizeof file->fault, "can't create %s (%s)", file->temporary, why);
        koru_log("Can't write \"%s\": %s\n", file->name, file->fault);
        return false;
    }
    return true;
}

FILE* data_replace_file(ReplaceFile* file)
{
    if (file->fd < 0)
        return nullptr;
    FILE* out = fdopen(file->fd, "wb");
    if (!out) {
        replace_fault(file, strerror(errno));
        return nullptr;
    }
    file->fd = -1; // the FILE closes it
    return out;
}

DataStream* data_replace_stream(ReplaceFile* file)
{
    DataStream* stream = stream_from_file(data_replace_file(file), 0, INT32_MAX, false);
    data_set_name(stream, file->name);
    return stream;
}

bool data_replace_finish(ReplaceFile* file, bool written)
{
    if (file->fd >= 0) {
        written = close(file->fd) == 0 && written;
        file->fd = -1;
    }
    if (written && rename(file->temporary, file->target) == 0)
        return true;
    const char* why = written ? strerror(errno) : "writing it failed";
    // A fault found before (the temporary could not be made) says more.
    if (!file->fault[0])
        snprintf(file->fault, sizeof file->fault, "%s", why);
    struct stat st;
    // Only a file of ours is removed: something else in the way (a folder)
    // is left for the user to see.
    if (lstat(file->temporary, &st) == 0 && !S_ISDIR(st.st_mode))
        remove(file->temporary);
    koru_log("Can't write \"%s\": %s; any earlier file is left as it was\n", file->name, why);
    return false;
}

bool data_replace_text(const char* name, const char* text, size_t size, ReplaceFile* file)
{
    if (!data_replace_begin(name, file))
        return false;
    FILE* out = data_replace_file(file);
    bool written = out && fwrite(text, 1, size, out) == size;
    if (out)
        written = fclose(out) == 0 && written;
    return data_replace_finish(file, written);
}

bool data_keep_backup(const char* name)
{
    std::string path, kept;
    if (!name || !home_name(name, &path))
        return false;
    if (!make_backup(path, &kept)) {
        koru_log("Can't keep a copy of \"%s\": %s\n", name[0] == '@' ? name + 1 : name, strerror(errno));
        return false;
    }
    if (!kept.empty())
        koru_log("Kept the earlier \"%s\" as %s\n", name[0] == '@' ? name + 1 : name, kept.c_str());
    return true;
}

const char* data_open_failure(const char* name)
{
    std::string path;
    struct stat st;
    if (!name || !home_name(name, &path))
        return "the name is too long or there is no home folder";
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? "there is no such file" : strerror(errno);
    if (S_ISDIR(st.st_mode))
        return "it is a folder";
    if (!S_ISREG(st.st_mode))
        return "it is not a regular file";
    return access(path.c_str(), R_OK) == 0 ? "it can't be read" : strerror(errno);
}

bool open_home_folder()
{
    build_search_paths();
    if (!data_layer.home_found)
        return false;
    std::string folder = data_layer.paths[0];
    make_directories(folder);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // The desktop's own opener; the program does not wait for the file
    // manager it starts.
    const char* argv[] = {"xdg-open", folder.c_str(), nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ);
    if (rc != 0) {
        koru_log("Can't run xdg-open (%s)\n", strerror(rc));
        return false;
    }
    return true;
}

bool locate_game_data()
{
    build_search_paths();
    if (data_layer.home_found) {
        make_directories(data_layer.paths[0]);
        koru_log("KORU_LOGFILE=%slastlog.txt", data_layer.paths[0].c_str());
    }
    for (int i = 0; i < data_layer.path_count; i++) {
        std::string path = data_layer.paths[i] + "zzzz.saf";
        FILE* file = open_regular(path.c_str());
        if (!file)
            continue;
        Sha1 sha;
        sha1_start(&sha);
        unsigned char block[256];
        size_t total = 0, n;
        while (total < 1048576 && (n = fread(block, 1, sizeof block, file)) > 0) {
            sha1_add(&sha, block, n);
            total += n;
        }
        fclose(file);
        uint8_t digest[20];
        char hex[41];
        sha1_finish(&sha, digest);
        sha1_hex(digest, hex);
        if (memcmp(hex, game_data_digest, 40) == 0)
            return true;
    }
    return false;
}

void data_rescan()
{
    // The names already handed out stay where they are: the strings are
    // kept, and new ones go after them.
    data_layer.index_built = false;
    data_layer.index.clear();
    data_layer.file_list.clear();
}

void data_reset()
{
    data_layer.paths_built = false;
    data_layer.path_count = 0;
    data_layer.home_found = false;
    data_layer.index_built = false;
    data_layer.index.clear();
    data_layer.file_list.clear();
    data_layer.strings.clear();
}
