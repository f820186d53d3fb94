// Small pictures in the program's image formats, for the tests of the image
// readers and the texture manager.
#pragma once
#include <string>

// A K7 picture of one colour: the first pixel's difference is the colour and
// every later prediction repeats its neighbours.
inline std::string solid_k7(int w, int h, unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    std::string s = "K7 " + std::to_string(w) + " " + std::to_string(h) + "\n";
    s += char(r);
    s += char(g);
    s += char(b);
    s += char(a);
    s += std::string(size_t(w * h - 1) * 4, '\0');
    return s;
}
