// ".saf" archives: the input is an archive in the data folder. The data
// layer indexes it as it does at start-up, and every member it lists is
// opened by its data name and read to the end, inflating the ".gz" ones.
#include "support.h"

#include "data/home.h"
#include "data/stream.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!fuzz_write(fuzz_folders().data + "fuzz.saf", data, size))
        return 0;
    data_reset();
    // The names are copied: opening goes through the index they live in.
    std::vector<std::string> names;
    for (const char* const* name = data_file_list(); **name; name++) {
        std::string entry = std::string("@") + *name;
        names.push_back(entry);
        // A "x.gz" member is inflated when it is asked for as "x".
        if (entry.size() > 3 && entry.compare(entry.size() - 3, 3, ".gz") == 0)
            names.push_back(entry.substr(0, entry.size() - 3));
    }
    unsigned char block[4096];
    for (const std::string& name : names) {
        DataStream* stream = data_open(name.c_str(), "rb");
        if (!stream)
            continue;
        while (data_read(stream, block, int(sizeof block)) > 0) {
        }
        data_close(stream);
    }
    return 0;
}
