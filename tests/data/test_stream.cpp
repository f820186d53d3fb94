/*
 * Exercises the data stream layer by writing byte images to a temporary file, opening them with
 * `stream_from_file` at a chosen offset and claimed size, and checking what comes back through
 * `data_getc`, `data_read`, `data_gets`, `data_scan` and the write calls. Gzip members are built
 * by hand from `gzip_header`, `raw_deflate` and `gzip_trailer`, so each header flag, trailer field
 * and body fault can be set on its own. Text from `sample_text` and noise from `random_bytes` give
 * compressed bodies that span several input blocks. Every opened stream is released with
 * `data_close`, which also closes the `FILE` handed over by `StreamFile::open`.
 */
#include "data/stream.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

// Raw deflate data; with split > 0 the first split bytes end in a full flush,
// so that the compressed form of that prefix is known to end at out[*flushed].
std::string raw_deflate(const std::string& bytes, size_t split = 0, size_t* flushed = nullptr)
{
    // The value-initialised `z_stream` leaves the allocator fields null, so zlib uses its default
    // allocator.
    z_stream z{};
    // Window bits of -15 ask zlib for a bare deflate stream with no zlib header or checksum, which
    // the gzip header and trailer then wrap.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The extra 1024 bytes leave room for the full-flush marker on top of the bound, so both
    // `deflate` calls finish in this one output buffer.
    std::string out(deflateBound(&z, uLong(bytes.size())) + 1024, '\0');
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    if (split > 0) {
        z.avail_in = uInt(split);
        // A full flush byte-aligns the output and drops the history, so the prefix decodes on its
        // own; `deflate` has advanced `next_in` past the first `split` bytes for the next call.
        deflate(&z, Z_FULL_FLUSH);
        if (flushed)
            *flushed = z.total_out;
    }
    // With content of 20000 bytes and a split of 12000, this second call compresses the remaining
    // 8000 bytes.
    z.avail_in = uInt(bytes.size() - split);
    deflate(&z, Z_FINISH);
    // Cuts the unused tail of the over-sized buffer.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Optional gzip header fields; each string is written only when its flag bit is set.
struct GzipHeader {
    unsigned char flags = 0;
    std::string extra;
    std::string name;
    std::string comment;
};

// The fixed part is ten bytes, and the optional parts follow in this order: extra, then name, then
// comment, then header CRC.
std::string gzip_header(const GzipHeader& h)
{
    // `flags` goes into the fourth byte, which is where the tests below overwrite it to make bad
    // headers.
    std::string out = {char(31), char(139), char(8), char(h.flags), 0, 0, 0, 0, 0, 3};
    if (h.flags & 4) {
        // The extra length is two bytes, low byte first.
        out += char(h.extra.size() & 0xff);
        out += char(h.extra.size() >> 8);
        out += h.extra;
    }
    if (h.flags & 8)
        out += h.name + '\0';
    if (h.flags & 16)
        out += h.comment + '\0';
    // The two bytes are appended as given; nothing here computes a header CRC.
    if (h.flags & 2)
        out += "\x12\x34";
    return out;
}

// The gzip trailer of bytes: their CRC-32 and length, low byte first.
std::string gzip_trailer(const std::string& bytes, uint32_t crc_change = 0, uint32_t length_change = 0)
{
    // `crc_change` is XORed in, so a non-zero value flips exactly those bits of the true CRC.
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()))) ^ crc_change;
    // The length wraps modulo 2^32 as a `uint32_t`, so any non-zero `length_change` yields a
    // stored length that differs from the real one.
    uint32_t length = uint32_t(bytes.size()) + length_change;
    std::string out;
    for (uint32_t value : {crc, length})
        for (int i = 0; i < 4; i++)
            out += char((value >> (8 * i)) & 0xff);
    return out;
}

// Text with enough variety that it does not collapse into a few bytes.
std::string sample_text(size_t count)
{
    std::string out;
    // A fixed seed makes the text the same on every run.
    uint32_t state = 12345;
    while (out.size() < count) {
        state = state * 1103515245u + 12345u;
        // Bit 8 of the state chooses between LF and CRLF line endings, so both kinds occur.
        out += "line " + std::to_string(state >> 8) + (state & 0x100 ? " dust\n" : " mud\r\n");
    }
    // The last line is cut off to hit exactly `count` bytes.
    out.resize(count);
    return out;
}

std::string random_bytes(size_t count)
{
    std::string out(count, '\0');
    uint32_t state = 987654321;
    for (char& c : out) {
        state = state * 1664525u + 1013904223u;
        // Only the top byte of each state is kept; it varies most, so the bytes compress poorly.
        c = char(state >> 24);
    }
    return out;
}

// Holds a temporary directory and the file written into it, which lasts as long as this object.
struct StreamFile {
    TempDir dir;
    std::string path;

    explicit StreamFile(const std::string& bytes) : path(dir.at("stream.bin")) { write_file(path, bytes); }

    // Each call opens a fresh `FILE` positioned at `base`; the returned stream takes it over, and
    // it is released by `data_close`.
    DataStream* open(int32_t base, int32_t size, bool compressed) const
    {
        FILE* file = fopen(path.c_str(), "rb");
        if (!file)
            return nullptr;
        fseek(file, base, SEEK_SET);
        return stream_from_file(file, base, size, compressed);
    }
};

// Reads one byte at a time until `data_getc` gives a negative value, which marks the end.
std::string read_by_getc(DataStream* s)
{
    std::string out;
    for (int c; (c = data_getc(s)) >= 0;)
        out += char(c);
    return out;
}

// `chunk` must be positive; the loop stops at the first read that returns zero or less.
std::string read_in_chunks(DataStream* s, int chunk)
{
    std::string out;
    std::vector<char> buffer(static_cast<size_t>(chunk));
    for (int got; (got = data_read(s, buffer.data(), chunk)) > 0;)
        out.append(buffer.data(), size_t(got));
    return out;
}

bool fd_is_open(int fd)
{
    // On a closed descriptor `fcntl` fails with -1, which shows whether a refused stream closed
    // its file.
    return fcntl(fd, F_GETFD) != -1;
}

const std::string body = "hello gzip\nsecond line\n";

TEST(GzipHeader, AcceptsEachOptionalField)
{
    struct Case {
        const char* what;
        GzipHeader header;
    };
    // `"ab\0cd"` converts through `const char*` and stops at the NUL, giving an extra of "ab",
    // while `std::string("x\0y", 3)` keeps all three bytes; flags of 31 set all five bits at once.
    const Case cases[] = {
        {"no optional fields", {0, "", "", ""}},
        {"text flag only", {1, "", "", ""}},
        {"extra field", {4, "ab\0cd", "", ""}},
        {"empty extra field", {4, "", "", ""}},
        {"file name", {8, "", "track.hf", ""}},
        {"comment", {16, "", "", "made by hand"}},
        {"header crc", {2, "", "", ""}},
        {"name and comment", {8 | 16, "", "a", "b"}},
        {"every field", {31, std::string("x\0y", 3), "name", "comment"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = gzip_header(c.header) + raw_deflate(body) + gzip_trailer(body);
        StreamFile f(file);
        DataStream* s = f.open(0, int32_t(file.size()), true);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(read_by_getc(s), body);
        data_close(s);
    }

    // A member made by `gzip_bytes` rather than by hand must also decode; a claimed size of
    // `INT32_MAX` is reported unchanged as both size and compressed size.
    StreamFile zlib_made(gzip_bytes(body));
    DataStream* s = zlib_made.open(0, INT32_MAX, true);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->compressed);
    EXPECT_EQ(s->size, INT32_MAX);
    EXPECT_EQ(s->compressed_size, INT32_MAX);
    // Chunks of 7 bytes force many reads that each stop partway through the inflated output.
    EXPECT_EQ(read_in_chunks(s, 7), body);
    data_close(s);
}

TEST(GzipHeader, RefusesBadHeadersAndClosesTheFile)
{
    std::string good = gzip_header({}) + raw_deflate(body);
    auto with_byte = [&](size_t at, unsigned char value) {
        std::string out = good;
        out[at] = char(value);
        return out;
    };
    // Each truncated case drops only the final header byte, so the header is one byte short of
    // complete.
    std::string extra_header = gzip_header({4, std::string(40, 'e'), "", ""});
    std::string crc_header = gzip_header({2, "", "", ""});
    std::string name_header = gzip_header({8, "", "unterminated", ""});
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"first magic byte", with_byte(0, 30)},
        {"second magic byte", with_byte(1, 138)},
        {"method other than deflate", with_byte(2, 7)},
        {"flags of 32", with_byte(3, 32)},
        {"high flag bit", with_byte(3, 0x80)},
        {"fixed header cut short", good.substr(0, 9)},
        {"extra length cut short", gzip_header({}).replace(3, 1, 1, char(4)) + "\x05"},
        {"extra field runs out", extra_header.substr(0, extra_header.size() - 1)},
        {"header crc runs out", crc_header.substr(0, crc_header.size() - 1)},
        {"file name without its NUL", name_header.substr(0, name_header.size() - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamFile f(c.bytes);
        FILE* file = fopen(f.path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        int fd = fileno(file);
        // A refused header must return null and also close the file it was given.
        EXPECT_EQ(stream_from_file(file, 0, INT32_MAX, true), nullptr);
        EXPECT_FALSE(fd_is_open(fd));
    }
}

// The header is taken from the first block alone, which is never larger than
// the input buffer nor than the compressed data.
TEST(GzipHeader, MustFitTheFirstBlock)
{
    // The header here is 10 + 2 + 100 = 112 bytes, so a claimed size of 60 cannot hold it and the
    // open is refused.
    std::string small = gzip_header({4, std::string(100, 'e'), "", ""}) + raw_deflate(body) + gzip_trailer(body);
    StreamFile f(small);
    DataStream* whole = f.open(0, int32_t(small.size()), true);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(read_by_getc(whole), body);
    data_close(whole);
    EXPECT_EQ(f.open(0, 60, true), nullptr);

    // An extra field of `stream_in_buffer_size` bytes cannot fit in the first input block,
    // whatever size is claimed.
    std::string large = gzip_header({4, std::string(stream_in_buffer_size, 'e'), "", ""}) + raw_deflate(body);
    EXPECT_EQ(StreamFile(large).open(0, INT32_MAX, true), nullptr);
    std::string long_name = gzip_header({8, "", std::string(20000, 'n'), ""}) + raw_deflate(body);
    EXPECT_EQ(StreamFile(long_name).open(0, INT32_MAX, true), nullptr);
}

TEST(CompressedStream, LargeBodiesReadByteExact)
{
    struct Case {
        const char* what;
        std::string content;
    };
    // The random body compresses to several input blocks, the text to
    // fewer; both are far larger than the output window.
    const Case cases[] = {
        {"text", sample_text(100 * 1024)},
        {"random bytes", random_bytes(100 * 1024)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamFile f(gzip_bytes(c.content));
        DataStream* s = f.open(0, INT32_MAX, true);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(read_by_getc(s), c.content);
        EXPECT_EQ(data_getc(s), -1);
        // After the end, `position` equals the number of bytes delivered.
        EXPECT_EQ(s->position, int32_t(c.content.size()));
        data_close(s);

        // The chunk sizes fall across block boundaries at different alignments; the last asks for
        // more than the whole content in one call.
        for (int chunk : {1000, 1024, 4097, int(c.content.size()) + 1}) {
            SCOPED_TRACE(chunk);
            DataStream* r = f.open(0, INT32_MAX, true);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(read_in_chunks(r, chunk), c.content);
            data_close(r);
        }
    }
}

TEST(CompressedStream, MemberReadsOnlyItsOwnBytes)
{
    std::string content = random_bytes(50000);
    std::string member = gzip_bytes(content);
    std::string prefix(37, 'p');
    // The 37-byte prefix and the 30000 noise bytes around the member would corrupt the output if
    // read.
    StreamFile f(prefix + member + random_bytes(30000));
    DataStream* s = f.open(int32_t(prefix.size()), int32_t(member.size()), true);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->compressed_size, int32_t(member.size()));
    EXPECT_EQ(read_in_chunks(s, 3000), content);
    EXPECT_LE(s->compressed_used, s->compressed_size);
    // The file position must not pass the member's end, so the trailing bytes are never consumed.
    EXPECT_LE(ftell(s->file), long(prefix.size() + member.size()));
    data_close(s);
}

TEST(CompressedStream, TruncatedBodyEndsEarly)
{
    std::string content = random_bytes(100 * 1024);
    std::string whole = gzip_bytes(content);
    // Cuts at a few bytes, at a third and just short of the end cover a partial header, a partial
    // body and a partial trailer.
    for (size_t keep : {size_t(11), whole.size() / 3, whole.size() - 9}) {
        SCOPED_TRACE(keep);
        StreamFile f(whole.substr(0, keep));
        DataStream* s = f.open(0, INT32_MAX, true);
        ASSERT_NE(s, nullptr);
        std::string got = read_in_chunks(s, 5000);
        EXPECT_LE(got.size(), content.size());
        // Whatever comes out must be a true prefix; after that, the end stays sticky for both getc
        // and read.
        EXPECT_EQ(got, content.substr(0, got.size()));
        EXPECT_EQ(data_getc(s), -1);
        char byte;
        EXPECT_EQ(data_read(s, &byte, 1), 0);
        data_close(s);
    }
}

TEST(CompressedStream, DamagedBodyDeliversTheGoodPartThenEnds)
{
    std::string content = sample_text(20000);
    size_t good_part = 12000;
    size_t flushed = 0;
    std::string deflated = raw_deflate(content, good_part, &flushed);
    // 0xff opens a final block of the reserved type, which inflate rejects.
    std::string damaged = gzip_header({}) + deflated.substr(0, flushed) + std::string(500, char(0xff));
    StreamFile f(damaged);
    DataStream* s = f.open(0, INT32_MAX, true);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_by_getc(s), content.substr(0, good_part));
    // The stream marks its end on the inflate failure rather than returning the bad block.
    EXPECT_TRUE(s->stream_end);
    data_close(s);

    // Scattered damage must never crash or run on; what comes out is not
    // predictable.
    std::string whole = gzip_bytes(content);
    // XOR with 0x5a flips several bits at about seven spread-out positions, starting past the
    // header.
    for (size_t at = 20; at < whole.size(); at += whole.size() / 7) {
        std::string broken = whole;
        broken[at] = char(broken[at] ^ 0x5a);
        StreamFile g(broken);
        DataStream* b = g.open(0, INT32_MAX, true);
        ASSERT_NE(b, nullptr);
        std::string got = read_in_chunks(b, 999);
        // The bound only checks that output stops; a tenfold overrun of the content would mean the
        // stream ran on.
        EXPECT_LE(got.size(), 10 * content.size());
        data_close(b);
    }
}

TEST(CompressedStream, TrailerMismatchIsAReadErrorNamingTheFile)
{
    // `TestHome` supplies the log file that the read errors are checked in.
    TestHome home;
    const std::string content = sample_text(3000);
    const std::string deflated = gzip_header({}) + raw_deflate(content);
    struct Case {
        const char* what;
        std::string bytes;
        bool error;
        const char* logged;
    } const cases[] = {
        {"good trailer", deflated + gzip_trailer(content), false, nullptr},
        {"bad CRC", deflated + gzip_trailer(content, 0x00010000), true, "gzip CRC mismatch"},
        {"bad length", deflated + gzip_trailer(content, 0, 1), true, "gzip length mismatch"},
        {"length off by 2^32", deflated + gzip_trailer(content, 0, 0x80000000u), true, "gzip length mismatch"},
        {"trailer cut short", deflated + gzip_trailer(content).substr(0, 5), true,
         "gzip data ends without its CRC and length"},
        {"no trailer", deflated, true, "gzip data ends without its CRC and length"},
        {"body cut short", deflated.substr(0, deflated.size() / 2), true, "gzip data ends early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamFile f(c.bytes);
        DataStream* s = f.open(0, INT32_MAX, true);
        ASSERT_NE(s, nullptr);
        // The name is given with a leading `@`; `data_name` reports it without that character, and
        // the log message uses that form.
        data_set_name(s, "@tracks/hill/terrain.hf");
        EXPECT_STREQ(data_name(s), "tracks/hill/terrain.hf");
        const std::string got = read_in_chunks(s, 700);
        EXPECT_EQ(data_error(s), c.error);
        if (!c.error) {
            EXPECT_EQ(got, content);
        } else {
            // Whatever came out is a true prefix; what the failed check
            // still held back is never delivered.
            EXPECT_LT(got.size(), content.size());
            // A failed trailer check still delivers the decoded prefix, but the bytes held back
            // for the check never appear.
            EXPECT_EQ(got, content.substr(0, got.size()));
            EXPECT_EQ(data_getc(s), -1);
            const std::string log = read_file(home.log_file());
            EXPECT_NE(log.find(std::string("Can't read \"tracks/hill/terrain.hf\": ") + c.logged), std::string::npos)
                << log;
        }
        data_close(s);
    }
}

TEST(StreamLength, RemainingBytesAreKnownExceptWhenCompressed)
{
    // The first ten bytes are header; the digits 0 to 9 occupy offsets 10 to 19.
    StreamFile f("HEADER....0123456789");
    // An archive member claims 10 bytes at 10; one claiming 50 has only the
    // 10 the file holds.
    for (int32_t claimed : {10, 50}) {
        SCOPED_TRACE(claimed);
        // Whether the member claims 10 or 50 bytes, only 10 lie past offset 10, so the remaining
        // count is capped at 10.
        DataStream* s = f.open(10, claimed, false);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(data_remaining(s), 10);
        char word[4];
        // `%3[0-9]` takes "012", leaving 7.
        ASSERT_EQ(data_scan(s, "%3[0-9]", word), 1);
        EXPECT_EQ(data_remaining(s), 7);
        ASSERT_EQ(data_getc(s), '3');
        EXPECT_EQ(data_remaining(s), 6);
        // A pushed-back byte counts as still to come, so the count returns from 6 to 7.
        s->pushback = '3'; // read ahead and given back: still to come
        EXPECT_EQ(data_remaining(s), 7);
        data_close(s);
    }
    // A file opened by path may claim anything; its status says what it holds.
    DataStream* whole = f.open(0, INT32_MAX, false);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(data_remaining(whole), 20);
    data_close(whole);

    DataStream* memory = data_open_memory("abc", 3);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(data_remaining(memory), 3);
    EXPECT_STREQ(data_name(memory), "");
    data_close(memory);

    StreamFile packed(gzip_bytes(body));
    DataStream* compressed = packed.open(0, INT32_MAX, true);
    ASSERT_NE(compressed, nullptr);
    // A compressed stream cannot know its inflated length, so it reports -1.
    EXPECT_EQ(data_remaining(compressed), -1);
    data_close(compressed);
}

TEST(CompressedStream, RefusesSeekingAndWriting)
{
    StreamFile f(gzip_bytes(body));
    DataStream* s = f.open(0, INT32_MAX, true);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(data_seek(s, 0));
    EXPECT_FALSE(data_putc(s, 'x'));
    EXPECT_EQ(data_write(s, "xy", 2), 0);
    EXPECT_LT(data_puts(s, "xy"), 0);
    EXPECT_LT(data_printf(s, "%d", 1), 0);
    // The refused seek and writes leave the read position alone, so the whole body still follows.
    EXPECT_EQ(read_by_getc(s), body);
    data_close(s);
}

TEST(PlainStream, ArchiveMemberDeliversExactlyItsSize)
{
    StreamFile f("HEADER....0123456789and the archive goes on");
    DataStream* s = f.open(10, 10, false);
    ASSERT_NE(s, nullptr);
    char buffer[64];
    // The 64-byte request gets only the member's 10 bytes, though the file goes on past them.
    EXPECT_EQ(data_read(s, buffer, sizeof buffer), 10);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_EQ(data_read(s, buffer, sizeof buffer), 0);
    EXPECT_EQ(data_getc(s), -1);
    EXPECT_EQ(s->position, 10);
    data_close(s);

    DataStream* g = f.open(10, 10, false);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(read_by_getc(g), "0123456789");
    EXPECT_EQ(data_gets(g, buffer, sizeof buffer), nullptr);
    data_close(g);
}

TEST(PlainStream, SeekStaysInsideTheData)
{
    StreamFile f("HEADER....ABCDEFGHIJtail");
    struct Case {
        int32_t offset;
        bool accepted;
        int next; // byte read after the seek
    };
    const Case cases[] = {
        {0, true, 'A'}, {9, true, 'J'}, {4, true, 'E'}, {10, false, 'D'}, {-1, false, 'D'}, {INT32_MAX, false, 'D'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        DataStream* s = f.open(10, 10, false);
        ASSERT_NE(s, nullptr);
        char letters[8];
        // Scanning "ABC" reads ahead to 'D', which is kept as the pushback and already counted in
        // a position of 4.
        ASSERT_EQ(data_scan(s, "%[A-C]", letters), 1);
        ASSERT_EQ(s->pushback, 'D');
        ASSERT_EQ(s->position, 4);
        EXPECT_EQ(data_seek(s, c.offset), c.accepted);
        EXPECT_EQ(s->position, c.accepted ? c.offset : 4);
        // An accepted seek drops the pushback, so the next byte comes from the new offset.
        EXPECT_EQ(s->pushback, c.accepted ? -1 : 'D');
        EXPECT_EQ(data_getc(s), c.next);
        data_close(s);
    }
}

TEST(DataGets, SplitsLinesByBufferSize)
{
    DataStream* s = data_open_memory("abcdef\nxy", 9);
    ASSERT_NE(s, nullptr);
    // Four bytes hold three characters and the NUL, so "abcdef\n" comes out as "abc", "def" and
    // then the newline alone.
    char buffer[4];
    const char* expected[] = {"abc", "def", "\n", "xy"};
    for (const char* line : expected) {
        ASSERT_EQ(data_gets(s, buffer, 4), buffer);
        EXPECT_STREQ(buffer, line);
    }
    EXPECT_EQ(data_gets(s, buffer, 4), nullptr);
    data_close(s);

    DataStream* crlf = data_open_memory("one\r\ntwo", 8);
    char line[64];
    ASSERT_NE(data_gets(crlf, line, sizeof line), nullptr);
    // CRLF is passed through unchanged; the last line has no newline.
    EXPECT_STREQ(line, "one\r\n");
    ASSERT_NE(data_gets(crlf, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "two");
    EXPECT_EQ(data_gets(crlf, line, sizeof line), nullptr);
    data_close(crlf);

    // Room for the NUL alone: an empty line and nothing consumed.
    DataStream* tiny = data_open_memory("z", 1);
    EXPECT_EQ(data_gets(tiny, line, 1), line);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(data_getc(tiny), 'z');
    data_close(tiny);
}

TEST(DataRead, DeliversThePushbackFirst)
{
    DataStream* s = data_open_memory("12 rest", 7);
    ASSERT_NE(s, nullptr);
    int value = 0;
    // `%d` stops at the space, which it has read ahead and keeps as the pushback; the position is
    // 3.
    ASSERT_EQ(data_scan(s, "%d", &value), 1);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(s->pushback, ' ');
    EXPECT_EQ(s->position, 3);
    char buffer[8];
    // The pushback comes first, then two bytes from the stream; the position grows only by those
    // two, to 5, because the space was already counted.
    EXPECT_EQ(data_read(s, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), " re");
    EXPECT_EQ(s->position, 5);
    EXPECT_EQ(data_read(s, buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "st");
    data_close(s);
}

TEST(MemoryStream, ReadsItsOwnCopy)
{
    char bytes[] = {'a', '\0', 'b', '\n'};
    DataStream* s = data_open_memory(bytes, sizeof bytes);
    ASSERT_NE(s, nullptr);
    // The source changes after opening, yet the stream still yields 'a', so it must hold its own
    // copy.
    bytes[0] = 'X';
    EXPECT_EQ(read_by_getc(s), std::string("a\0b\n", 4));
    EXPECT_TRUE(data_seek(s, 2));
    EXPECT_EQ(data_getc(s), 'b');
    data_close(s);

    DataStream* empty = data_open_memory(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(data_getc(empty), -1);
    // With size 0 even offset 0 is out of range, just as offset 10 is for a 10-byte member.
    EXPECT_FALSE(data_seek(empty, 0));
    data_close(empty);
}

TEST(Writing, WrittenBytesReadBack)
{
    TempDir dir;
    std::string path = dir.at("out.txt");
    DataStream* w = stream_from_file(fopen(path.c_str(), "wb"), 0, INT32_MAX, false);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(data_putc(w, 'A'));
    EXPECT_GE(data_puts(w, "bc\n"), 0);
    EXPECT_EQ(data_write(w, "\0\x01\xff\n", 4), 4);
    // "-42 3.250000 word\n" is 3 + 1 + 8 + 1 + 4 + 1 = 18 bytes.
    EXPECT_EQ(data_printf(w, "%d %f %s\n", -42, 3.25, "word"), 18);
    EXPECT_EQ(data_flush(w), 0);
    data_close(w);
    std::string expected = std::string("Abc\n\0\x01\xff\n", 8) + "-42 3.250000 word\n";
    EXPECT_EQ(read_file(path), expected);

    DataStream* r = stream_from_file(fopen(path.c_str(), "rb"), 0, INT32_MAX, false);
    ASSERT_NE(r, nullptr);
    char line[16];
    ASSERT_NE(data_gets(r, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "Abc\n");
    char raw[4];
    // Skips the four raw bytes so the scan starts at the printed line.
    EXPECT_EQ(data_read(r, raw, 4), 4);
    int number = 0;
    float value = 0;
    char word[16];
    EXPECT_EQ(data_scan(r, "%d %f %s", &number, &value, word), 3);
    EXPECT_EQ(number, -42);
    // 3.25 is exact in binary, so a direct float comparison holds.
    EXPECT_EQ(value, 3.25f);
    EXPECT_STREQ(word, "word");
    // A stream opened for reading reports write failures as stdio does.
    EXPECT_FALSE(data_putc(r, 'x'));
    data_close(r);
}

} // namespace
