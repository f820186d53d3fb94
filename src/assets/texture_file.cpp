/*
 * Decodes a texture file into plain pixels. It reads the first word of the named stream and hands
 * the stream to a still-picture reader (K7, K6, P3, P6), to the "ANIM1" sequence reader, or to a
 * PNG read of the same name. The sequence reader checks the header's counts against fixed limits
 * and the bytes left. It then fills the step and picture arrays as entries arrive and frees the
 * partial animation on any bad entry. It also provides repeat flags taken from a name and a border
 * colour taken from edge pixels.
 */
#include "assets/texture_file.h"

#include "base/alloc.h"
#include "base/launch.h"
#include "base/message_log.h"
#include "data/home.h"
#include "data/stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// More steps and pictures than any animation needs; counts beyond them come
// from damaged files.
constexpr int32_t max_sequence_frames = 1 << 20;
constexpr int32_t max_sequence_images = 1 << 16;
// Least bytes a step ("%d" and a separator) and a picture (its word, a
// separator and at least a byte of name or data) take in the file.
constexpr int64_t min_step_bytes = 2;
constexpr int64_t min_image_bytes = 5;

// The message the texture manager posts for a broken ".seq", and a log line
// that names the file it came from.
void sequence_error(DataStream* stream, const char* message)
{
    post_message(message);
    data_report(stream, "%s", message);
}

// Grows an array as its entries actually arrive, towards the count the file
// promised; new entries are zeroed.
template <typename T>
void grow(T** array, int32_t* capacity, int32_t needed, int32_t total)
{
    if (needed <= *capacity)
        return;
    // Capacity at least doubles, starts at 64 and never passes the promised total. For example,
    // total 1000: needed 1 gives 64, and needed 65 gives 128. With total 10 it goes straight to
    // 10. Because callers pass needed as i + 1 and i is below the total, grown always covers
    // needed.
    int32_t grown = std::min(total, std::max({needed, *capacity * 2, int32_t(64)}));
    *array = static_cast<T*>(realloc_or_die(*array, sizeof(T) * size_t(grown)));
    // Only the entries beyond the old capacity are zeroed; entries already read keep their values.
    std::memset(static_cast<void*>(*array + *capacity), 0, sizeof(T) * size_t(grown - *capacity));
    *capacity = grown;
}

bool reads_as_picture(const char* word)
{
    return std::strcmp(word, "K7") == 0 || std::strcmp(word, "K6") == 0 || std::strcmp(word, "P3") == 0 ||
           std::strcmp(word, "P6") == 0;
}

// Callers pass only words that reads_as_picture accepts; both P3 and P6 fall through to read_ppm.
bool read_picture(const char* word, DataStream* stream, ImageChain* image)
{
    if (std::strcmp(word, "K7") == 0)
        return read_predictive_image(word, stream, 4, image);
    if (std::strcmp(word, "K6") == 0)
        return read_predictive_image(word, stream, 3, image);
    return read_ppm(word, stream, image);
}

// One image of a ".seq"; false once the error has been reported.
bool read_sequence_image(DataStream* stream, int32_t index, AnimationImage* out)
{
    char word[16] = "";
    ImageChain image{};
    // A failed scan leaves the word empty, which matches no branch below and is reported as a bad
    // frame.
    if (data_scan(stream, "%15s", word) != 1)
        word[0] = '\0';
    char message[64];
    snprintf(message, sizeof message, "Error reading .seq frame %d", int(index));
    // Inside a sequence only K7 and PNG pictures are accepted; K6 and PPM words end up in the
    // error branch.
    if (std::strcmp(word, "K7") == 0) {
        if (!read_predictive_image(word, stream, 4, &image)) {
            sequence_error(stream, message);
            return false;
        }
    } else if (std::strcmp(word, "PNG") == 0) {
        char line[1024];
        if (!data_gets(stream, line, int(sizeof line))) {
            sequence_error(stream, "EOF while reading .seq");
            return false;
        }
        const char* first = line;
        // Whitespace is trimmed from both ends so that read_png gets the bare file name written
        // after "PNG".
        while (*first == ' ' || *first == '\t' || *first == '\r' || *first == '\n' || *first == '\f' || *first == '\v')
            first++;
        std::string file(first);
        while (!file.empty() && std::strchr(" \t\r\n\f\v", file.back()))
            file.pop_back();
        if (!read_png(file.c_str(), &image)) {
            post_messagef("Can't read %.900s", file.c_str());
            data_report(stream, "picture %d is \"%.900s\", which can't be read", int(index), file.c_str());
            return false;
        }
    } else {
        sequence_error(stream, message);
        return false;
    }
    *out = AnimationImage{image.width, image.height, image.channels, image.pixels};
    return true;
}

// dropped means the problem has already been reported and no PNG attempt follows; not_a_sequence
// sends the caller on to PNG.
enum class SequenceResult { loaded, dropped, not_a_sequence };

// The rest of an "ANIM1" file. Only a header that does not describe any
// frames sends the caller on to the PNG attempt.
SequenceResult read_sequence(DataStream* stream, TextureAnimation** out)
{
    int32_t frame_count = 0, image_count = 0, ticks = 0, loop = 0;
    // The header holds four integers: steps, pictures, ticks per step and the loop value.
    if (data_scan(stream, "%d %d %d %d", &frame_count, &image_count, &ticks, &loop) != 4 || frame_count <= 0 ||
        image_count <= 0)
        return SequenceResult::not_a_sequence;

    if (frame_count > max_sequence_frames || image_count > max_sequence_images) {
        data_report(stream, "%d steps of %d pictures is beyond any animation (at most %d and %d)", int(frame_count),
                    int(image_count), int(max_sequence_frames), int(max_sequence_images));
        return SequenceResult::dropped;
    }
    // Each step takes at least 2 bytes, one fewer overall, and each picture at least 5. For
    // example, 10 steps and 3 pictures need 2*10 - 1 + 5*3 = 34 bytes.
    const int64_t need = min_step_bytes * frame_count - 1 + min_image_bytes * image_count;
    const int64_t left = data_remaining(stream);
    // A negative remaining count skips this check, and the reads below then catch a short file.
    if (left >= 0 && left < need) {
        data_report(stream, "header claims %d steps and %d pictures, which need %lld bytes, but only %lld follow",
                    int(frame_count), int(image_count), (long long)need, (long long)left);
        return SequenceResult::dropped;
    }

    // Zeroing first means free_texture_animation can release a partly filled animation at any
    // failure below.
    auto* animation = static_cast<TextureAnimation*>(alloc_or_die(sizeof(TextureAnimation)));
    *animation = TextureAnimation{};
    animation->ticks_per_frame = ticks;
    animation->loop = loop;
    // The arrays grow as steps and pictures arrive: the counts are only
    // what the header promises.
    int32_t frame_capacity = 0, image_capacity = 0;
    for (int32_t i = 0; i < frame_count; i++) {
        grow(&animation->frames, &frame_capacity, i + 1, frame_count);
        if (data_scan(stream, "%d ", &animation->frames[i]) != 1) {
            data_report(stream, "step %d of %d is missing", int(i + 1), int(frame_count));
            free_texture_animation(animation);
            return SequenceResult::dropped;
        }
        // frame_count and image_count grow only after each successful read, so a free after a
        // failure touches only entries that were filled.
        animation->frame_count = i + 1;
    }
    for (int32_t i = 0; i < image_count; i++) {
        grow(&animation->images, &image_capacity, i + 1, image_count);
        AnimationImage& image = animation->images[i];
        if (!read_sequence_image(stream, i, &image)) {
            free_texture_animation(animation);
            return SequenceResult::dropped;
        }
        animation->image_count = i + 1;
        // Every picture must match the first in width, height and channel count; picture 0 is
        // compared with itself and passes.
        const AnimationImage& first = animation->images[0];
        if (image.width != first.width || image.height != first.height) {
            sequence_error(stream, "Width/height mismatch reading .seq");
            free_texture_animation(animation);
            return SequenceResult::dropped;
        }
        if (image.channels != first.channels) {
            sequence_error(stream, "Depth mismatch reading .seq");
            free_texture_animation(animation);
            return SequenceResult::dropped;
        }
    }
    // A step that names a missing image would be read out of bounds every
    // frame it is shown.
    for (int32_t i = 0; i < frame_count; i++) {
        // Step values must lie in [0, image_count). With 3 pictures, a step of 3 or -1 drops the
        // whole animation.
        if (animation->frames[i] < 0 || animation->frames[i] >= image_count) {
            post_messagef("Bad image %d in .seq step %d", int(animation->frames[i]), int(i));
            data_report(stream, "step %d shows picture %d of %d", int(i), int(animation->frames[i]), int(image_count));
            free_texture_animation(animation);
            return SequenceResult::dropped;
        }
    }
    *out = animation;
    return SequenceResult::loaded;
}

} // namespace

// A null pointer is accepted. Only the first image_count pixel buffers are freed, because later
// entries were never filled.
void free_texture_animation(TextureAnimation* animation)
{
    if (!animation)
        return;
    if (animation->images)
        for (int32_t i = 0; i < animation->image_count; i++)
            std::free(animation->images[i].pixels);
    std::free(animation->images);
    std::free(animation->frames);
    std::free(animation);
}

void free_texture_file(TextureFile* file)
{
    // The file is reset to zero afterwards, so a second call frees only null pointers.
    std::free(file->image.pixels);
    free_texture_animation(file->animation);
    *file = TextureFile{};
}

TextureFile decode_texture_file(const char* name)
{
    TextureFile file{};
    // When the open fails, the file comes back with kind texture_file_none, and a message is
    // posted only at debug level 1 or above.
    DataStream* stream = data_open(name, "rb");
    if (!stream) {
        if (launch.debug_level >= 1)
            post_messagef("Can't open texture \"%.900s\"", name);
        return file;
    }
    char word[16];
    if (data_scan(stream, "%15s", word) != 1) {
        data_report(stream, "empty, not a picture");
        data_close(stream);
        return file;
    }
    // A picture reader that fails leaves try_png set, so PNG is still tried. The reader's own
    // report then stops the generic report below.
    bool try_png = true;
    bool reported = false; // a reader has said what is wrong already
    if (reads_as_picture(word)) {
        if (read_picture(word, stream, &file.image))
            try_png = false;
        reported = true;
    } else if (std::strcmp(word, "ANIM1") == 0) {
        // On dropped, out is left untouched and the stream is closed with no PNG attempt.
        SequenceResult result = read_sequence(stream, &file.animation);
        if (result == SequenceResult::dropped) {
            data_close(stream);
            return file;
        }
        try_png = result == SequenceResult::not_a_sequence;
    }
    if (try_png) {
        const PngOutcome outcome = read_png_checked(name, &file.image);
        if (outcome == PngOutcome::not_png && !reported)
            data_report(stream, "neither a picture nor an animation the game reads");
    }
    data_close(stream);
    // An animation takes precedence; a still picture counts only when pixels were decoded.
    if (file.animation) {
        file.kind = texture_file_animation;
        return file;
    }
    if (file.image.pixels)
        file.kind = texture_file_still;
    return file;
}

void texture_repeat_flags(const char* name, bool* repeat_s, bool* repeat_t)
{
    // "-repeat." sets both axes, and a null name sets neither. For example, "rock-hrepeat.png"
    // repeats only s: the h keeps the name from containing "-repeat.".
    const bool both = name && std::strstr(name, "-repeat.");
    *repeat_s = both || (name && std::strstr(name, "-hrepeat."));
    *repeat_t = both || (name && std::strstr(name, "-vrepeat."));
}

void texture_border_colour(const unsigned char* pixels, int32_t width, int32_t height, int32_t channels,
                           float colour[4])
{
    colour[0] = colour[1] = colour[2] = colour[3] = 0;
    // Any input other than a non-null RGB picture of at least 1x1 leaves transparent black.
    if (channels != 3 || !pixels || width < 1 || height < 1)
        return;
    int32_t bins[512] = {};
    auto count = [&](int32_t x, int32_t y) {
        const unsigned char* p = pixels + (size_t(y) * size_t(width) + size_t(x)) * 3;
        // Each channel is quantised to 0..7 by c*7/255, so 255 gives 7 and 128 gives 3. The bin
        // index is r*64 + g*8 + b, and pure red lands in bin 448.
        bins[(p[0] * 7 / 255) * 64 + (p[1] * 7 / 255) * 8 + p[2] * 7 / 255]++;
    };
    // Corner pixels are counted twice, once by the row loop and once by the column loop.
    for (int32_t x = 0; x < width; x++) {
        count(x, 0);
        count(x, height - 1);
    }
    for (int32_t y = 0; y < height; y++) {
        count(0, y);
        count(width - 1, y);
    }
    // Of equally full bins the darkest (lowest index) wins.
    int best = 0;
    for (int i = 1; i < 512; i++)
        if (bins[i] > bins[best])
            best = i;
    // The bin index is split back into channels. Bin 448 gives 7/7 = 1 for red and 0 for green and
    // blue; alpha stays 0.
    colour[0] = float(best / 64) / 7.0f;
    colour[1] = float(best / 8 % 8) / 7.0f;
    colour[2] = float(best % 8) / 7.0f;
}
