// The command line: the input is the argument list, the arguments separated
// by NUL bytes, behind the program name.
#include "support.h"

#include "base/launch.h"
#include "core/cmdline.h"

#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Messages go nowhere: only what parsing does matters here.
    static FILE* messages = std::fopen("/dev/null", "w");
    std::vector<std::string> arguments = {"dustline"};
    std::string current;
    for (size_t k = 0; k < size; k++) {
        if (data[k] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current += char(data[k]);
        }
    }
    if (!current.empty())
        arguments.push_back(current);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    LaunchSettings settings;
    StartOptions start;
    parse_command_line(int(arguments.size()), argv.data(), &settings, &start, messages);
    return 0;
}
