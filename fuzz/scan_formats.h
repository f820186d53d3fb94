// The scan formats the scan target picks from by the first byte of its
// input: those the readers use, and the scanner's other conversions. The
// seed tool picks the format that fits each text it seeds with.
#pragma once

inline const char* const scan_formats[] = {
    "%d",
    "%f",
    "%15s",
    " %80s ",
    " %1023s",
    "%d %d %d %d",
    "%d %f %f %f ",
    "%f %f %f %f %f %d %d",
    "%f %f %f %f %f %f %f %f",
    "%f %f %f%n",
    "M%d",
    "(%f,%f)",
    " %1[#]%*[^\n]",
    " [ %f %f %f ] %f ",
    " [ %f %f %f ] %f %f %1023s ",
    " [ %f %f %f ] %f %1023s %1023s %1023s ",
    " [ %f %f %f ] %f %f %d %d %d %d",
    "%f [ %f %f %f ] [ %f %f %f ] ",
    " [ %f %f ] [ %f %f %f ] %f %1023s",
    "%i %o %x %X",
    "%hd %hi %ld %lf %Lf %lld",
    "%5c%3s%*d%n",
    "%63[a-z0-9_]=%1023[^\n]",
    "%100[]a-]%100[^]x]%n",
    "%% %5% %*f %*s %*[^ ] %2d%3f",
    "%4d%4f%4x%4s",
    " \"",
    "%1024[^\"]",
    "%1024s",
    " %d %1023s",
};
inline const int scan_format_count = int(sizeof scan_formats / sizeof scan_formats[0]);
