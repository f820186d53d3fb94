// Data streams: one kind of stream over plain files, gzip files and archive
// members, and the scanf-style scanner every text format is read with.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <zlib.h>

enum { stream_in_buffer_size = 16384, stream_out_window_size = 1024 };

struct DataStream {
    FILE* file;
    int32_t base;            // offset of the data in the file
    int32_t size;            // bytes that may be delivered
    int32_t position;        // bytes delivered so far (pushback counts)
    int32_t pushback;        // one byte read ahead, -1 for none
    bool compressed;         // a gzip stream inflated on the fly
    int32_t compressed_size; // length of the compressed data
    int32_t compressed_used; // compressed bytes taken from the file so far
    bool stream_end;         // the inflater reached the end of its data
    z_stream inflater;       // raw deflate (window bits -15)
    unsigned char in_buffer[stream_in_buffer_size];
    unsigned char out_window[stream_out_window_size];
    unsigned char* out_cursor; // next byte of out_window to deliver
    uint32_t crc;            // CRC-32 of what the inflater produced so far
    uint32_t inflated;       // bytes the inflater produced so far (mod 2^32)
    bool error;              // the data is damaged: see data_error
    char* name;              // data name the stream was opened by; owned, may be null
    char* fault;             // what the last refusal of this stream said; owned, may be null
};

// Wraps an open file positioned at base. For a plain stream size is the
// number of bytes that may be delivered. For a compressed stream size is the
// length of the compressed data (INT32_MAX when unknown); the stream then
// delivers until the inflater ends. Reads and checks the gzip header first;
// on a bad header the file is closed and null returned.
DataStream* stream_from_file(FILE* file, int32_t base, int32_t size, bool compressed);

// A reading stream over a copy of the bytes (for text held in memory).
DataStream* data_open_memory(const void* bytes, size_t count);

void data_close(DataStream* stream);

// The data name a stream was opened by, without a leading "@" ("" when it
// has none); every reader names the file by it when it refuses one.
const char* data_name(const DataStream* stream);
void data_set_name(DataStream* stream, const char* name);
// Bytes the stream will still deliver (a pushed-back byte included), or -1
// when that is not known in advance, as for a compressed stream. Readers
// check the sizes a header claims against it before allocating anything.
int64_t data_remaining(const DataStream* stream);
// True once a compressed stream turned out damaged, cut short, or failed its
// CRC-32 or length check; what it delivered must not be trusted.
bool data_error(const DataStream* stream);
// Logs "Can't read \"<name>\": <what is wrong>" for a refused file; nothing
// for a stream that has reported its own damage already.
void data_report(const DataStream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void data_report_name(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
// What the last refusal reported on the stream said, without the file's
// name ("" for none): the damage the stream found itself, or else what its
// reader last reported. Callers that tell the player repeat it.
const char* data_fault(const DataStream* stream);
int data_getc(DataStream* stream);
char* data_gets(DataStream* stream, char* buffer, int n);
int data_read(DataStream* stream, void* buffer, int n);
int data_scan(DataStream* stream, const char* format, ...);
int data_vscan(DataStream* stream, const char* format, va_list args);
// data_scan over a NUL-terminated text.
int data_sscan(const char* text, const char* format, ...);
bool data_seek(DataStream* stream, int32_t offset);

bool data_putc(DataStream* stream, int byte);
int data_puts(DataStream* stream, const char* text);
int data_write(DataStream* stream, const void* bytes, int n);
int data_printf(DataStream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int data_flush(DataStream* stream);
// Flushes and closes a stream that was written; false when any write, the
// flush or the close failed, so lost bytes never pass for a saved file.
bool data_close_written(DataStream* stream);
