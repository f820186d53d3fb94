// Model files (".km", both versions, rigid and skinned meshes), read from a
// stream as the model loader reads every level of detail.
#include "support.h"

#include "assets/model.h"
#include "data/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DataStream* stream = data_open_memory(data, size);
    Model* model = read_model_stream(stream, "@fuzz.km");
    data_close(stream);
    free_model(model);
    return 0;
}
