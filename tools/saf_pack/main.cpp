// saf-pack: packs files into a ".saf" archive under the names they have
// below a folder (the build packs the robots' recorded lines this way).
#include "datagen/saf_writer.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: saf-pack <archive> <folder> [file below the folder ...]\n");
        return 2;
    }
    std::vector<ArchiveMember> members;
    for (int i = 3; i < argc; i++) {
        const std::string path = std::string(argv[2]) + "/" + argv[i];
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            fprintf(stderr, "saf-pack: can't read '%s'\n", path.c_str());
            return 1;
        }
        std::ostringstream bytes;
        bytes << in.rdbuf();
        members.push_back({argv[i], bytes.str()});
    }
    return write_archive(argv[1], members) ? 0 : 1;
}
