/*
 * Builds the catalogues from the data file list and answers lookups on them. Each catalogue keeps
 * two parallel vectors of interned strings. add_pair and the paired swaps of the sort keep an
 * entry's folder or path at the same index as its display name, which select_track and long_name
 * rely on. A file list ends at an entry whose first character is 0, not at a null pointer.
 * game_track_info combines the loaded track, the track list and the timing state into the track
 * info text.
 */
#include "core/catalogue.h"

#include "base/alloc.h"
#include "base/launch.h"
#include "data/home.h"
#include "data/stream.h"
#include "koru/log.h"
#include "net/track_info.h"
#include "track/timing_gates.h"
#include "track/track.h"

#include <strings.h>
#include <cstring>
#include <string>

Catalogues catalogues;

namespace {

// The track list's name of a folder, or the folder's own name.
const char* long_name(const char* folder)
{
    // Stops at the shorter list and skips null entries.
    const TrackCatalogue& tracks = catalogues.tracks;
    for (size_t i = 0; i < tracks.folders.size() && i < tracks.names.size(); i++)
        if (tracks.folders[i] && strcmp(tracks.folders[i], folder) == 0 && tracks.names[i])
            return tracks.names[i];
    return folder;
}

bool ends_with(const char* text, const char* suffix)
{
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && strcmp(text + n - m, suffix) == 0;
}

// Appends to both lists or to neither: a catalogue that cannot grow drops
// the entry.
template <typename A, typename B>
void add_pair(A& first, B& second, const char* a, const char* b)
{
    // If the second push fails, the first entry is popped again so the vectors keep equal length.
    // A failure on the first push leaves both as they were.
    try {
        first.push_back(a);
        try {
            second.push_back(b);
        } catch (const std::bad_alloc&) {
            first.pop_back();
        }
    } catch (const std::bad_alloc&) {
    }
}

// The first line of the track's "desc" file, or none.
std::string read_description(const std::string& folder)
{
    std::string name = "@" + folder + "/desc";
    DataStream* stream = data_open(name.c_str(), "rb");
    if (!stream)
        return "";
    std::string text;
    int c;
    // Reading stops at a carriage return, a line feed or any value not above 0.
    while ((c = data_getc(stream)) > 0 && c != '\r' && c != '\n')
        text += char(c);
    data_close(stream);
    return text;
}

} // namespace

void list_tracks(const char* const* files, TrackCatalogue* tracks)
{
    tracks->folders.clear();
    tracks->names.clear();
    // Resetting selected keeps it inside the new list.
    tracks->selected = 0;
    for (const char* const* f = files; **f; f++) {
        std::string folder;
        // track_ground_file picks out the files that mark a track and gives the track's folder;
        // all other files are skipped.
        if (!track_ground_file(*f, &folder))
            continue;
        std::string name = read_description(folder);
        // A track with no description, or with an empty first line, shows its folder name.
        if (name.empty())
            name = folder;
        add_pair(tracks->folders, tracks->names, intern_string(folder.c_str()), intern_string(name.c_str()));
    }
    // An exchange sort on the display names, ignoring letter case.
    size_t n = tracks->names.size();
    // Names and folders are swapped together, so each pair stays aligned after sorting.
    for (size_t i = 0; i < n; i++)
        for (size_t j = i + 1; j < n; j++)
            if (strcasecmp(tracks->names[j], tracks->names[i]) < 0) {
                std::swap(tracks->names[i], tracks->names[j]);
                std::swap(tracks->folders[i], tracks->folders[j]);
            }
    if (launch.debug_level > 0)
        for (size_t i = 0; i < n; i++)
            koru_log("%s -> %s\n", tracks->folders[i], tracks->names[i]);
}

void list_demos(const char* const* files, DemoCatalogue* demos)
{
    demos->files.clear();
    demos->names.clear();
    for (const char* const* f = files; **f; f++) {
        // The "demos/" prefix guarantees a slash for strrchr and the ".dldemo" suffix a dot in the
        // base, so "demos/jump.dldemo" gives the name "jump".
        if (strncmp(*f, "demos/", 6) != 0 || !ends_with(*f, ".dldemo"))
            continue;
        const char* base = strrchr(*f, '/') + 1;
        const char* dot = strrchr(base, '.');
        std::string name(base, dot - base);
        add_pair(demos->files, demos->names, intern_string(*f), intern_string(name.c_str()));
    }
    if (launch.debug_level > 0)
        for (size_t i = 0; i < demos->files.size(); i++)
            koru_log("%s -> %s\n", demos->files[i], demos->names[i]);
}

void list_textures(const char* const* files, const char* prefix, TextureCatalogue* catalogue)
{
    catalogue->paths.clear();
    catalogue->names.clear();
    add_pair(catalogue->paths, catalogue->names, nullptr, intern_string("default"));
    size_t prefix_length = strlen(prefix);
    for (const char* const* f = files; **f; f++) {
        // The "_norm" and "_spec" companions of a picture are not listed as choices of their own.
        if (!ends_with(*f, ".png") || ends_with(*f, "_norm.png") || ends_with(*f, "_spec.png"))
            continue;
        const char* slash = strrchr(*f, '/');
        const char* base = slash ? slash + 1 : *f;
        if (strncmp(base, prefix, prefix_length) != 0)
            continue;
        std::string path = std::string("@") + *f;
        const char* name_start = base + prefix_length;
        // The last 4 characters, ".png", are cut: with prefix "wheel_", "tex/wheel_red.png" gives
        // path "@tex/wheel_red.png" and name "red".
        std::string name(name_start, strlen(name_start) - 4);
        add_pair(catalogue->paths, catalogue->names, intern_string(path.c_str()), intern_string(name.c_str()));
    }
}

bool has_track(const TrackCatalogue& tracks, const char* folder)
{
    for (const char* listed : tracks.folders)
        if (strcmp(listed, folder) == 0)
            return true;
    return false;
}

std::string track_folder_list(const TrackCatalogue& tracks)
{
    std::string names;
    for (const char* folder : tracks.folders)
        names += std::string(names.empty() ? "" : ", ") + folder;
    return names;
}

int select_track(const TrackCatalogue& tracks, const char* folder)
{
    // The first matching folder decides. j then finds the first display name equal to its name,
    // which is i itself unless an earlier track shows the same name.
    for (size_t i = 0; i < tracks.folders.size(); i++) {
        if (strcmp(tracks.folders[i], folder) != 0)
            continue;
        for (size_t j = 0; j < tracks.names.size(); j++)
            if (strcmp(tracks.names[j], tracks.names[i]) == 0)
                return int(j);
    }
    return 0;
}

std::string game_track_info()
{
    // No track, or a track without a folder name, gives the empty text.
    if (!loaded_track.loaded || !loaded_track.folder)
        return {};
    TrackInfo info;
    info.folder = loaded_track.folder;
    info.long_name = long_name(loaded_track.folder);
    info.first_lap_count = track_timing.first_lap_count;
    info.normal_lap_count = track_timing.normal_lap_count;
    memcpy(info.checksum, loaded_track.checksum, sizeof info.checksum);
    return track_info_text(info);
}
