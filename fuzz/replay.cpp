// Runs a fuzz target's entry point once on every file given, or on every
// file of the folders given, as libFuzzer does with -runs=0: the ordinary
// builds use it to check each target on its seed corpus.
#include "support.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool read_input(const std::filesystem::path& path, std::vector<uint8_t>* bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; i++) {
        std::error_code ec;
        if (std::filesystem::is_directory(argv[i], ec)) {
            for (const auto& entry : std::filesystem::directory_iterator(argv[i], ec))
                if (entry.is_regular_file())
                    inputs.push_back(entry.path());
        } else {
            inputs.push_back(argv[i]);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    // An empty corpus would pass without having tried anything.
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no inputs in the given files or folders\n");
        return 1;
    }
    std::vector<uint8_t> bytes;
    for (const auto& path : inputs) {
        if (!read_input(path, &bytes)) {
            std::fprintf(stderr, "replay: can't read %s\n", path.c_str());
            return 1;
        }
        std::printf("replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
        std::fflush(stdout);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("replay: %zu inputs ran cleanly\n", inputs.size());
    return 0;
}
