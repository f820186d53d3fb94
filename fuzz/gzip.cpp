// gzip streams: the input is a ".gz" file beside a name that does not exist,
// which the data layer opens and inflates on the fly, as it does for every
// "name.gz" a loader asks for by "name". The whole stream is read through
// the byte, line and block calls that the readers use.
#include "support.h"

#include "data/home.h"
#include "data/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name = fuzz_folders().work + "member";
    if (!fuzz_write(name + ".gz", data, size))
        return 0;
    DataStream* stream = data_open(name.c_str(), "rb");
    if (!stream)
        return 0;
    char line[300];
    unsigned char block[5000];
    for (int round = 0;; round++) {
        int got = 0;
        switch (round % 3) {
        case 0:
            got = data_getc(stream) < 0 ? 0 : 1;
            break;
        case 1:
            got = data_gets(stream, line, int(sizeof line)) ? 1 : 0;
            break;
        default:
            got = data_read(stream, block, int(sizeof block));
            break;
        }
        if (got <= 0)
            break;
    }
    data_close(stream);
    return 0;
}
