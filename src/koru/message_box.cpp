#include "koru/log.h"

#include <cstdio>
#include <cstring>

namespace {

MessageBoxShow message_box_show = nullptr;

} // namespace

void koru_set_message_box(MessageBoxShow show)
{
    message_box_show = show;
}

void message_box(const char* title, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    size_t n = strlen(text);
    bool line_end = n && text[n - 1] == '\n';
    koru_log("%s: %s%s", title, text, line_end ? "" : "\n");
    // Programs without a display (and a game whose box cannot open) write
    // the text to standard error.
    if (!message_box_show || !message_box_show(title, text))
        fprintf(stderr, "%s: %s%s", title, text, line_end ? "" : "\n");
}
