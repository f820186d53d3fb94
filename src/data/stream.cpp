#include "data/stream.h"

#include "koru/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum : unsigned char {
    gzip_flag_hcrc = 2,
    gzip_flag_extra = 4,
    gzip_flag_name = 8,
    gzip_flag_comment = 16,
};

// Walks the gzip header at the start of the first input block and returns the
// offset of the deflate data, or -1 when the header is not one we accept.
// Everything must lie inside the block: a header that runs past it is treated
// as damaged rather than read further from the file.
int gzip_header_length(const unsigned char* in, int count)
{
    if (count < 10)
        return -1;
    if (in[0] != 31 || in[1] != 139 || in[2] != 8 || in[3] >= 32)
        return -1;
    unsigned char flags = in[3];
    int at = 10;
    if (flags & gzip_flag_extra) {
        if (count - at < 2)
            return -1;
        int length = in[at] | (in[at + 1] << 8);
        at += 2;
        if (count - at < length)
            return -1;
        at += length;
    }
    for (unsigned char flag : {gzip_flag_name, gzip_flag_comment}) {
        if (!(flags & flag))
            continue;
        const void* nul = at < count ? std::memchr(in + at, 0, size_t(count - at)) : nullptr;
        if (!nul)
            return -1;
        at = int(static_cast<const unsigned char*>(nul) - in) + 1;
    }
    if (flags & gzip_flag_hcrc) {
        if (count - at < 2)
            return -1;
        at += 2;
    }
    return at;
}

bool start_inflater(DataStream* s)
{
    int want = std::min<int32_t>(stream_in_buffer_size, std::max<int32_t>(s->compressed_size, 0));
    int got = want > 0 ? int(std::fread(s->in_buffer, 1, size_t(want), s->file)) : 0;
    s->compressed_used = got;
    int header = gzip_header_length(s->in_buffer, got);
    if (header < 0)
        return false;
    s->inflater.zalloc = Z_NULL;
    s->inflater.zfree = Z_NULL;
    s->inflater.opaque = Z_NULL;
    s->inflater.next_in = s->in_buffer + header;
    s->inflater.avail_in = uInt(got - header);
    if (inflateInit2(&s->inflater, -15) != Z_OK)
        return false;
    s->out_cursor = s->out_window;
    s->inflater.next_out = s->out_window;
    s->inflater.avail_out = stream_out_window_size;
    return true;
}

// Logs the refusal; with a stream, also keeps what it said for data_fault.
void report_fault(DataStream* stream, const char* name, const char* format, va_list args)
{
    char what[512];
    vsnprintf(what, sizeof what, format, args);
    koru_log("Can't read \"%s\": %s\n", name && *name ? name : "(unnamed data)", what);
    if (stream) {
        std::free(stream->fault);
        stream->fault = strdup(what);
    }
}

// A damaged stream ends at once, and what it still held undelivered is
// dropped: the reader meets the end of the data (and data_error) instead of
// bytes that failed their check.
void fail_stream(DataStream* s, bool drop_undelivered, const char* format, ...) __attribute__((format(printf, 3, 4)));
void fail_stream(DataStream* s, bool drop_undelivered, const char* format, ...)
{
    s->stream_end = true;
    s->error = true;
    if (drop_undelivered)
        s->inflater.next_out = s->out_cursor;
    va_list args;
    va_start(args, format);
    report_fault(s, s->name, format, args);
    va_end(args);
}

// More compressed input, at most up to the end of the member; false when
// there is none.
bool refill_input(DataStream* s)
{
    int32_t left = s->compressed_size - s->compressed_used;
    int want = std::min<int32_t>(stream_in_buffer_size, std::max<int32_t>(left, 0));
    int got = want > 0 ? int(std::fread(s->in_buffer, 1, size_t(want), s->file)) : 0;
    if (got <= 0)
        return false;
    s->compressed_used += got;
    s->inflater.next_in = s->in_buffer;
    s->inflater.avail_in = uInt(got);
    return true;
}

uint32_t little_endian32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The gzip trailer right behind the deflate data: the CRC-32 and the length
// (mod 2^32) of the uncompressed data.
void check_trailer(DataStream* s)
{
    z_stream& z = s->inflater;
    unsigned char trailer[8];
    int have = 0;
    while (have < 8) {
        if (z.avail_in == 0 && !refill_input(s))
            break;
        int take = std::min<int>(8 - have, int(z.avail_in));
        std::memcpy(trailer + have, z.next_in, size_t(take));
        z.next_in += take;
        z.avail_in -= uInt(take);
        have += take;
    }
    if (have < 8) {
        fail_stream(s, true, "gzip data ends without its CRC and length");
        return;
    }
    uint32_t crc = little_endian32(trailer);
    uint32_t length = little_endian32(trailer + 4);
    if (crc != s->crc)
        fail_stream(s, true, "gzip CRC mismatch (stored %08x, data gives %08x)", unsigned(crc), unsigned(s->crc));
    else if (length != s->inflated)
        fail_stream(s, true, "gzip length mismatch (stored %u bytes, data has %u)", unsigned(length),
                    unsigned(s->inflated));
}

// Fills the rest of the output window. Any inflater complaint or a lack of
// further input ends the stream: whatever was inflated stays deliverable,
// but the stream counts as damaged.
void fill_window(DataStream* s)
{
    z_stream& z = s->inflater;
    while (z.avail_out > 0) {
        if (z.avail_in == 0 && !refill_input(s)) {
            fail_stream(s, false, "gzip data ends early, after %u bytes", unsigned(s->inflated));
            return;
        }
        unsigned char* before = z.next_out;
        int result = inflate(&z, Z_NO_FLUSH);
        uInt produced = uInt(z.next_out - before);
        s->crc = uint32_t(crc32(s->crc, before, produced));
        s->inflated += produced;
        if (result == Z_STREAM_END) {
            s->stream_end = true;
            check_trailer(s);
            return;
        }
        if (result != Z_OK) {
            fail_stream(s, false, "damaged gzip data after %u bytes (%s)", unsigned(s->inflated),
                        z.msg ? z.msg : "inflate error");
            return;
        }
    }
}

int inflate_read(DataStream* s, unsigned char* out, int n)
{
    int done = 0;
    for (;;) {
        int ready = int(s->inflater.next_out - s->out_cursor);
        int take = std::min(ready, n - done);
        if (take > 0) {
            std::memcpy(out + done, s->out_cursor, size_t(take));
            s->out_cursor += take;
            done += take;
        }
        if (done == n || s->stream_end)
            return done;
        if (s->out_cursor == s->inflater.next_out && s->inflater.avail_out == 0) {
            s->out_cursor = s->out_window;
            s->inflater.next_out = s->out_window;
            s->inflater.avail_out = stream_out_window_size;
        }
        fill_window(s);
    }
}

bool writable(const DataStream* s)
{
    return s && s->file && !s->compressed;
}

} // namespace

DataStream* stream_from_file(FILE* file, int32_t base, int32_t size, bool compressed)
{
    if (!file)
        return nullptr;
    DataStream* s = static_cast<DataStream*>(std::calloc(1, sizeof(DataStream)));
    if (!s) {
        std::fclose(file);
        return nullptr;
    }
    s->file = file;
    s->base = base;
    s->pushback = -1;
    s->out_cursor = s->out_window;
    // Openers normally hand the file over already at base; make sure, since
    // every later read and seek is relative to it.
    if (std::ftell(file) != long(base))
        std::fseek(file, long(base), SEEK_SET);
    if (!compressed) {
        s->size = size;
        return s;
    }
    s->compressed = true;
    s->size = INT32_MAX;
    s->compressed_size = size;
    if (!start_inflater(s)) {
        std::fclose(file);
        std::free(s);
        return nullptr;
    }
    return s;
}

DataStream* data_open_memory(const void* bytes, size_t count)
{
    if (count > size_t(INT32_MAX) || (!bytes && count > 0))
        return nullptr;
    // With a null buffer fmemopen owns its storage and frees it on fclose,
    // so the stream needs nothing beyond the ordinary close.
    FILE* file = fmemopen(nullptr, count + 1, "w+b");
    if (!file)
        return nullptr;
    if (count > 0 && std::fwrite(bytes, 1, count, file) != count) {
        std::fclose(file);
        return nullptr;
    }
    std::rewind(file);
    return stream_from_file(file, 0, int32_t(count), false);
}

void data_close(DataStream* stream)
{
    if (!stream)
        return;
    if (stream->compressed)
        inflateEnd(&stream->inflater);
    if (stream->file)
        std::fclose(stream->file);
    std::free(stream->name);
    std::free(stream->fault);
    std::free(stream);
}

const char* data_name(const DataStream* stream)
{
    return stream && stream->name ? stream->name : "";
}

void data_set_name(DataStream* stream, const char* name)
{
    if (!stream)
        return;
    std::free(stream->name);
    stream->name = nullptr;
    if (!name)
        return;
    if (name[0] == '@')
        name++;
    stream->name = strdup(name);
}

int64_t data_remaining(const DataStream* stream)
{
    if (!stream)
        return 0;
    if (stream->compressed)
        return -1;
    int64_t length = stream->size;
    // A file opened by path may be anything up to INT32_MAX; what it holds
    // is what its status says. Memory streams have no descriptor and are
    // exactly their size.
    int fd = stream->file ? fileno(stream->file) : -1;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        length = std::min<int64_t>(length, std::max<int64_t>(int64_t(st.st_size) - stream->base, 0));
    else if (fd >= 0 && stream->size == INT32_MAX)
        return -1; // a pipe or device: its end is not known in advance
    int64_t left = length - stream->position + (stream->pushback >= 0 ? 1 : 0);
    return std::max<int64_t>(left, 0);
}

bool data_error(const DataStream* stream)
{
    return stream && stream->error;
}

void data_report(const DataStream* stream, const char* format, ...)
{
    // A damaged stream has said what is wrong with it; what a reader makes
    // of the missing data would only repeat it.
    if (data_error(stream))
        return;
    va_list args;
    va_start(args, format);
    report_fault(const_cast<DataStream*>(stream), data_name(stream), format, args);
    va_end(args);
}

void data_report_name(const char* name, const char* format, ...)
{
    if (name && name[0] == '@')
        name++;
    va_list args;
    va_start(args, format);
    report_fault(nullptr, name, format, args);
    va_end(args);
}

const char* data_fault(const DataStream* stream)
{
    return stream && stream->fault ? stream->fault : "";
}

int data_getc(DataStream* stream)
{
    if (!stream)
        return -1;
    if (stream->pushback >= 0) {
        int c = stream->pushback;
        stream->pushback = -1;
        return c;
    }
    if (stream->position >= stream->size)
        return -1;
    int c;
    if (stream->compressed) {
        unsigned char byte;
        if (inflate_read(stream, &byte, 1) != 1)
            return -1;
        c = byte;
    } else {
        c = std::getc(stream->file);
        if (c == EOF)
            return -1;
    }
    stream->position++;
    return c;
}

char* data_gets(DataStream* stream, char* buffer, int n)
{
    if (!stream || !buffer || n <= 0)
        return nullptr;
    int stored = 0;
    int c = 0;
    while (stored < n - 1) {
        c = data_getc(stream);
        if (c < 0)
            break;
        buffer[stored++] = char(c);
        if (c == '\n')
            break;
    }
    buffer[stored] = '\0';
    if (stored == 0 && c < 0)
        return nullptr;
    return buffer;
}

int data_read(DataStream* stream, void* buffer, int n)
{
    if (!stream || !buffer || n <= 0)
        return 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    int done = 0;
    if (stream->pushback >= 0) {
        out[done++] = static_cast<unsigned char>(stream->pushback);
        stream->pushback = -1;
    }
    int want = std::min<int32_t>(n - done, std::max<int32_t>(stream->size - stream->position, 0));
    if (want > 0) {
        int got = stream->compressed ? inflate_read(stream, out + done, want)
                                     : int(std::fread(out + done, 1, size_t(want), stream->file));
        stream->position += got;
        done += got;
    }
    return done;
}

bool data_seek(DataStream* stream, int32_t offset)
{
    if (!stream || stream->compressed || offset < 0 || offset >= stream->size)
        return false;
    if (std::fseek(stream->file, long(stream->base) + long(offset), SEEK_SET) != 0)
        return false;
    stream->position = offset;
    stream->pushback = -1;
    return true;
}

bool data_putc(DataStream* stream, int byte)
{
    return writable(stream) && std::fputc(byte, stream->file) != EOF;
}

int data_puts(DataStream* stream, const char* text)
{
    if (!writable(stream) || !text)
        return -1;
    return std::fputs(text, stream->file);
}

int data_write(DataStream* stream, const void* bytes, int n)
{
    if (!writable(stream) || !bytes || n <= 0)
        return 0;
    return int(std::fwrite(bytes, 1, size_t(n), stream->file));
}

int data_printf(DataStream* stream, const char* format, ...)
{
    if (!writable(stream) || !format)
        return -1;
    va_list args;
    va_start(args, format);
    int result = std::vfprintf(stream->file, format, args);
    va_end(args);
    return result;
}

int data_flush(DataStream* stream)
{
    if (!writable(stream))
        return -1;
    return std::fflush(stream->file);
}

bool data_close_written(DataStream* stream)
{
    if (!writable(stream)) {
        data_close(stream);
        return false;
    }
    bool ok = std::fflush(stream->file) == 0 && !std::ferror(stream->file);
    // On the disk before it is renamed over the old file: a power cut must
    // not leave an empty file where a good one stood.
    // (A stream that cannot be synced, such as a pipe, is written as it is.)
    ok = ok && (fsync(fileno(stream->file)) == 0 || errno == EINVAL);
    ok = std::fclose(stream->file) == 0 && ok;
    stream->file = nullptr;
    data_close(stream);
    return ok;
}
